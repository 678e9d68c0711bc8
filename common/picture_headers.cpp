#include "common/picture_headers.h"

namespace vq {
namespace {

// Bits from the front of a byte span, most significant first; zeros past the end.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> b) : bytes_(b) {}
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_) {
            const size_t byte = at_ / 8;
            const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - at_ % 8)) & 1 : 0;
            v = (v << 1) | uint32_t(bit);
        }
        return v;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

}  // namespace

std::optional<H263PictureFacts> readH263Header(std::span<const uint8_t> picture) {
    // Source formats 1 to 5: sub-QCIF, QCIF, CIF, 4CIF, 16CIF.
    static constexpr int kSizes[6][2] = {{0, 0},     {128, 96},  {176, 144},
                                         {352, 288}, {704, 576}, {1408, 1152}};
    BitReader bits(picture);
    if (bits.read(22) != 0x20)  // picture start code 0000 0000 0000 0000 1000 00
        return std::nullopt;
    bits.read(8);  // temporal reference
    if (bits.read(2) != 0x2)
        return std::nullopt;
    bits.read(3);  // split screen, document camera, freeze picture release
    const uint32_t format = bits.read(3);
    H263PictureFacts facts;
    if (format >= 1 && format <= 5) {
        facts.width = kSizes[format][0];
        facts.height = kSizes[format][1];
        facts.intra = bits.read(1) == 0;
        return facts;
    }
    if (format != 7)
        return std::nullopt;
    // PLUSPTYPE: an update flag, the optional part when it is set, then the type.
    if (bits.read(3) == 1) {
        const uint32_t plusFormat = bits.read(3);
        if (plusFormat >= 1 && plusFormat <= 5) {
            facts.width = kSizes[plusFormat][0];
            facts.height = kSizes[plusFormat][1];
        }
        bits.read(15);
    }
    const uint32_t type = bits.read(3);
    facts.intra = type == 0 || type == 4;  // I or EI
    return facts;
}

}  // namespace vq
