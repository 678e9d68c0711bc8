#include "common/export/record_walk.h"

namespace vq {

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
    if (r->header.bodySize() > kMaxRecordBodySize) {
        ++end_.steppedOver;
        return true;
    }
    const WalkRecord record{handedOn_++, r->header, r->offset};
    end_.last = record;
    if (sink.record)
        sink.record(record);
    if (h263_) {
        for (const auto& picture : h263_->feed(r->video))
            if (sink.picture)
                sink.picture(picture, record.index);
    } else {
        for (const auto unit : h264_.feed(r->video))
            if (sink.picture)
                sink.picture(unit, record.index);
    }
    for (const auto frame : amr_.feed(r->audio))
        if (sink.soundFrame)
            sink.soundFrame(frame, record.index);
    return true;
}

void RecordWalk::finish(const WalkSink& sink) {
    ended_ = true;
    end_.how = scanner_.end();
    end_.offset = scanner_.endOffset();
    if (h263_ && end_.last)
        for (const auto& picture : h263_->finish())
            if (sink.picture)
                sink.picture(picture, end_.last->index);
    end_.pictureCut = h264_.pendingBytes() > 0;
}

}  // namespace vq
