#pragma once
// Writes a leak dump database as the memory-tracing tool does, with SQLite alone: the dump
// table(s) with their positional columns, optional call-stack columns, Python-trace tables
// with slices, and optionally an old memory_allocation and a user version.
//
//   LeakDumpBuilder dump(dir / "leaks_dump_1.db");
//   dump.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 100,
//               .deviceId = "0", .ptr = "0x10", .attr = R"({"size":"64"})"});
//   dump.Slice("python_trace_7", {.func = "f", .start = 100, .end = 200, .threadId = 3});
//   dump.Write();

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Test {

// One stored value: an integer, a text or NULL, as SQLite's dynamic typing allows in any
// column (a timestamp column may hold "N/A").
class SqlValue {
public:
    SqlValue() = default;  // NULL
    SqlValue(int value) : integer(value), kind(Kind::INTEGER) {}
    SqlValue(int64_t value) : integer(value), kind(Kind::INTEGER) {}
    SqlValue(uint64_t value) : integer(static_cast<int64_t>(value)), kind(Kind::INTEGER) {}
    SqlValue(const char* value) : text(value), kind(Kind::TEXT) {}
    SqlValue(std::string value) : text(std::move(value)), kind(Kind::TEXT) {}
    static SqlValue Null() { return {}; }

    bool IsNull() const { return kind == Kind::NONE; }
    bool IsInteger() const { return kind == Kind::INTEGER; }
    int64_t Integer() const { return integer; }
    const std::string& Text() const { return text; }

private:
    enum class Kind { NONE, INTEGER, TEXT };
    int64_t integer = 0;
    std::string text;
    Kind kind = Kind::NONE;
};

struct LeakDumpEvent {
    SqlValue id = 0;
    SqlValue event = "";
    SqlValue eventType = "";
    SqlValue name = "";
    SqlValue timestamp = 0;
    SqlValue processId = 0;
    SqlValue threadId = 0;
    SqlValue deviceId = "";
    SqlValue ptr = "";
    SqlValue attr = "";
    SqlValue callStackPython = "";  // written only when the table has the column
    SqlValue callStackC = "";
};

struct LeakTraceSlice {
    SqlValue func = "";
    SqlValue start = 0;
    SqlValue end = 0;
    SqlValue processId = 0;
    SqlValue threadId = 0;
};

class LeakDumpBuilder {
public:
    explicit LeakDumpBuilder(std::filesystem::path path);

    // Adds a dump table; events go to the last one added ("leaks_dump" when none was).
    LeakDumpBuilder& DumpTable(const std::string& name);
    // No dump table at all, for files that lack one.
    LeakDumpBuilder& NoDumpTable();
    LeakDumpBuilder& WithPythonStack();
    LeakDumpBuilder& WithCStack();
    LeakDumpBuilder& Event(const LeakDumpEvent& event);
    // An empty trace table (created even without slices).
    LeakDumpBuilder& TraceTable(const std::string& name);
    LeakDumpBuilder& Slice(const std::string& table, const LeakTraceSlice& slice);
    // memory_allocation as older builds wrote it: without the three usage columns.
    LeakDumpBuilder& OldAllocationTable();
    LeakDumpBuilder& UserVersion(int64_t version);
    // Any further SQL, run after everything else.
    LeakDumpBuilder& Sql(const std::string& sql);

    // Writes the file (replacing one that exists) and returns its path.
    std::string Write();

    // MALLOC/FREE attribute text: {"size":"<size>"[,"owner":...][,"allocation_id":...]}.
    static std::string Attr(int64_t size, const std::string& owner = "", uint64_t allocationId = 0);

private:
    struct Table {
        std::string name;
        std::vector<LeakDumpEvent> events;
    };
    struct Trace {
        std::string name;
        std::vector<LeakTraceSlice> slices;
    };

    std::filesystem::path path;
    std::vector<Table> dumpTables;
    bool noDumpTable = false;
    bool pythonStack = false;
    bool cStack = false;
    std::vector<Trace> traces;
    bool oldAllocationTable = false;
    std::optional<int64_t> userVersion;
    std::string extraSql;
};

}  // namespace Vorn::Test
