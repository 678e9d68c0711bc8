// vqx thumbnail: the picture file managers show for a recording, made by the
// player engine as vqx frame makes its pictures, saved as PNG.
#include <QImage>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/recording_format.h"
#include "common/surface.h"
#include "player/engine/player.h"
#include "tools/vqx/args.h"
#include "tools/vqx/commands.h"

namespace vq::vqx {
namespace {

constexpr const char* kThumbnailHelp = R"(usage: vqx thumbnail [-s SIZE] IN OUT.png

Draws the picture at 10 % of the recording IN with its date and time, as the
player shows it in a video area of that picture's shape, SIZE pixels on the
longer side (-s or --size; default 256, 16 to 2048), and saves it as OUT.png. IN may be a
path or a file:// URI; file managers run it through
/usr/share/thumbnailers/vqx.thumbnailer.
)";

constexpr int32_t kAtPercent = 10;
constexpr long kDefaultSide = 256;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "file:///a%20b.vqx" and "file://localhost/a%20b.vqx" -> "/a b.vqx"; a word that is
// not a URI is a path as it stands. Nothing for other schemes, hosts or bad escapes.
std::optional<std::string> localPath(const std::string& word) {
    if (word.find("://") == std::string::npos)
        return word;
    std::string rest;
    if (word.rfind("file:///", 0) == 0)
        rest = word.substr(7);
    else if (word.rfind("file://localhost/", 0) == 0)
        rest = word.substr(16);
    else
        return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int hi = i + 2 < rest.size() ? hexDigit(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? hexDigit(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        path += char(hi * 16 + lo);
        i += 2;
    }
    return path;
}

// The recording's picture size from its header; 4:3 where the header gives none.
std::pair<int32_t, int32_t> pictureSize(const RecordingFileHeader& header) {
    if (!header.sizeGiven())
        return {4, 3};
    return {header.width, header.height};
}

// `side` on the longer side, the shorter one in proportion (at least 1).
std::pair<int32_t, int32_t> thumbnailSize(std::pair<int32_t, int32_t> picture, int32_t side) {
    const auto [w, h] = picture;
    if (w >= h)
        return {side, std::max<int32_t>(1, int32_t((int64_t{side} * h + w / 2) / w))};
    return {std::max<int32_t>(1, int32_t((int64_t{side} * w + h / 2) / h)), side};
}

// A short name for a recording whose path is longer than the player takes: a link
// in a fresh temporary folder, removed with this.
class ShortName {
public:
    explicit ShortName(const std::string& path) : path_(path) {
        if (path.size() <= Player::kMaxPathLength)
            return;
        std::string folder = (std::filesystem::temp_directory_path() / "vqx-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            return;
        folder_ = folder;
        std::error_code error;
        std::filesystem::create_symlink(std::filesystem::absolute(path, error), folder_ / "in.vqx",
                                        error);
        if (!error)
            path_ = (folder_ / "in.vqx").string();
    }
    ~ShortName() {
        std::error_code error;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, error);
    }
    ShortName(const ShortName&) = delete;
    ShortName& operator=(const ShortName&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::filesystem::path folder_;
};

// "-s N" is the thumbnailer's spelling of "--size N".
std::vector<char*> withLongSize(int argc, char** argv) {
    static char longSize[] = "--size";
    std::vector<char*> words(argv, argv + argc);
    for (char*& w : words)
        if (std::string(w) == "-s")
            w = longSize;
    return words;
}

}  // namespace

int runThumbnail(int argc, char** argv) {
    std::vector<char*> words = withLongSize(argc, argv);
    Args args(int(words.size()), words.data());
    if (args.helpAsked())
        return std::fputs(kThumbnailHelp, stdout), 0;
    if (!args.only({"size"}) || args.positional().size() != 2)
        return fail("thumbnail", args.ok() ? "expects IN and OUT.png (try --help)" : args.error(),
                    2);
    const auto side =
        parseInteger(args.value("size").value_or(std::to_string(kDefaultSide)), 16, 2048);
    if (!side)
        return fail("thumbnail", "-s must be 16 to 2048", 2);
    const auto path = localPath(args.positional()[0]);
    if (!path)
        return fail("thumbnail", "not a local file: " + args.positional()[0]);
    const auto recording = judgeRecording(*path);
    if (!recording)
        return 1;
    if (recording->empty)
        return fail("thumbnail", *path + ": no picture to draw");
    const ShortName in(*path);
    if (in.path().size() > Player::kMaxPathLength)
        return fail("thumbnail", "cannot link the long path " + *path);

    const auto [width, height] = thumbnailSize(pictureSize(recording->header), int32_t(*side));
    Surface area(width, height);
    // A recording too short to seek in still has its first pictures.
    if (!drawPictureAt(in.path(), kAtPercent, area) && !drawPictureAt(in.path(), 0, area))
        return fail("thumbnail", *path + ": no picture could be decoded");
    const std::string out = args.positional()[1];
    if (!area.constImage().save(QString::fromStdString(out), "PNG"))
        return fail("thumbnail", "cannot write " + out);
    return 0;
}

}  // namespace vq::vqx
