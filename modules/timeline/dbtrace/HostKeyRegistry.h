#pragma once
// Numbers the recordings of each host, so that profiler databases recorded on one host in one
// run share a host key and those of separate runs get different ones:
//
//   AssignHostKey("node1uid7", "/runs/a/", 100, 200)  -> "node1uid7_0 "
//   AssignHostKey("node1uid7", "/runs/a/", 200, 300)  -> "node1uid7_0 "   (touches: same run, widened)
//   AssignHostKey("node1uid7", "/runs/a/", 400, 500)  -> "node1uid7_1 "
//   AssignHostKey("node2uid1", "/runs/a/", 100, 200)  -> "node2uid1_0 "
//
// The trailing blank belongs to the key. One registry per process; entries live until the
// profiler-database parser's reset clears them.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vorn::Module::Timeline {

struct HostKeyEntry {
    std::string host;          // hostName and hostUid run together
    std::string resultFolder;  // the folder above the profiler output folder; may be empty
    uint64_t start = 0;        // recording span in ns, widened by later matches
    uint64_t end = 0;
    int32_t number = 0;        // recording number within the host, from 0

    bool operator==(const HostKeyEntry&) const = default;
};

class HostKeyRegistry {
public:
    static HostKeyRegistry& Instance();

    HostKeyRegistry(const HostKeyRegistry&) = delete;
    HostKeyRegistry& operator=(const HostKeyRegistry&) = delete;

    // The first entry of the same host and folder whose span touches or overlaps
    // [start, end] is widened and gives its number; otherwise a new entry is numbered after
    // the entries of the same host. Returns host + "_" + number + " ".
    std::string AssignHostKey(const std::string& host, const std::string& resultFolder, uint64_t start,
                              uint64_t end);
    // Forgets every entry (the profiler-database parser's reset before a new import).
    void Clear();
    // Visible for testing: a copy of the entries in insertion order.
    std::vector<HostKeyEntry> GetEntries() const;

private:
    HostKeyRegistry() = default;

    mutable std::mutex mutex;
    std::vector<HostKeyEntry> entries;
};

}  // namespace Vorn::Module::Timeline
