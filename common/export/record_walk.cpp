/*
 * Turns the scanner's records into whole pictures and sound frames, each handed on with a record
 * index. A step reads one record, reports it, then feeds its video part to the cutter for the
 * file's codec and its sound part to the AMR cutter. Two running byte counts, video fed and
 * pictures handed on, are compared to find where a picture began.
 */
#include "common/export/record_walk.h"

namespace vq {

namespace {
constexpr uint64_t kUnitLengthBytes = 4;  // before each H.264 unit
}  // namespace

bool RecordWalk::open(const std::filesystem::path& path) {
    if (!scanner_.open(path))
        return false;
    if (scanner_.fileHeader().codec == VideoCodec::H263)
        h263_.emplace();
    return true;
}

bool RecordWalk::step(const WalkSink& sink) {
    if (ended_)
        return false;
    const auto r = scanner_.next();
    if (!r) {
        finish(sink);
        return false;
    }
    ++end_.recordsInFile;
    const auto& h = scanner_.fileHeader();
    // An oversized body counts in the file's numbering but takes no index, so indexes stay without
    // gaps.
    if (r->header.bodySize() > readableBodySize(h.width, h.height)) {
        if (end_.steppedOver++ == 0) {
            end_.firstSteppedOver = r->offset;
            end_.firstSteppedRecord = end_.recordsInFile;
        }
        return true;
    }
    const WalkRecord record{handedOn_++, r->header, r->offset};
    end_.last = record;
    if (sink.record)
        sink.record(record);
    // A part with no video holds no picture's start, as the player marks only the
    // parts it puts into its ring.
    if (!r->video.empty())
        starts_.push_back(PartStart{videoTotal_, record.index});
    videoTotal_ += r->video.size();
    if (h263_) {
        for (const auto& picture : h263_->feed(r->video))
            handOn(sink, picture, 0);
    } else {
        for (const auto unit : h264_.feed(r->video))
            handOn(sink, unit, kUnitLengthBytes);
    }
    // Unlike a picture, a frame split over two records gets the index of the one that completes
    // it.
    for (const auto frame : amr_.feed(r->audio))
        if (sink.soundFrame)
            sink.soundFrame(frame, record.index);
    return true;
}

size_t RecordWalk::recordAt(uint64_t at) {
    // With parts at 0, 100 and 250, a picture at 120 drops the first and stays with the second.
    while (starts_.size() >= 2 && starts_[1].at <= at)
        starts_.pop_front();
    return starts_.empty() ? handedOn_ - 1 : starts_.front().record;
}

void RecordWalk::handOn(const WalkSink& sink, std::span<const uint8_t> picture,
                        uint64_t bytesBefore) {
    const size_t record = recordAt(pictureAt_);
    // The length field counts too: a 96-byte H.264 unit moves the position by 100.
    pictureAt_ += bytesBefore + picture.size();
    if (sink.picture)
        sink.picture(picture, record);
}

void RecordWalk::finish(const WalkSink& sink) {
    ended_ = true;
    end_.how = scanner_.end();
    end_.offset = scanner_.endOffset();
    // With no record handed on, recordAt would have no index to return.
    if (h263_ && end_.last)
        for (const auto& picture : h263_->finish())
            handOn(sink, picture, 0);
    end_.pictureCut = h264_.pendingBytes() > 0;
}

}  // namespace vq
