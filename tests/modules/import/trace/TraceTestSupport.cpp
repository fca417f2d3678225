/*
 * Builds synthetic JSON traces of an exact byte size and sets up a registered trace database for
 * import tests to fill. Events are numbered from 0 in "n", so a test can write a trace, split it
 * into ranges and have CollectSequence show whether an event was lost, doubled or moved.
 * RankDatabase registers its file before it borrows a connection to create the tables, since the
 * borrow looks the database up by file id. Its query helpers read the file by path instead of
 * through a borrowed connection.
 */
#include "tests/modules/import/trace/TraceTestSupport.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "modules/import/trace/FileReader.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TestFiles.h"

namespace TraceImportTest {

using Vorn::Module::Timeline::JsonRange;
using Vorn::Module::Timeline::TextTraceDatabase;

namespace {

constexpr size_t DEFAULT_PAD = 180;
constexpr size_t BIG_PAD = 1536 * 1024;  // an event of about 1.5 MiB
constexpr std::string_view SEPARATOR = ",\n";

std::string EventText(int64_t sequence, size_t pad)
{
    // The sequence is written three times, so an event's length grows with its digits. Event 7 has
    // "n" 7, a name starting with e7 and "ts" 8; with "dur" 1 it ends where event 8 starts.
    return R"({"ph":"X","n":)" + std::to_string(sequence) + R"(,"name":"e)" + std::to_string(sequence) +
           R"( {brace \"ph\": x","pid":1,"tid":2,"ts":)" + std::to_string(sequence + 1) +
           R"(,"dur":1,"cat":"ph","args":{"s":"}}}{","pad":")" + std::string(pad, 'x') + R"("}})";
}

}  // namespace

std::string SyntheticTrace::Write(const std::filesystem::path& path)
{
    std::string prefix = "[\n";
    std::string suffix = "\n]\n";
    if (objectForm) {
        prefix = R"({"schemaVersion":1,)";
        if (withBaseTime) {
            prefix += R"("baseTimeNanoseconds":1000,)";
        }
        prefix += "\"traceEvents\":[\n";
        // More nested arrays follow the events, so the last ']' of the file is not the one that
        // closes "traceEvents".
        suffix = R"(
],"deviceProperties":[{"id":0,"p":{"q":[1,{"r":2}]}}],"displayTimeUnit":"ms"}
)";
    }
    eventCount = 0;
    std::string content;
    if (exactBytes > 0) {
        content = prefix;
        // The 20 spare bytes below cover longer sequence numbers: event 1000 writes 12 digits
        // where event 0 writes 3, which uses 9 of them.
        const auto target = static_cast<size_t>(exactBytes);
        // Room for the last event.
        const size_t smallest = EventText(0, 0).size() + 20 + static_cast<size_t>(lastEventPad);
        while (true) {
            // The window is BIG_PAD wide and a big event adds more than that, so the next size
            // lies past it and at most one event is big.
            const bool big = bigEventAt >= 0 && content.size() >= static_cast<size_t>(bigEventAt) &&
                             content.size() < static_cast<size_t>(bigEventAt) + BIG_PAD;
            const std::string next = EventText(eventCount, big ? BIG_PAD : DEFAULT_PAD);
            const size_t withNext = content.size() + (eventCount > 0 ? SEPARATOR.size() : 0) + next.size();
            // An event is added only while a separator, the last event and the suffix still fit
            // behind it.
            if (withNext + SEPARATOR.size() + smallest + suffix.size() > target) {
                break;
            }
            if (eventCount > 0) {
                content += SEPARATOR;
            }
            content += next;
            ++eventCount;
        }
        if (eventCount > 0) {
            content += SEPARATOR;
        }
        // The last event is measured without padding and then gets one 'x' per missing byte: with
        // a target of 4096 and 3900 bytes fixed, 196 of them.
        const size_t fixed = content.size() + EventText(eventCount, 0).size() + suffix.size();
        if (fixed > target) {
            throw std::runtime_error("trace too small for one event");
        }
        content += EventText(eventCount, target - fixed);
        ++eventCount;
        content += suffix;
    }
    return Vorn::Test::WriteFile(path, content);
}

// Appends to `sequence` without clearing it; on failure the numbers read before the bad element
// stay in it.
bool CollectSequence(const std::string& path, const std::vector<JsonRange>& ranges, std::vector<int64_t>& sequence,
                     std::string& error)
{
    Vorn::Module::FileReader reader;
    for (const auto& [start, end] : ranges) {
        const std::string text = reader.ReadJsonArray(path, start, end);
        std::string parseError;
        const auto document = Vorn::JsonUtil::TryParse(text, parseError);
        if (!document.has_value() || !document->IsArray()) {
            error = "range (" + std::to_string(start) + ", " + std::to_string(end) + ") is not an array. " + parseError;
            return false;
        }
        for (const auto& event : document->GetArray()) {
            if (!event.IsObject() || !event.HasMember("n") || !event["n"].IsInt64()) {
                error = "range (" + std::to_string(start) + ", " + std::to_string(end) + ") holds a foreign element";
                return false;
            }
            sequence.push_back(event["n"].GetInt64());
        }
    }
    return true;
}

RankDatabase::RankDatabase(const std::string& id) : fileId(id)
{
    const std::string path = (dir / "rank.db").string();
    registration = std::make_unique<Vorn::Test::ScopedTraceDatabase>(fileId, path,
                                                                      Vorn::Module::Timeline::DataType::TEXT);
    const auto db = Borrow();
    if (!db || !db->DropTraceTables() || !db->CreateTables()) {
        throw std::runtime_error("cannot create the trace tables of " + path);
    }
    // Set last: if the constructor throws, the destructor does not run, and a RUNNING state set
    // earlier would stay behind.
    Vorn::Module::ParseStatusManager::Instance().SetStatus(fileId, Vorn::Module::ParseState::RUNNING);
}

RankDatabase::~RankDatabase()
{
    // The destructor body runs before the members go, so the state changes while the database is
    // still registered.
    Vorn::Module::ParseStatusManager::Instance().SetStatus(fileId, Vorn::Module::ParseState::COMPLETED);
}

std::shared_ptr<TextTraceDatabase> RankDatabase::Borrow() const
{
    // FileId needs its full scope because the member function of that name hides it here. A
    // database of another type gives null.
    return std::dynamic_pointer_cast<TextTraceDatabase>(
        Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(fileId)));
}

std::vector<std::string> RankDatabase::Texts(const std::string& sql) const
{
    return Vorn::Test::ReadSqlColumn(dir / "rank.db", sql);
}

std::vector<std::string> RankDatabase::Rows(const std::string& sql) const
{
    return FileRows(dir / "rank.db", sql);
}

std::vector<std::string> FileRows(const std::filesystem::path& path, const std::string& sql)
{
    return Vorn::Test::ReadSqlRows(path, sql);
}

int64_t RankDatabase::Count(const std::string& table) const
{
    return std::stoll(Texts("SELECT count(*) FROM " + table).at(0));
}

std::string WriteTrace(const RankDatabase& rank, const std::string& name, const std::string& text)
{
    return Vorn::Test::WriteFile(rank.Folder() / name, text);
}

}  // namespace TraceImportTest
