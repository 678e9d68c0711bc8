// vqx info, check and units: read a recording front to back with the format's own
// functions and report what is in it.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "common/byte_order.h"
#include "common/record_scanner.h"
#include "common/record_time.h"
#include "player/engine/audio.h"
#include "player/engine/video_decoder.h"
#include "tools/vqx/args.h"
#include "tools/vqx/commands.h"

namespace vq::vqx {
namespace {

// Three commands share one course: openScanner checks the words and opens the file, then a loop
// takes records from next() until there are none, and only after that do end() and endOffset()
// tell why the scan stopped. info adds up the records without decoding, check decodes the video
// and stops at the first record it cannot accept, and units copies the video out. H.264 video is
// cut by forEachUnit within each record; H.263 video goes through H263Check, which carries
// pictures across records and so needs finish() after the last feed().
constexpr const char* kInfoHelp = R"(usage: vqx info FILE

Prints one 'key: value' a line: codec, width, height, extradata_bytes, records,
video_bytes, audio_bytes, first_time, last_time, duration_ms (from the ticks),
stepped_over (records larger than the recorder writes at the header's size, which
players step over) and end (eof, truncated@OFFSET or bad-record@OFFSET).
)";

constexpr const char* kCheckHelp = R"(usage: vqx check FILE

Exits 0 when the header is accepted, every record is valid to the end of the file,
none is larger than the recorder writes at the header's size, and every H.264 unit
decodes to a picture of the header's size; otherwise exits 1 with a one-line reason.
)";

constexpr const char* kUnitsHelp = R"(usage: vqx units FILE OUT.h264

Writes the video units of an H.264 recording back to back, as a raw H.264 stream
that other tools can read.
)";

const char* codecName(VideoCodec c) {
    return c == VideoCodec::H264 ? "h264" : "h263";
}

// Takes the one file argument of info, check and units; nullptr after printing why not.
std::unique_ptr<RecordScanner> openScanner(const char* command, Args& args, size_t words,
                                           int& exitCode) {
    // A null return always comes with exitCode set by fail or refuseFile, and the caller returns
    // that code as it is. Wrong words end with 2, an unreadable file with what refuseFile gives.
    exitCode = 0;
    // A wrong number of words is no error to Args itself, so ok() decides between the general text
    // and the message Args holds.
    if (!args.only({}) || args.positional().size() != words) {
        exitCode = fail(command, args.ok() ? "wrong arguments (try --help)" : args.error(), 2);
        return nullptr;
    }
    auto scanner = std::make_unique<RecordScanner>();
    if (!scanner->open(args.positional()[0])) {
        exitCode = refuseFile(scanner->error());
        return nullptr;
    }
    return scanner;
}

// Splits a video part into its length-prefixed units; false if one overruns the part.
template <typename F>
bool forEachUnit(std::span<const uint8_t> video, F&& onUnit) {
    // Each unit is a 4-byte little-endian length and then that many bytes. In a part of 20 bytes,
    // a length of 5 covers bytes 4 to 8 and the next prefix starts at 9; its length of 7 covers 13
    // to 19, and at reaches 20, a clean end. An empty part has no units and gives true.
    size_t at = 0;
    while (at < video.size()) {
        if (video.size() - at < 4)
            return false;
        const uint32_t n = readU32le(video, at);
        at += 4;
        // Compares with the bytes left instead of adding n to at, since that sum could wrap where
        // size_t has 32 bits. Units before the one that overruns have already been given to
        // onUnit.
        if (n > video.size() - at)
            return false;
        onUnit(video.subspan(at, n));
        at += n;
    }
    return true;
}

// Whole AMR-NB frames in the joined audio parts, cut by their header bytes; a
// frame may continue into the next record's part.
struct AmrFrameCounter {
    // A frame counts as soon as its header byte is seen, so one cut off at the end of the
    // recording is included.
    uint64_t frames = 0;
    size_t skip = 0;  // bytes of the last frame still to come
    void add(std::span<const uint8_t> part) {
        // With 32-byte frames, a first part of 40 bytes has headers at 0 and 32; at ends at 64 and
        // skip becomes 24. The next part of 40 bytes then has its header at 24 and leaves 16 to
        // skip. A part shorter than skip counts nothing and only lowers it: 10 bytes against 24
        // leave 14.
        size_t at = skip;
        for (; at < part.size(); at += amrFrameSize(part[at]))
            ++frames;
        skip = at - part.size();
    }
};

// The H.263 stream of a recording, cut into pictures by FFmpeg's parser and decoded.
struct H263Check {
    // Feed the video parts in file order, then call finish() once; pictures and errors are
    // complete only after that. flushing stays set, so no more data may be fed afterwards.
    VideoDecoder decoder;
    ParserPtr parser{av_parser_init(AV_CODEC_ID_H263)};
    CodecContextPtr parserContext{avcodec_alloc_context3(nullptr)};
    uint64_t pictures = 0, errors = 0;
    void feed(std::span<const uint8_t> bytes) {
        // The parser gives a picture out when it sees where the next begins, and holds the bytes
        // of an unfinished one between calls. With flushing set, the loop makes a single pass on
        // empty input, which tells the parser that the stream is over.
        while (!bytes.empty() || flushing) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used =
                av_parser_parse2(parser.get(), parserContext.get(), &out, &outSize, bytes.data(),
                                 int(bytes.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            // The rest of this part is dropped and counted as one error; the next part is still
            // fed.
            if (used < 0)
                return void(++errors);
            // The parser may stop at a picture's end in the middle of the part, so only what it
            // used is taken off and the loop goes on with the rest.
            bytes = bytes.subspan(size_t(used));
            // Pictures are counted in the callback, not per call, because the decoder may give a
            // picture later than the data it came from.
            if (outSize > 0 && !decoder.decode(std::span(out, size_t(outSize)),
                                               [&](const AVFrame&) { ++pictures; }))
                ++errors;
            if (flushing)
                return;
        }
    }
    void finish() {
        // The parser is emptied first, as its last picture still has to go into the decoder;
        // draining the decoder first would leave that picture out.
        flushing = true;
        feed({});
        decoder.drain([&](const AVFrame&) { ++pictures; });
    }
    bool flushing = false;
};

}  // namespace

int runInfo(int argc, char** argv) {
    Args args(argc, argv);
    if (args.helpAsked())
        return std::fputs(kInfoHelp, stdout), 0;
    int code = 0;
    auto scanner = openScanner("info", args, 1, code);
    if (!scanner)
        return code;
    uint64_t records = 0, videoBytes = 0, audioBytes = 0, steppedOver = 0;
    RecordHeader first, last;
    AmrFrameCounter amr;
    const auto& h = scanner->fileHeader();
    // The same limit as in check, but here larger records are only counted, while check fails on
    // the first.
    const size_t largest = readableBodySize(h.width, h.height);
    while (const auto r = scanner->next()) {
        steppedOver += r->header.bodySize() > largest;
        (records == 0 ? first : last) = r->header;
        // Set for every record, so a recording of one record has the same first and last time and
        // a duration of 0.
        last = r->header;
        ++records;
        videoBytes += r->header.videoSize;
        audioBytes += r->header.audioSize;
        // Every part must go in, in file order, or the carried skip would point at the wrong byte
        // and data would be taken for frame headers.
        amr.add(r->audio);
    }
    std::printf("codec: %s\nwidth: %d\nheight: %d\nextradata_bytes: %zu\n", codecName(h.codec),
                h.width, h.height, h.extradata.size());
    std::printf("records: %" PRIu64 "\nvideo_bytes: %" PRIu64 "\naudio_bytes: %" PRIu64 "\n",
                records, videoBytes, audioBytes);
    // With no records, first and last were never filled from the file, so dashes and 0 are printed
    // in their place.
    std::printf("first_time: %s\nlast_time: %s\nduration_ms: %u\n",
                records ? isoText(first.time).c_str() : "-",
                records ? isoText(last.time).c_str() : "-", records ? last.tick - first.tick : 0u);
    // An AMR-NB frame lasts 20 ms, so 50 frames make 1000 ms. This length comes from the sound
    // alone and may differ from the duration by ticks.
    std::printf("audio_frames: %llu\naudio_ms: %llu\n", (unsigned long long)amr.frames,
                (unsigned long long)amr.frames * 20);
    std::printf("stepped_over: %llu\n", (unsigned long long)steppedOver);
    // Valid only now that next() has returned nothing. A damaged end is reported as text and the
    // exit code stays 0; check is the command that fails on it.
    std::printf("end: %s\n", describeEnd(scanner->end(), scanner->endOffset()).c_str());
    return 0;
}

int runCheck(int argc, char** argv) {
    Args args(argc, argv);
    if (args.helpAsked())
        return std::fputs(kCheckHelp, stdout), 0;
    int code = 0;
    auto scanner = openScanner("check", args, 1, code);
    if (!scanner)
        return code;
    const auto& h = scanner->fileHeader();
    const bool h264 = h.codec == VideoCodec::H264;
    VideoDecoder decoder;
    if (h264 && !decoder.open(h.codec, h.extradata, h.width, h.height, true))
        return fail("check", "cannot open the H.264 decoder");
    H263Check h263;
    if (!h264 && (!h263.parser || !h263.decoder.open(VideoCodec::H263, {}, h.width, h.height)))
        return fail("check", "cannot open the H.263 decoder");
    uint64_t units = 0, pictures = 0, videoBytes = 0;
    // A header that misstates the size misleads every other reader of the file.
    std::string misfit;
    auto countPicture = [&](const AVFrame& f) {
        // Keeps the first mismatch only, and none when the header gives no size. pictures is
        // raised after this test, hence the + 1 in the number named.
        if (misfit.empty() && h.sizeGiven() && (f.width != h.width || f.height != h.height))
            misfit = "picture " + std::to_string(pictures + 1) + " is " + std::to_string(f.width) +
                     "x" + std::to_string(f.height) + ", the header says " +
                     std::to_string(h.width) + "x" + std::to_string(h.height);
        ++pictures;
    };
    const size_t largest = readableBodySize(h.width, h.height);
    while (const auto r = scanner->next()) {
        // The player steps over it: the pictures in it are lost to every viewer.
        if (r->header.bodySize() > largest)
            return fail("check", "the record at offset " + std::to_string(r->offset) + " holds " +
                                     std::to_string(r->header.bodySize()) +
                                     " bytes, more than the recorder writes at " +
                                     std::to_string(h.width) + "x" + std::to_string(h.height));
        videoBytes += r->video.size();
        if (!h264) {
            h263.feed(r->video);
            continue;
        }
        bool decoded = true;
        const bool whole = forEachUnit(r->video, [&](std::span<const uint8_t> unit) {
            ++units;
            // decode stands before && so that it runs for every unit even after a failure; the
            // other way round, the units after a bad one would be skipped.
            decoded = decoder.decode(unit, countPicture) && decoded;
        });
        if (!whole)
            return fail("check",
                        "a unit overruns its record at offset " + std::to_string(r->offset));
        if (!decoded)
            return fail("check",
                        "the record at offset " + std::to_string(r->offset) + " does not decode");
    }
    // The loop ends alike at the end of the file and at a damaged record, so this is what tells
    // them apart.
    if (scanner->end() != ScanEnd::Eof)
        return fail("check", (scanner->end() == ScanEnd::Truncated ? "truncated record at offset "
                                                                   : "invalid record at offset ") +
                                 std::to_string(scanner->endOffset()));
    if (!h264) {
        h263.finish();
        // An empty recording holds no picture to miss.
        if (h263.errors || (h263.pictures == 0 && videoBytes > 0))
            return fail("check", "the H.263 stream gave " + std::to_string(h263.pictures) +
                                     " pictures and " + std::to_string(h263.errors) + " errors");
        return 0;
    }
    // The decoder may still hold pictures back; they must be counted before the comparison with
    // units, and their sizes checked too.
    decoder.drain(countPicture);
    // Reported only after the whole scan, so a damaged or undecodable record is named ahead of a
    // wrong size.
    if (!misfit.empty())
        return fail("check", misfit);
    // Each unit must give one picture: 300 units with 299 pictures fail even when no decode call
    // reported an error.
    if (pictures != units)
        return fail("check", std::to_string(units) + " units gave " + std::to_string(pictures) +
                                 " pictures");
    return 0;
}

int runUnits(int argc, char** argv) {
    Args args(argc, argv);
    if (args.helpAsked())
        return std::fputs(kUnitsHelp, stdout), 0;
    int code = 0;
    auto scanner = openScanner("units", args, 2, code);
    if (!scanner)
        return code;
    // Tested before the output is opened, because "wb" empties an existing file; a refused
    // recording leaves it untouched.
    if (scanner->fileHeader().codec != VideoCodec::H264)
        return fail("units", "not an H.264 recording");
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(args.positional()[1].c_str(), "wb"));
    if (!out)
        return fail("units", "cannot create " + args.positional()[1]);
    bool written = true;
    while (const auto r = scanner->next())
        forEachUnit(r->video, [&](std::span<const uint8_t> unit) {
            // fwrite comes first in the condition so that it runs for every unit, and "&& written"
            // keeps an earlier failure from being forgotten.
            written = std::fwrite(unit.data(), 1, unit.size(), out.get()) == unit.size() && written;
        });
    // stdio may still hold the last bytes, and the deleter ignores what fclose returns, so a full
    // disk has to show here.
    if (!written || std::fflush(out.get()) != 0)
        return fail("units", "writing " + args.positional()[1] + " failed");
    return 0;
}

}  // namespace vq::vqx
