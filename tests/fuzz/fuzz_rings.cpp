// Ring operations driven by the input and checked against a plain model: a queue
// of the unread bytes and the two totals. Small rings of any size wrap often; the
// player's own rings are started near the end of their storage and near the wrap
// of their totals, where the offset arithmetic is hardest.
#include <algorithm>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "player/engine/stream_rings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace vq::fuzz {
namespace {

// The longest single append, peek or take; keeps the model cheap on big rings.
constexpr uint32_t kMaxStep = 70'000;

// The model's unread bytes: appended at the back, consumed from the front.
class UnreadBytes {
public:
    // Empty, and never reallocating for a ring of `ringSize` fed `step` bytes at a
    // time. Kept from input to input: fresh memory for each would cost more than the
    // ring under test.
    void reset(size_t ringSize, size_t step) {
        clear();
        limit_ = ringSize;
        data_.reserve(2 * ringSize + step);
    }
    size_t size() const { return data_.size() - head_; }
    std::vector<uint8_t>::const_iterator begin() const { return data_.begin() + ptrdiff_t(head_); }
    void clear() {
        data_.clear();
        head_ = 0;
    }
    void push(std::span<const uint8_t> bytes) {
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    void drop(size_t n) {
        head_ += n;
        if (head_ >= limit_) {
            data_.erase(data_.begin(), data_.begin() + ptrdiff_t(head_));
            head_ = 0;
        }
    }

private:
    std::vector<uint8_t> data_;
    size_t head_ = 0;
    size_t limit_ = 0;
};

class RingModel {
public:
    RingModel(ByteRing& ring, UnreadBytes& storage) : ring_(ring), bytes_(storage) {
        bytes_.reset(ring.size(), kUnitPrefixSize + kMaxStep);
    }

    void restartAt(uint32_t total) {
        ring_.restartAt(total);
        bytes_.clear();
        read_ = written_ = total % ring_.totalWrap();
        verify();
    }
    void append(uint32_t n) {
        const auto in = std::span(scratch()).first(n);
        fillPattern(in);
        appendBytes(in);
    }
    // A length prefix and that many bytes, so that takes find whole units.
    void appendUnit(uint32_t length) {
        const auto in = std::span(scratch()).first(kUnitPrefixSize + length);
        writeU32le(in, 0, length);
        fillPattern(std::span(in).subspan(kUnitPrefixSize));
        appendBytes(in);
    }
    void peek(uint32_t n) {
        std::vector<uint8_t> out(n, 0xEE);
        const bool ok = ring_.peek(out);
        check(ok == (n <= bytes_.size()), "peek: refused or not");
        check(!ok || std::equal(out.begin(), out.end(), bytes_.begin()), "peek: bytes");
        check(ok || std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }),
              "peek: a refused peek copied");
        verify();
    }
    void takeUnit(uint32_t outSize) {
        std::vector<uint8_t> out(outSize);
        uint32_t length = 7;
        const bool ok = ring_.takeUnit(out, length);
        if (bytes_.size() < kUnitPrefixSize) {
            check(!ok && length == 0, "take: fewer than 4 bytes");
            return verify();
        }
        std::array<uint8_t, kUnitPrefixSize> prefix;
        std::copy_n(bytes_.begin(), prefix.size(), prefix.begin());
        const uint32_t unit = readU32le(prefix, 0);
        consume(kUnitPrefixSize);
        if (unit > bytes_.size()) {
            check(!ok && length == 0, "take: unit beyond the unread bytes");
        } else if (unit > outSize) {
            check(!ok && length == 0, "take: unit longer than the buffer");
            consume(unit);
        } else {
            check(ok && length == unit, "take: whole unit");
            check(std::equal(out.begin(), out.begin() + unit, bytes_.begin()), "take: bytes");
        }
        verify();
    }
    void advance(uint32_t n) {
        ring_.advanceRead(n);
        consume(std::min<size_t>(n, bytes_.size()));
        verify();
    }
    // The reader took `got` by itself (a whole PCM block): the model follows.
    void taken(std::span<const uint8_t> got) {
        check(got.size() <= bytes_.size() && std::equal(got.begin(), got.end(), bytes_.begin()),
              "taken bytes");
        consume(got.size());
        verify();
    }
    size_t unread() const { return bytes_.size(); }

private:
    void appendBytes(std::span<const uint8_t> in) {
        const bool fits = in.size() <= ring_.size() - bytes_.size();
        check(ring_.append(in) == fits, "append: taken or refused");
        if (fits && !in.empty()) {
            bytes_.push(in);
            written_ = uint32_t((uint64_t{written_} + in.size()) % ring_.totalWrap());
        }
        verify();
    }
    void consume(size_t n) {
        bytes_.drop(n);
        read_ = uint32_t((uint64_t{read_} + n) % ring_.totalWrap());
    }
    void verify() const {
        check(ring_.unread() == bytes_.size(), "unread count");
        check(ring_.room() == ring_.size() - bytes_.size(), "room");
        check(ring_.full() == (bytes_.size() > uint64_t{ring_.size()} * 4 / 5), "full");
        check(ring_.readTotal() == read_ && ring_.writeTotal() == written_, "totals");
        check(ring_.readOffset() == read_ % ring_.size(), "read offset");
        check(ring_.writeOffset() == written_ % ring_.size(), "write offset");
    }

    static std::vector<uint8_t>& scratch() {
        static std::vector<uint8_t> bytes(kUnitPrefixSize + kMaxStep);
        return bytes;
    }
    // Bytes that differ from their neighbours, copied in slices: generating them
    // one by one costs more than the ring under test.
    void fillPattern(std::span<uint8_t> out) {
        static const std::vector<uint8_t> pattern = [] {
            std::vector<uint8_t> p(kPatternSize);
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = uint8_t(i * 131 + i / 251 + 7);
            return p;
        }();
        for (size_t done = 0; done < out.size();) {
            const size_t from = next_ % kPatternSize;
            const size_t n = std::min(out.size() - done, kPatternSize - from);
            std::copy_n(pattern.begin() + ptrdiff_t(from), n, out.begin() + ptrdiff_t(done));
            done += n;
            next_ += n;
        }
    }

    static constexpr size_t kPatternSize = 65'521;  // prime: no period of a ring size
    ByteRing& ring_;
    UnreadBytes& bytes_;
    uint32_t read_ = 0, written_ = 0;
    uint64_t next_ = 0;
};

// A start total near something interesting: 0, the end of the storage, the wrap.
uint32_t startTotal(ByteCursor& in, const ByteRing& ring) {
    const uint32_t back = in.u8();
    switch (in.u8() % 4) {
        case 0:
            return 0;
        case 1:
            return ring.size() - std::min(back, ring.size());
        case 2:
            return ring.totalWrap() - 1 - std::min(back, ring.totalWrap() - 1);
        default:
            return in.u32();
    }
}

StreamRings& playerRings() {
    static const auto rings = [] {
        auto r = std::make_unique<StreamRings>();
        check(r->allocate(), "player rings allocate");
        return r;
    }();
    return *rings;
}

// The lock owner resetVideoRing expects; counts that it locks and unlocks.
struct CountingLock {
    int locks = 0;
    bool lockRing() {
        ++locks;
        return true;
    }
    void unlockRing() { --locks; }
};

void runOps(ByteCursor& in, ByteRing& ring, StreamRings* player) {
    static UnreadBytes storage;
    RingModel model(ring, storage);
    model.restartAt(startTotal(in, ring));
    const uint32_t span = std::min(ring.size() + 2, kMaxStep);
    for (int ops = 0; !in.empty() && ops < 2000; ++ops) {
        switch (in.u8() % 8) {
            case 0:
                model.append(in.u32() % span);
                break;
            case 1:
                model.appendUnit(in.u32() % span);
                break;
            case 2:
                model.peek(in.u32() % span);
                break;
            case 3:
                model.takeUnit(in.u32() % span);
                break;
            case 4:
                model.advance(in.u32() % (2 * span));
                break;
            case 5:
                model.restartAt(startTotal(in, ring));
                break;
            case 6:
                model.append(uint32_t(std::min<uint64_t>(ring.room(), kMaxStep)));
                break;
            default:
                if (player && &ring == &player->pcm) {
                    std::array<uint8_t, kPcmBlockSize> block;
                    const uint32_t waiting = player->pcmBlocksWaiting();
                    check(waiting == model.unread() / kPcmBlockSize, "pcm blocks waiting");
                    const bool ok = player->takePcmBlock(block);
                    check(ok == (waiting > 0), "pcm block taken");
                    if (ok)
                        model.taken(block);
                } else if (player && &ring == &player->video) {
                    CountingLock lock;
                    player->resetVideoRing(lock);
                    check(lock.locks == 0, "resetVideoRing unlocks what it locked");
                    check(ring.unread() == 0 && ring.writeTotal() == 0, "video ring reset");
                    model.restartAt(0);
                }
                break;
        }
    }
}

}  // namespace

int rings(const uint8_t* data, size_t size) {
    ByteCursor in(std::span(data, size));
    const uint8_t mode = in.u8();
    if (mode % 4 < 2) {
        ByteRing ring(1 + in.u16() % 5000);
        check(ring.allocate(), "ring allocate");
        runOps(in, ring, nullptr);
        return 0;
    }
    StreamRings& r = playerRings();
    ByteRing* const choice[] = {&r.video, &r.audio, &r.pcm};
    runOps(in, *choice[mode / 4 % 3], &r);
    return 0;
}

}  // namespace vq::fuzz
