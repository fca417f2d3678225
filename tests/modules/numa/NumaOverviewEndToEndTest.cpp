// "numa/overview" over the WebSocket, after an "import/action" of generated profiler databases
// with the four NUMA tables: the overview of two sockets in the wire's member order, a window,
// the three failures with their bodies, and hostile or broken inputs each answered once while
// the backend goes on serving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/modules/numa/NumaImportFixture.h"
#include "tests/support/WireMessages.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::MemberNames;
using Vorn::Test::NumaRows;

// The samples do not start at 0, so an answer that gives 0 as its start time proves that times are
// relative to the first sample.
constexpr int64_t ORIGIN = 1000;
// Timestamps are in nanoseconds.
constexpr int64_t SECOND = 1000000000;

// Two sockets of two NUMA nodes each. Node k (0..3) has DRAM read, DRAM write, cross-socket
// read, cross-SCCL read and LLC rates of 1 + k, 10 + k, 20 + k, 30 + k and 40 + k (GB/s or
// GOps/s) at 0, 1 and 2 s: amounts of three times that. Each socket has a power of 100 then
// 200 W at 0 and 2 s, the platform 500 W at 1 s; socket 0 reports 2 GB/s out to socket 1,
// socket 1 3 GB/s in from socket 0.
std::string TwoSocketSql()
{
    // Title ids are handed out as titles are added, and the levels below refer to them by these
    // ids. The titles are reused: a metric such as the DRAM read is one title shared by four
    // nodes.
    NumaRows rows;
    const int64_t sockets[] = {rows.Title("Socket 0"), rows.Title("Socket 1")};
    std::vector<int64_t> nodes;
    for (int k = 0; k < 4; ++k) {
        nodes.push_back(rows.Title("NUMA " + std::to_string(k)));
    }
    // The position m in this array sets the rate of a metric, 10 * m + k, so reordering the titles
    // changes the expected amounts.
    const int64_t metrics[] = {rows.Title("DRAM Read Bandwidth", "GB/s", "DRAM reads"),
                               rows.Title("DRAM Write Bandwidth", "GB/s"),
                               rows.Title("Cross Socket Read Bandwidth", "GOps/s", "cross-socket reads"),
                               rows.Title("Cross SCCL Read Bandwidth", "GOps/s"),
                               rows.Title("LLC Bandwidth", "GB/s")};
    const int64_t power = rows.Title("Socket Power", "W");
    const int64_t platform = rows.Title("Platform Power", "W");
    // It takes the place of a NUMA node in the middle of a level, but marks traffic between
    // sockets and must not show up as a node.
    const int64_t crossSocket = rows.Title("Cross Socket Bandwidth");
    const int64_t outgoing = rows.Title("Outgoing To Socket 1", "GB/s", "out of the socket");
    const int64_t incoming = rows.Title("Incoming From Socket 0", "GB/s", "into the socket");
    // Three equal samples: a rate of r adds up to 3 * r over the whole span and 2 * r over the
    // first second.
    const auto rate = [&rows](int64_t level, double value) {
        rows.Samples(level, {{ORIGIN, value}, {ORIGIN + SECOND, value}, {ORIGIN + 2 * SECOND, value}});
    };
    for (int k = 0; k < 4; ++k) {
        for (int m = 0; m < 5; ++m) {
            // k / 2 puts nodes 0 and 1 on socket 0 and nodes 2 and 3 on socket 1. Node 2 with m =
            // 3 gets 32 and thus an amount of 96. The extra 1 for m = 0 keeps node 0's DRAM read
            // above zero.
            rate(rows.Level(sockets[k / 2], nodes[k], metrics[m]), 10 * m + k + (m == 0 ? 1 : 0));
        }
    }
    for (const int64_t socket : sockets) {
        // W is not a rate, so the samples are averaged: 150 for the whole span and 100 in a window
        // that ends before the second one.
        rows.Samples(rows.Level(socket, power), {{ORIGIN, 100}, {ORIGIN + 2 * SECOND, 200}});
    }
    // A level with the platform title alone has depth 0, so it belongs to the overall metrics
    // instead of a socket.
    rows.Sample(rows.Level(platform), ORIGIN + SECOND, 500);
    // Both levels describe traffic from socket 0 to socket 1. The rates differ, 2 and 3, so the
    // amount shows which row was used: 6 or 9.
    rate(rows.Level(sockets[0], crossSocket, outgoing), 2);
    rate(rows.Level(sockets[1], crossSocket, incoming), 3);
    return rows.Sql();
}

// Compared as text, so it fixes the order of the members and the empty lists that a failure has to
// carry.
const char* const EMPTY_BODY = R"({"range":{"startTime":0,"endTime":0},"totalMetrics":[],"sockets":[],"connections":[]})";

// "key=value unit" per metric ("key" alone without value).
std::string Metrics(const rapidjson::Value& metrics)
{
    std::string text;
    for (const auto& metric : metrics.GetArray()) {
        text += text.empty() ? "" : ", ";
        text += metric["key"].GetString();
        if (metric["hasValue"].GetBool()) {
            // Enough for a %g number and a short unit; snprintf cuts a longer one instead of
            // writing past the end.
            char value[64];
            std::snprintf(value, sizeof(value), "=%g %s", metric["value"].GetDouble(), metric["unit"].GetString());
            text += value;
        }
    }
    return text;
}

// Runs against a backend session. The helpers turn answers into text, so that one comparison
// covers many fields and a mismatch prints the whole answer.
class NumaOverviewEndToEnd : public Vorn::Test::NumaImportFixture {
protected:
    // The rank is quoted and escaped, but the window goes into the request as written, which lets
    // tests send wrong types and numbers beyond the signed range. The default, 0 to 0, asks for
    // the whole span.
    rapidjson::Document Overview(const std::string& rank, const std::string& window = R"("startTime":0,"endTime":0)")
    {
        return backend.AskModule("numa", "numa/overview",
                                 R"({"rankId":)" + Vorn::Test::JsonText(rank) + "," + window + "}");
    }

    // The failure's code, message and body, or "no answer".
    static std::string Failure(const rapidjson::Document& answer)
    {
        // A wait that ends without an answer gives a document that is no object, and reading its
        // members would abort the test run.
        if (!answer.IsObject()) {
            return "no answer";
        }
        if (answer["result"].GetBool()) {
            return "success";
        }
        // Code, message and body are joined into one text, so a failure with the right code but a
        // changed body is caught too.
        return std::to_string(answer["error"]["code"].GetInt()) + " " + answer["error"]["message"].GetString() + " " +
               BackendSession::Text(answer["body"]);
    }
};

TEST_F(NumaOverviewEndToEnd, OverviewOfTwoSocketsInWireOrder)
{
    const auto cards = ImportDb("numa", TwoSocketSql());
    const auto answer = Overview(cards.rank);
    // The members below can be read only from a successful answer, so anything else ends the test
    // here and prints the answer.
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    const auto& body = answer["body"];
    EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"range", "totalMetrics", "sockets", "connections"}));
    // The span of the samples, relative to the earliest one; not the requested range.
    EXPECT_EQ(BackendSession::Text(body["range"]), R"({"startTime":0,"endTime":2000000000})");

    // Cross-socket reads: (20 + 21 + 22 + 23) * 3 = 258. DRAM traffic adds reads and writes: (10 +
    // 46) * 3 = 168. The platform's single sample stays 500.
    EXPECT_EQ(Metrics(body["totalMetrics"]),
              "platformpower=500 W, totalCrossSocketRead=258 GOps, totalDramTraffic=168 GB");
    const auto& overall = body["totalMetrics"][1];
    EXPECT_EQ(MemberNames(overall),
              (std::vector<std::string>{"key", "label", "description", "unit", "value", "hasValue"}));
    EXPECT_STREQ(overall["label"].GetString(), "Total Cross Socket Read Operations");

    const auto& sockets = body["sockets"];
    ASSERT_EQ(sockets.Size(), 2U);
    EXPECT_EQ(MemberNames(sockets[0]), (std::vector<std::string>{"id", "name", "metrics", "numas"}));
    EXPECT_EQ(MemberNames(sockets[0]["numas"][0]), (std::vector<std::string>{"id", "name", "metrics"}));
    // Both sockets' nodes go into one list, which also checks that node ids continue from 1 to 2
    // at the socket boundary.
    std::vector<std::string> nodes;
    for (rapidjson::SizeType s = 0; s < 2; ++s) {
        EXPECT_EQ(sockets[s]["id"].GetInt(), static_cast<int>(s));
        EXPECT_EQ(sockets[s]["name"].GetString(), "Socket " + std::to_string(s));
        for (const auto& node : sockets[s]["numas"].GetArray()) {
            nodes.push_back(std::to_string(node["id"].GetInt()) + " " + node["name"].GetString() + ": " +
                            Metrics(node["metrics"]));
        }
    }
    // Each socket adds its own two nodes, 60 + 63 = 123 and 66 + 69 = 135, which together make the
    // overall 258. Power is the average of 100 and 200.
    EXPECT_EQ(Metrics(sockets[0]["metrics"]), "socketpower=150 W, totalCrossSocketRead=123 GOps");
    EXPECT_EQ(Metrics(sockets[1]["metrics"]), "socketpower=150 W, totalCrossSocketRead=135 GOps");
    EXPECT_STREQ(sockets[0]["metrics"][1]["description"].GetString(), "cross-socket reads");
    // No title supplies innerRead or totalRead, so they close each list as placeholders without a
    // value.
    EXPECT_EQ(nodes, (std::vector<std::string>{
                         "0 NUMA 0: dramRead=3 GB, dramWrite=30 GB, crossSocketRead=60 GOps, crossScclRead=90 GOps, "
                         "llcTraffic=120 GB, innerRead, totalRead",
                         "1 NUMA 1: dramRead=6 GB, dramWrite=33 GB, crossSocketRead=63 GOps, crossScclRead=93 GOps, "
                         "llcTraffic=123 GB, innerRead, totalRead",
                         "2 NUMA 2: dramRead=9 GB, dramWrite=36 GB, crossSocketRead=66 GOps, crossScclRead=96 GOps, "
                         "llcTraffic=126 GB, innerRead, totalRead",
                         "3 NUMA 3: dramRead=12 GB, dramWrite=39 GB, crossSocketRead=69 GOps, crossScclRead=99 GOps, "
                         "llcTraffic=129 GB, innerRead, totalRead"}));

    std::vector<std::string> connections;
    for (const auto& connection : body["connections"].GetArray()) {
        connections.push_back(std::string(connection["id"].GetString()) + " " + connection["source"].GetString() +
                              ">" + connection["target"].GetString() + " " + connection["label"].GetString() + ": " +
                              Metrics(connection["metrics"]));
    }
    // A node link adds the cross-SCCL reads of its two nodes: 90 + 93 = 183 and 96 + 99 = 195. The
    // socket link has 3 * 3 = 9 from the incoming row and nothing in the other direction.
    EXPECT_EQ(connections,
              (std::vector<std::string>{
                  "memory-0 numa-0>memory-0 NUMA 0 <-> DRAM: dramRead=3 GB, dramWrite=30 GB",
                  "memory-1 numa-1>memory-1 NUMA 1 <-> DRAM: dramRead=6 GB, dramWrite=33 GB",
                  "numa-link-0-1 numa-0>numa-1 NUMA 0 <-> NUMA 1: crossScclRead=183 GOps",
                  "memory-2 numa-2>memory-2 NUMA 2 <-> DRAM: dramRead=9 GB, dramWrite=36 GB",
                  "memory-3 numa-3>memory-3 NUMA 3 <-> DRAM: dramRead=12 GB, dramWrite=39 GB",
                  "numa-link-2-3 numa-2>numa-3 NUMA 2 <-> NUMA 3: crossScclRead=195 GOps",
                  "socket-link-0-1 socket-0>socket-1 Socket 0 <-> Socket 1: sourceToTarget=9 GB, targetToSource"}));
    // The link between the sockets is the last of the seven connections.
    const auto& socketLink = body["connections"][6];
    EXPECT_EQ(MemberNames(socketLink), (std::vector<std::string>{"id", "type", "source", "target", "label",
                                                                 "description", "metrics"}));
    // Both directions' rows carry a value: the incoming one is used, under the pair's label.
    EXPECT_STREQ(socketLink["metrics"][0]["description"].GetString(), "into the socket");
    EXPECT_STREQ(socketLink["metrics"][0]["label"].GetString(), "From Socket 0 to Socket 1");
    // No row reports traffic from socket 1 to socket 0; even so, the placeholder carries a unit.
    EXPECT_STREQ(socketLink["metrics"][1]["unit"].GetString(), "GB");

    // The first second only: two samples per rate, the power's first sample, the span to 1 s.
    const auto window = Overview(cards.rank, R"("startTime":0,"endTime":1000000000)");
    ASSERT_TRUE(window.IsObject() && window["result"].GetBool()) << BackendSession::Text(window);
    EXPECT_EQ(BackendSession::Text(window["body"]["range"]), R"({"startTime":0,"endTime":1000000000})");
    // The end of the window is inclusive: the samples at exactly 1 s count, so a rate is taken
    // twice, 86 * 2 = 172 and 56 * 2 = 112, and the platform's only sample is still there.
    EXPECT_EQ(Metrics(window["body"]["totalMetrics"]),
              "platformpower=500 W, totalCrossSocketRead=172 GOps, totalDramTraffic=112 GB");
    EXPECT_EQ(Metrics(window["body"]["sockets"][0]["metrics"]), "socketpower=100 W, totalCrossSocketRead=82 GOps");
}

// "remote/delete" as the front end sends it: a deleted rank is gone from the overview, while
// the lane that shares its database still answers the same rows; once every card of the file
// is deleted nothing answers from it, and importing it again brings it all back.
TEST_F(NumaOverviewEndToEnd, DeletedRanksAreForgotten)
{
    const auto cards = ImportDb("numa", TwoSocketSql());
    // The test deletes one lane and keeps the other, so it needs two ranks on the one file.
    ASSERT_EQ(cards.lanes.size(), 2U);
    // Reads the same file through another command and the platform's card, which shows whether
    // deleting a lane disturbs queries outside the NUMA module.
    const auto counter = [this, &cards] {
        return backend.Ask("unit/counter", R"({"rankId":)" + Vorn::Test::JsonText(cards.platform) +
                                               R"(,"pid":"","threadName":"metric","threadId":"1","startTime":0,)"
                                               R"("endTime":0,"dbPath":""})");
    };
    // ASSERT_TRUE needs a function without a result and ends only this lambda. The test itself
    // goes on, and the overviews asked for next would then show the failed deletion.
    const auto remove = [this](const std::vector<std::string>& ids) {
        std::string list;
        for (const auto& id : ids) {
            list += (list.empty() ? "" : ",") + Vorn::Test::JsonText(id);
        }
        const auto answer = backend.Ask("remote/delete", R"({"rankId":[)" + list + "]}");
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    };
    const auto whole = Overview(cards.lanes[1]);
    ASSERT_TRUE(whole.IsObject() && whole["result"].GetBool()) << BackendSession::Text(whole);
    // Kept as text, so the later answers can be compared with it in full.
    const std::string rows = BackendSession::Text(whole["body"]);
    const auto points = counter();
    ASSERT_TRUE(points.IsObject() && points["result"].GetBool()) << BackendSession::Text(points);
    // Without points the later comparison would hold for two empty answers and prove nothing.
    ASSERT_GT(points["body"]["data"].Size(), 0U);
    const std::string noSource = "4004 No NUMA data source containing the required metric tables was found. " +
                                 std::string(EMPTY_BODY);

    remove({cards.lanes[0]});
    // A deleted rank gets the same answer as one that was never imported, although its file is
    // still open for the other lane.
    EXPECT_EQ(Failure(Overview(cards.lanes[0])), noSource);
    const auto kept = Overview(cards.lanes[1]);
    ASSERT_TRUE(kept.IsObject() && kept["result"].GetBool()) << BackendSession::Text(kept);
    EXPECT_EQ(BackendSession::Text(kept["body"]), rows);
    EXPECT_EQ(BackendSession::Text(counter()["body"]), BackendSession::Text(points["body"]));

    // The lane and the platform's card go in one request. With them the last users of the file are
    // gone, so the counter has to fail as well.
    remove({cards.lanes[1], cards.platform});
    EXPECT_EQ(Failure(Overview(cards.lanes[1])), noSource);
    const auto gone = counter();
    ASSERT_TRUE(gone.IsObject());
    EXPECT_FALSE(gone["result"].GetBool()) << BackendSession::Text(gone);
    // Confirms that the backend survived dropping the database before the file itself is removed.
    ASSERT_TRUE(backend.HeartCheck());

    // The old file is removed so that the second import works on a newly built one.
    std::filesystem::remove(db);
    const auto again = ImportDb("numa", TwoSocketSql());
    // The import must give the same rank ids again, because the next question uses them and
    // expects the earlier rows.
    ASSERT_EQ(again.lanes, cards.lanes);
    // Asks for the lane deleted first, while the saved rows came from the other one. Both share a
    // database, so the bodies must be equal.
    const auto back = Overview(again.lanes[0]);
    ASSERT_TRUE(back.IsObject() && back["result"].GetBool()) << BackendSession::Text(back);
    EXPECT_EQ(BackendSession::Text(back["body"]), rows);
}

TEST_F(NumaOverviewEndToEnd, FailuresCarryTheEmptyBody)
{
    const auto cards = ImportDb("numa", TwoSocketSql());
    const std::string empty = EMPTY_BODY;
    // The order is checked before the query. The repository by itself would treat such a range as
    // no range and return the whole span, so the refusal has to come from the request's handling.
    EXPECT_EQ(Failure(Overview(cards.rank, R"("startTime":5,"endTime":4)")),
              "4003 NUMA overview startTime must not exceed endTime. " + empty);
    const std::string noSource = "4004 No NUMA data source containing the required metric tables was found. " + empty;
    // Names that belong to no rank, including quotes, comment dashes and a real rank with SQL
    // behind it. Each must be compared as plain text and find nothing, and the backend must still
    // answer after each one.
    for (const std::string& rank : std::vector<std::string>{"nobody", "", "'", "\"", ";", "--", cards.rank + "' OR '1'='1"}) {
        EXPECT_EQ(Failure(Overview(rank)), noSource) << rank;
        ASSERT_TRUE(backend.HeartCheck()) << rank;
    }
    // The start is 2^63. Compared as unsigned it exceeds 0 and is refused; read as a signed number
    // it would be negative and pass as a start before the end.
    EXPECT_EQ(Failure(Overview(cards.rank, R"("startTime":9223372036854775808,"endTime":0)")),
              "4003 NUMA overview startTime must not exceed endTime. " + empty);

    // The tables exist but hold no levels, so the source is found and the query comes back empty.
    // That is a different failure from a rank without NUMA tables, with its own code.
    NumaRows titlesOnly;
    titlesOnly.Title("Socket 0");
    const auto noLevels = ImportDb("nolevels", titlesOnly.Sql());
    EXPECT_EQ(Failure(Overview(noLevels.rank)),
              "5001 No NUMA metrics were found in the selected data source. " + empty);

    // Without "params" the reader refuses the request: its answer says so, the backend goes on.
    const auto refused = backend.SendAndAwait(
        R"({"id":900,"type":"request","moduleName":"numa","command":"numa/overview","projectName":""})",
        "numa/overview");
    ASSERT_TRUE(refused.IsObject());
    // The answer names the id that was sent, so the caller can match it even though the request
    // was never handled.
    EXPECT_EQ(refused["requestId"].GetInt(), 900);
    EXPECT_FALSE(refused["result"].GetBool());
    EXPECT_EQ(refused["error"]["code"].GetInt(), 1101);
    EXPECT_STREQ(refused["error"]["message"].GetString(), "NUMA overview request lacks params");
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(NumaOverviewEndToEnd, OddParametersAndBrokenTablesAreAnsweredOnce)
{
    // This import stays in place while a second, damaged database is added further down.
    const auto cards = ImportDb("numa", TwoSocketSql());
    // A text where a number belongs counts as 0: the whole span.
    const auto text = Overview(cards.rank, R"("startTime":"5","endTime":0)");
    // The window "5" to 0 would be refused if the text were converted, as 5 exceeds 0. Success
    // shows that it was taken as 0.
    ASSERT_TRUE(text.IsObject() && text["result"].GetBool()) << BackendSession::Text(text);
    EXPECT_EQ(BackendSession::Text(text["body"]["range"]), R"({"startTime":0,"endTime":2000000000})");
    // A range past 2^63 - 1 is bound as 2^63 - 1: no sample in it, every level without value.
    const auto beyond = Overview(cards.rank, R"("startTime":9223372036854775808,"endTime":18446744073709551615)");
    // The bounds are in order as unsigned numbers, 2^63 below 2^64 - 1, so the request passes the
    // check and the range applies.
    ASSERT_TRUE(beyond.IsObject() && beyond["result"].GetBool()) << BackendSession::Text(beyond);
    EXPECT_EQ(BackendSession::Text(beyond["body"]["range"]), R"({"startTime":0,"endTime":0})");
    // The levels are still listed, just without values, so the metrics keep their keys and the
    // totals have nothing to add.
    EXPECT_EQ(Metrics(beyond["body"]["totalMetrics"]), "platformpower, totalCrossSocketRead, totalDramTraffic");

    // Quotes, a semicolon and comment dashes inside the names check that titles travel as data
    // from the import to the answer.
    NumaRows broken;
    const int64_t socket = broken.Title("Socket 'A'");
    const int64_t node = broken.Title("NUMA '0'; --");
    const int64_t crossSocket = broken.Title("Cross Socket Bandwidth");
    // A title of more than 200000 bytes that fits the outgoing pattern. It names a socket that
    // does not exist, so it can lead to no connection.
    const int64_t longTitle = broken.Title("Outgoing To " + std::string(200000, 'b') + "'", "GB/s");
    const int64_t dram = broken.Title("DRAM Read Bandwidth", "GB/s");
    broken.Samples(broken.Level(socket, crossSocket, longTitle), {{1, 1}, {2, 2}});
    const int64_t dramLevel = broken.Level(socket, node, dram);
    // SQLite stores text in number columns, so these rows reach the reader as they are: a NULL
    // value, a text for both time and value, and 9e999, which is past the range of a double and
    // becomes infinity. The last row has a text where a title id belongs.
    broken.Raw("INSERT INTO NUMA_METRICS VALUES (5, " + std::to_string(dramLevel) + ", NULL), ('late', " +
               std::to_string(dramLevel) + ", 'high'), (7, " + std::to_string(dramLevel) + ", 9e999);"
               "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES VALUES ('one', NULL, 'x');");
    const auto brokenCards = ImportDb("broken", broken.Sql());
    const auto answer = Overview(brokenCards.rank);
    ASSERT_TRUE(answer.IsObject()) << "no answer";
    // Success is all that is asked for here. The values are left open, because what the odd rows
    // contribute is not the point of this test.
    EXPECT_TRUE(answer["result"].GetBool()) << BackendSession::Text(answer);
    ASSERT_TRUE(backend.HeartCheck());

    // The file removed under the open connection: answered, and the backend goes on.
    std::filesystem::remove(db);
    // Either a success or a failure will do, as pages already read may still serve the query. What
    // matters is that an answer arrives.
    EXPECT_TRUE(Overview(brokenCards.rank).IsObject());
    ASSERT_TRUE(backend.HeartCheck());
}

}  // namespace
