// A recordings folder in memory for retention's tests: files, folders and links by
// name, a file system of a given capacity whose free space is what the files leave,
// and a log of what was listed and removed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "recorder/retention.h"

namespace vq::testing_support {

enum class EntryKind { File, Folder, Link };

struct SimulatedFolder {
    struct Entry {
        uint64_t bytes = 0;
        EntryKind kind = EntryKind::File;
    };
    std::map<std::string, Entry> entries;
    uint64_t capacity = 0;
    uint64_t otherUse = 0;  // bytes taken outside the folder, as by the file being written
    bool spaceKnown = true;
    int listings = 0;
    int spaceLooks = 0;
    std::vector<std::string> removeRequests;  // every name asked for, removed or not
    std::vector<std::string> removed;
    // Files another program holds open: removing one frees no space until it lets go.
    std::set<std::string> heldOpen;

    uint64_t used() const {
        uint64_t sum = otherUse;
        for (const auto& [name, entry] : entries)
            sum += entry.bytes;
        return sum;
    }
};

class SimulatedStore final : public RecordingsStore {
public:
    explicit SimulatedStore(SimulatedFolder& folder) : folder_(folder) {}

    std::vector<std::string> regularFiles() override {
        ++folder_.listings;
        std::vector<std::string> names;
        for (const auto& [name, entry] : folder_.entries)
            if (entry.kind == EntryKind::File)
                names.push_back(name);
        return names;
    }
    std::optional<uint64_t> remove(const std::string& name, std::string& why) override {
        folder_.removeRequests.push_back(name);
        const auto at = folder_.entries.find(name);
        if (at == folder_.entries.end()) {
            why.clear();
            return std::nullopt;
        }
        if (at->second.kind != EntryKind::File) {
            why = "not a regular file";
            return std::nullopt;
        }
        const uint64_t bytes = at->second.bytes;
        if (folder_.heldOpen.count(name))
            folder_.otherUse += bytes;
        folder_.entries.erase(at);
        folder_.removed.push_back(name);
        return bytes;
    }
    std::optional<DiskFigures> space() override {
        ++folder_.spaceLooks;
        if (!folder_.spaceKnown)
            return std::nullopt;
        const uint64_t used = std::min(folder_.used(), folder_.capacity);
        return DiskFigures{folder_.capacity - used, folder_.capacity};
    }

private:
    SimulatedFolder& folder_;
};

inline Retention::StoreOpener simulatedStore(SimulatedFolder& folder) {
    return [&folder](const std::filesystem::path&) {
        return std::make_unique<SimulatedStore>(folder);
    };
}

// Local time stands where the test puts it.
class WallClock final : public Clock {
public:
    explicit WallClock(RecordTime now) : now(now) {}
    uint32_t tickMs() override { return 0; }
    RecordTime localTime() override { return now; }
    void sleepMs(uint32_t) override {}
    RecordTime now;
};

}  // namespace vq::testing_support
