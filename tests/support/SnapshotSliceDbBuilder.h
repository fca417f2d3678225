#pragma once
// Writes memory-snapshot slice databases as the dump script does (columns in the order the
// backend reads by position), and slice manifests, for tests and benchmarks.
//
//   SnapshotSliceDbBuilder slice;
//   slice.AddDevice("0").AddEntry("0", {0, SnapshotSliceDbBuilder::ALLOC, 4096, 512});
//   slice.Write(dir / "slice_0.db");
//
// SQLite alone writes them: no product code in between.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Vorn::Test {

struct SliceBlockRow {
    int64_t id = 0;
    int64_t address = 0;
    int64_t size = 0;
    int64_t requestedSize = 0;
    int32_t state = 1;  // active_allocated
    int64_t allocEventId = -1;
    int64_t freeEventId = -1;
};

struct SliceEntryRow {
    int64_t id = 0;
    int32_t action = 4;  // alloc
    int64_t address = 0;
    int64_t size = 0;
    int64_t stream = 0;
    int64_t allocated = 0;
    int64_t active = 0;
    int64_t reserved = 0;
    std::string callstack = {};
};

class SnapshotSliceDbBuilder {
public:
    // Action codes of the dictionary: the four segment actions first.
    static constexpr int32_t SEGMENT_MAP = 0;
    static constexpr int32_t SEGMENT_UNMAP = 1;
    static constexpr int32_t SEGMENT_ALLOC = 2;
    static constexpr int32_t SEGMENT_FREE = 3;
    static constexpr int32_t ALLOC = 4;
    static constexpr int32_t FREE_REQUESTED = 5;
    static constexpr int32_t FREE_COMPLETED = 6;
    static constexpr int32_t WORKSPACE_SNAPSHOT = 7;
    // Block state codes.
    static constexpr int32_t INACTIVE = 0;
    static constexpr int32_t ACTIVE_ALLOCATED = 1;
    static constexpr int32_t ACTIVE_PENDING_FREE = 2;

    // A device with (still) empty block and trace-entry tables.
    SnapshotSliceDbBuilder& AddDevice(const std::string& deviceId);
    SnapshotSliceDbBuilder& AddBlock(const std::string& deviceId, const SliceBlockRow& block);
    SnapshotSliceDbBuilder& AddEntry(const std::string& deviceId, const SliceEntryRow& entry);
    // Without the standard dictionary rows (only those added by AddDictionaryRow).
    SnapshotSliceDbBuilder& WithoutStandardDictionary();
    SnapshotSliceDbBuilder& WithoutDictionaryTable();
    SnapshotSliceDbBuilder& AddDictionaryRow(const std::string& table, const std::string& column, int32_t code,
                                             const std::string& text);
    // SQL run after the tables are filled, for odd cases (text in number columns, ...).
    SnapshotSliceDbBuilder& AddSql(const std::string& sql);

    // Creates the file (and its folder); throws std::runtime_error on an SQLite failure.
    void Write(const std::filesystem::path& path) const;

    // Entries 0..count-1 of one device with rising allocated bytes and a few segment actions.
    static SnapshotSliceDbBuilder Generated(const std::string& deviceId, int64_t firstId, int64_t count);

private:
    struct DeviceRows {
        std::vector<SliceBlockRow> blocks;
        std::vector<SliceEntryRow> entries;
    };
    std::map<std::string, DeviceRows> devices;
    std::vector<std::vector<std::string>> dictionaryRows;
    std::vector<std::string> extraSql;
    bool standardDictionary = true;
    bool dictionaryTable = true;
};

// One slice of a manifest.
struct ManifestSlice {
    int32_t index = 0;
    int64_t startEventId = 0;
    int64_t endEventId = 0;
    std::string file;
    bool ready = true;
};

struct ManifestDevice {
    int64_t eventCount = 0;
    std::vector<ManifestSlice> slices;
    std::vector<int32_t> readyOrder;  // "readySlices" as listed; empty: the ready slices in order
};

// "manifest.json" text: schemaVersion 1 and the given status, hash and devices.
std::string SliceManifestJson(const std::map<std::string, ManifestDevice>& devices,
                              const std::string& status = "complete", const std::string& cacheHash = "",
                              int64_t eventsPerSlice = 500000);
// Writes `text` to <snapshot>.quorlet/manifest.json (folder made).
void WriteSliceManifest(const std::filesystem::path& snapshot, const std::string& text);

}  // namespace Vorn::Test
