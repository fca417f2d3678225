// Table views whose filters become LIKE patterns, as the front end meets them after an
// import: a filter text too long for SQLite's pattern limit is refused by the view's reader
// with a message that names the filter and the limit, instead of failing inside SQL; the
// longest text allowed is answered as any other filter is.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/LeakDumpFixture.h"
#include "tests/support/ProfilerKernelFixture.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// The bound is inclusive: a text of 16384 bytes is answered and one of 16385 is refused. The
// number is also part of the expected message, so a changed limit in the server fails these tests
// until it is changed here too.
constexpr size_t kLongest = 16384;

// One table view to ask: where the request goes and how its params wrap a filter text. The
// initialisers below fill the members by position, so their order matters, and params is a plain
// function pointer, so only lambdas without captures fit.
struct View {
    const char* moduleName;
    const char* command;
    const char* filterName;  // as the message names it
    // The request's params around a filter text.
    std::string (*params)(const std::string& rank, const std::string& text);
};

// The condition is JSON inside a JSON string, hence the backslashes that survive in the raw
// string. The text is inserted without escaping at either level, so it must hold no quotes or
// backslashes; the tests send only the letter a.
std::string FilterConditionText(const std::string& text)
{
    return R"("filterCondition":["{\"columnName\":\"name\",\"value\":\")" + text + R"(\"}"])";
}

const std::vector<View>& ProfilerViews()
{
    static const std::vector<View> views = {
        {"timeline", "unit/kernelDetails", "name",
         [](const std::string& rank, const std::string& text) {
             return R"({"rankId":")" + rank + R"(","current":1,"pageSize":10,)" + FilterConditionText(text) + "}";
         }},
        {"timeline", "kernel/total/list", "name",
         [](const std::string& rank, const std::string& text) {
             return R"({"rankId":")" + rank + R"(","current":1,"pageSize":10,)" + FilterConditionText(text) + "}";
         }},
        {"operator", "operator/details", "name",
         [](const std::string& rank, const std::string& text) {
             // The same doubly encoded condition, but under the member "filters", so
             // FilterConditionText cannot be used here.
             return R"({"rankId":")" + rank + R"(","group":"Operator","topK":-1,"current":1,"pageSize":10,)" +
                    R"("filters":["{\"columnName\":\"name\",\"value\":\")" + text + R"(\"}"]})";
         }},
    };
    return views;
}

class FilterLengthEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use the backend
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // The answer to `view` with a filter text of `bytes` letters.
    rapidjson::Document Ask(const View& view, const std::string& rank, size_t bytes, const std::string& fileId = "")
    {
        // One letter is one byte, so `bytes` is also the number the refusal must report.
        return backend.AskModule(view.moduleName, view.command, view.params(rank, std::string(bytes, 'a')), fileId);
    }

    // The ASSERT only leaves this helper, before a missing answer is indexed; the calling test
    // goes on with its next request.
    static void ExpectTooLong(const rapidjson::Document& answer, const View& view, size_t bytes)
    {
        SCOPED_TRACE(view.command);
        ASSERT_TRUE(answer.IsObject()) << "no answer";
        EXPECT_FALSE(answer["result"].GetBool()) << BackendSession::Text(answer);
        EXPECT_EQ(answer["error"]["code"].GetInt(), 1101);
        EXPECT_EQ(std::string(answer["error"]["message"].GetString()),
                  "Filter of '" + std::string(view.filterName) + "' is too long: " + std::to_string(bytes) +
                      " bytes, at most " + std::to_string(kLongest) + ".");
    }

    // Declared before the backend and therefore destroyed after it, so the session ends before its
    // data directory goes.
    Vorn::Test::TempDir data{"pendrask-filter-length"};
    BackendSession backend;
};

}  // namespace

TEST_F(FilterLengthEndToEnd, KernelAndOperatorViewsOfAProfilerDatabase)
{
    const fs::path path = data.Path() / "job" / "node" / "dravik_1.db";
    fs::create_directories(path.parent_path());
    Vorn::Test::ProfilerKernelFixture::KernelDatabase({}, {0}).Build(path);
    const auto import = backend.Import("kernels", data.Path() / "job");
    const auto cards = BackendSession::Cards(import);
    ASSERT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
    // Sent as the file id of each request below; it is taken from the import's answer rather than
    // built from `path`.
    const std::string db = import.front().json["body"]["result"][0]["dbPath"].GetString();

    for (const View& view : ProfilerViews()) {
        SCOPED_TRACE(view.command);
        // First far beyond the limit, 102400 bytes, then the smallest refused length, 16385.
        ExpectTooLong(Ask(view, cards.front(), 100 * 1024, db), view, 100 * 1024);
        ExpectTooLong(Ask(view, cards.front(), kLongest + 1, db), view, kLongest + 1);
        const auto longest = Ask(view, cards.front(), kLongest, db);
        ASSERT_TRUE(longest.IsObject());
        EXPECT_TRUE(longest["result"].GetBool()) << BackendSession::Text(longest);
    }
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(FilterLengthEndToEnd, LeakEventTable)
{
    const std::string dump = Vorn::Test::WriteLeakFixture(data.Path() / "leaks_dump_3.db");
    const std::string params = R"({"projectName":"leaks","path":[")" + dump + R"("],"projectAction":1})";
    ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action", params)));
    // The import is finished only when this event arrives, so the table is not asked before it.
    const auto messages = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/leaksMemoryCompleted", 1,
                                                           std::chrono::seconds(60));
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();

    // Here the filter is a plain member of an object, encoded once. The rank is ignored and the
    // device is fixed, so Ask gets an empty rank.
    const View events{"leaks", "Memory/leaks/events", "name", [](const std::string&, const std::string& text) {
                          return R"({"deviceId":"0","filters":{"name":")" + text + R"("},"orderBy":"id"})";
                      }};
    ExpectTooLong(Ask(events, "", 100 * 1024), events, 100 * 1024);
    const auto longest = Ask(events, "", kLongest);
    ASSERT_TRUE(longest.IsObject());
    EXPECT_TRUE(longest["result"].GetBool()) << BackendSession::Text(longest);
    // No event has such a name, so the answer is a success with no rows.
    EXPECT_EQ(longest["body"]["events"].Size(), 0u);
}
