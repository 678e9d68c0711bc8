// skin_art: draws the player's two skins and two button strips and writes them as
// 24-bit BMP files into a folder. Each picture is checked before it is written: the
// right size, and no red blend along the edge of the see-through colour key.
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/skin_art/art_kit.h"
#include "tools/skin_art/skin_art.h"

namespace {

using vq::skinart::SkinKind;

struct Picture {
    const char* file;
    int width;
    int height;
    bool keyed;  // whether the picture must hold key pixels; else it must hold none
    QImage (*paint)();
};

const Picture kPictures[] = {
    {"skin_phone.bmp", 520, 276, true, vq::skinart::paintPhoneSkin},
    {"skin_framed.bmp", 548, 420, false, vq::skinart::paintFramedSkin},
    {"buttons_phone.bmp", 384, 48, false,
     [] { return vq::skinart::paintButtonStrip(SkinKind::Phone); }},
    {"buttons_framed.bmp", 384, 48, false,
     [] { return vq::skinart::paintButtonStrip(SkinKind::Framed); }},
};

// Empty when the picture may be written, else why not.
std::string problemWith(const Picture& picture, const QImage& image) {
    if (image.width() != picture.width || image.height() != picture.height)
        return "wrong size";
    const int keyPixels = vq::skinart::countKeyPixels(image);
    if (picture.keyed != (keyPixels > 0))
        return picture.keyed ? "no see-through pixels" : "stray key-coloured pixels";
    return vq::skinart::checkKeyEdges(image);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: skin_art OUTPUT-FOLDER\n", stderr);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const Picture& picture : kPictures) {
        const QImage image = picture.paint();
        const std::string problem = problemWith(picture, image);
        if (!problem.empty()) {
            std::fprintf(stderr, "skin_art: %s: %s\n", picture.file, problem.c_str());
            return 1;
        }
        const std::filesystem::path path = folder / picture.file;
        if (!vq::skinart::writeBmp(image, path)) {
            std::fprintf(stderr, "skin_art: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
