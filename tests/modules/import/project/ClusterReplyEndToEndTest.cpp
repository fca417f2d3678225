// The "import/action" reply and the events of a small cluster of profiler databases, over the
// WebSocket as the front end meets them: several databases are read at once while the reply is
// built, and what the user gets must not depend on which was read first. The cluster has a rank
// with the NUMA tables (its "Platform Metrics" card), ranks without them, a rank found in two
// databases of one folder and a rank found in two folders (ties the reply breaks by path).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/modules/numa/NumaRows.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::ProfilerDbBuilder;

// What the reply and the events were when each database was read in its turn.
const std::string EXPECTED_REPLY =
    R"({"isOnlyTraceJson":false,"isCluster":true,"reset":false,"isSimulation":false,"isBinary":false,)"
    R"("isIpynb":false,"isPending":false,"hasCachelineRecords":false,"hasNumaData":true,"instrVersion":90,)"
    R"("isLeaks":false,"isQLV":false,"isMultiDevice":false,"isTriton":false,"coreList":[],"sourceList":[],)"
    R"("children":[{"clusterPath":"","rankId":"","host":"","filePath":"<job>","type":"PROJECT",)"
    R"("deviceId":"","fileDir":"job","projectType":6,"children":[{"clusterPath":"job",)"
    R"("rankId":"host-0uid-host-0_0 0","host":"host-0uid-host-0_0 ","filePath":"<job>/node0","type":"RANK",)"
    R"("deviceId":"0","fileDir":"node0","projectType":6,"children":[]},)"
    R"({"clusterPath":"job","rankId":"host-1uid-host-1_0 0","host":"host-1uid-host-1_0 ",)"
    R"("filePath":"<job>/node1","type":"RANK","deviceId":"0","fileDir":"node1","projectType":6,)"
    R"("children":[]},)"
    R"({"clusterPath":"job","rankId":"host-2uid-host-2_0 0","host":"host-2uid-host-2_0 ",)"
    R"("filePath":"<job>/node2","type":"RANK","deviceId":"0","fileDir":"node2","projectType":6,)"
    R"("children":[]},)"
    R"({"clusterPath":"job","rankId":"host-1uid-host-1_0 0","host":"host-1uid-host-1_0 ",)"
    R"("filePath":"<job>/node3","type":"RANK","deviceId":"0","fileDir":"node3","projectType":6,)"
    R"("children":[]},)"
    R"({"clusterPath":"job","rankId":"host-5uid-host-5_0 0","host":"host-5uid-host-5_0 ",)"
    R"("filePath":"<job>/node4","type":"RANK","deviceId":"0","fileDir":"node4","projectType":6,)"
    R"("children":[]}]}],"result":[{"cardName":"0","rankId":"host-0uid-host-0_0 0",)"
    R"("cardPath":"Directory: <job>/node0/dravik_0.db","result":true,"dbPath":"<job>/node0/dravik_0.db",)"
    R"("cluster":"job","projectType":6,"dataPathList":["<job>/node0"],"host":"host-0uid-host-0_0"},)"
    R"({"cardName":"0","rankId":"host-1uid-host-1_0 0","cardPath":"Directory: <job>/node1/dravik_1.db",)"
    R"("result":true,"dbPath":"<job>/node1/dravik_1.db","cluster":"job","projectType":6,)"
    R"("dataPathList":["<job>/node1"],"host":"host-1uid-host-1_0"},)"
    R"({"cardName":"0","rankId":"host-2uid-host-2_0 0","cardPath":"Directory: <job>/node2/dravik_2.db",)"
    R"("result":true,"dbPath":"<job>/node2/dravik_2.db","cluster":"job","projectType":6,)"
    R"("dataPathList":["<job>/node2"],"host":"host-2uid-host-2_0"},)"
    R"({"cardName":"0","rankId":"host-5uid-host-5_0 0","cardPath":"Directory: <job>/node4/dravik_5.db",)"
    R"("result":true,"dbPath":"<job>/node4/dravik_5.db","cluster":"job","projectType":6,)"
    R"("dataPathList":["<job>/node4"],"host":"host-5uid-host-5_0"},)"
    R"({"cardName":"Platform Metrics","rankId":"host-0uid-host-0_0 0#platform",)"
    R"("cardPath":"Directory: <job>/node0/dravik_0.db","result":true,"dbPath":"<job>/node0/dravik_0.db",)"
    R"("cluster":"job","projectType":6,"dataPathList":["<job>/node0"],"host":"host-0uid-host-0_0"}]})";
// One line per event as EventKey writes it, in sorted order. Six databases give six memory events,
// six operator events and 6 x 3 = 18 unit events, but just five successes: one for each of the
// four distinct ranks and one for the platform card of node0. dravik_3.db and dravik_4.db repeat a
// rank, so they are parsed without a card of their own. The text ends with a line break because
// the test adds one after every event.
const std::string EXPECTED_EVENTS = R"(allPagesSuccess cardOffsets [{"cardId":"host-0uid-host-0_0 0","offset":0},{"cardId":"host-0uid-host-0_0 Host","offset":0},{"cardId":"host-1uid-host-1_0 0","offset":0},{"cardId":"host-1uid-host-1_0 Host","offset":0},{"cardId":"host-2uid-host-2_0 0","offset":0},{"cardId":"host-2uid-host-2_0 Host","offset":0},{"cardId":"host-5uid-host-5_0 0","offset":0},{"cardId":"host-5uid-host-5_0 Host","offset":0}] minTime "500"
parse/clusterCompleted parseResult "fail" clusterPath "<job>"
parse/clusterStep2Completed parseResult "fail" clusterPath "<job>"
parse/memoryCompleted dbPath "<job>/node0/dravik_0.db"
parse/memoryCompleted dbPath "<job>/node1/dravik_1.db"
parse/memoryCompleted dbPath "<job>/node2/dravik_2.db"
parse/memoryCompleted dbPath "<job>/node2/dravik_3.db"
parse/memoryCompleted dbPath "<job>/node3/dravik_4.db"
parse/memoryCompleted dbPath "<job>/node4/dravik_5.db"
parse/operatorCompleted rankId "host-0uid-host-0_0 0" dbPath "<job>/node0/dravik_0.db"
parse/operatorCompleted rankId "host-1uid-host-1_0 0" dbPath "<job>/node1/dravik_1.db"
parse/operatorCompleted rankId "host-1uid-host-1_0 0" dbPath "<job>/node3/dravik_4.db"
parse/operatorCompleted rankId "host-2uid-host-2_0 0" dbPath "<job>/node2/dravik_2.db"
parse/operatorCompleted rankId "host-2uid-host-2_0 0" dbPath "<job>/node2/dravik_3.db"
parse/operatorCompleted rankId "host-5uid-host-5_0 0" dbPath "<job>/node4/dravik_5.db"
parse/success card {"cardId":"host-0uid-host-0_0 0","cardAlias":"rank-a"} dbPath "<job>/node0/dravik_0.db" startTime "500" maxTimeStamp 8500
parse/success card {"cardId":"host-0uid-host-0_0 0#platform","cardAlias":"Platform Metrics"} dbPath "<job>/node0/dravik_0.db" startTime "0" maxTimeStamp 0
parse/success card {"cardId":"host-1uid-host-1_0 0","cardAlias":"rank-a"} dbPath "<job>/node1/dravik_1.db" startTime "500" maxTimeStamp 8500
parse/success card {"cardId":"host-2uid-host-2_0 0","cardAlias":"rank-a"} dbPath "<job>/node2/dravik_2.db" startTime "500" maxTimeStamp 8500
parse/success card {"cardId":"host-5uid-host-5_0 0","cardAlias":"rank-a"} dbPath "<job>/node4/dravik_5.db" startTime "500" maxTimeStamp 8500
parse/unitCompleted dbId "<job>/node0/dravik_0.db" unitName "CONNECTION_CATEGORY" parseResult true
parse/unitCompleted dbId "<job>/node0/dravik_0.db" unitName "OVERLAP_ANALYSIS" parseResult true
parse/unitCompleted dbId "<job>/node0/dravik_0.db" unitName "WAIT_TIME" parseResult true
parse/unitCompleted dbId "<job>/node1/dravik_1.db" unitName "CONNECTION_CATEGORY" parseResult true
parse/unitCompleted dbId "<job>/node1/dravik_1.db" unitName "OVERLAP_ANALYSIS" parseResult true
parse/unitCompleted dbId "<job>/node1/dravik_1.db" unitName "WAIT_TIME" parseResult true
parse/unitCompleted dbId "<job>/node2/dravik_2.db" unitName "CONNECTION_CATEGORY" parseResult true
parse/unitCompleted dbId "<job>/node2/dravik_2.db" unitName "OVERLAP_ANALYSIS" parseResult true
parse/unitCompleted dbId "<job>/node2/dravik_2.db" unitName "WAIT_TIME" parseResult true
parse/unitCompleted dbId "<job>/node2/dravik_3.db" unitName "CONNECTION_CATEGORY" parseResult true
parse/unitCompleted dbId "<job>/node2/dravik_3.db" unitName "OVERLAP_ANALYSIS" parseResult true
parse/unitCompleted dbId "<job>/node2/dravik_3.db" unitName "WAIT_TIME" parseResult true
parse/unitCompleted dbId "<job>/node3/dravik_4.db" unitName "CONNECTION_CATEGORY" parseResult true
parse/unitCompleted dbId "<job>/node3/dravik_4.db" unitName "OVERLAP_ANALYSIS" parseResult true
parse/unitCompleted dbId "<job>/node3/dravik_4.db" unitName "WAIT_TIME" parseResult true
parse/unitCompleted dbId "<job>/node4/dravik_5.db" unitName "CONNECTION_CATEGORY" parseResult true
parse/unitCompleted dbId "<job>/node4/dravik_5.db" unitName "OVERLAP_ANALYSIS" parseResult true
parse/unitCompleted dbId "<job>/node4/dravik_5.db" unitName "WAIT_TIME" parseResult true
)";

// A one-device database of the sample rows on host `host`, with the NUMA tables when asked.
void WriteRank(const fs::path& path, const std::string& host, bool numa)
{
    // Also works when the folder is already there, as for the second database of node2.
    fs::create_directories(path.parent_path());
    ProfilerDbBuilder::SchemaOptions single;
    single.singleDevice = true;
    ProfilerDbBuilder builder;
    // Leaves a single pair, rank 0 on device 0, in the device map. Host "host-0" gets the uid
    // "uid-host-0", and both show up in the rank id "host-0uid-host-0_0 0", whose last digit is
    // the device. Two files written with the same `host` thus claim the same rank, which is how
    // the ties are made. The host goes into the SQL unescaped, so it must not contain a single
    // quote.
    builder.Schema(single).SampleRows().Sql(
        "DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(rankId, deviceId) VALUES (0, 0); "
        "UPDATE HOST_INFO SET hostUid = 'uid-" + host + "', hostName = '" + host + "';");
    if (numa) {
        Vorn::Test::NumaRows rows;
        // The level joins a socket title and a metric title; the id it returns ties the samples to
        // that pair.
        const int64_t level = rows.Level(rows.Title("Socket 0"), rows.Title("DRAM Read Bandwidth", "GB/s"));
        rows.Samples(level, {{1000, 2.5}, {2000, 3.5}});
        // The rows' SQL is taken after the samples were added, so it includes them, and the tables
        // are asked for ahead of the SQL that fills them.
        builder.NumaTables().Sql(rows.Sql());
    }
    builder.Build(path);
}

// `text` with every occurrence of `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "ab" into "aab" and stops. `from` must not be empty, since an empty
    // string is found at every position and the text would keep growing.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Lays out six databases in five node folders for four distinct ranks and starts a backend to
// import them. Body and EventKey turn messages into text free of the temporary path, so that it
// can be compared with constants.
class ClusterReplyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is imported
        // through a backend that did not start.
        ASSERT_TRUE(backend.IsReady());
        // The only database with NUMA tables, hence the only rank with a second card, whose id is
        // the rank id followed by "#platform".
        WriteRank(job / "node0" / "dravik_0.db", "host-0", true);
        WriteRank(job / "node1" / "dravik_1.db", "host-1", false);
        WriteRank(job / "node2" / "dravik_2.db", "host-2", false);
        // Same host and same folder as dravik_2.db. The reply has one card for the rank and it
        // names dravik_2.db, the first of the two by path.
        WriteRank(job / "node2" / "dravik_3.db", "host-2", false);
        // Same host as node1 but another folder. The project tree still lists node3 with the
        // shared rank id, while the card list has only the one from node1/dravik_1.db.
        WriteRank(job / "node3" / "dravik_4.db", "host-1", false);
        WriteRank(job / "node4" / "dravik_5.db", "host-5", false);
    }

    // The message's body as JSON text, the job's folder written "<job>".
    std::string Body(const NamedMessage& message) const
    {
        // The temporary folder differs from run to run; without the replacement no constant could
        // match the reply.
        return Replaced(BackendSession::Text(message.json["body"]), job.string(), "<job>");
    }

    // The event's name and the members of its body that say what it is about. Which database
    // of a rank found in two ends first is not fixed, so the lists of ranks the memory and
    // operator events carry are left out.
    std::string EventKey(const NamedMessage& message) const
    {
        // The order of this array, not that of the JSON body, sets the order of the members in the
        // key. Changing it changes every expected line.
        static const char* const members[] = {"rankId", "dbPath", "dbId", "unitName", "parseResult", "clusterPath",
                                              "cardOffsets", "minTime", "startTime", "maxTimeStamp"};
        std::string key = message.name;
        const auto& body = message.json["body"];
        // Only bodies with a unit that has metadata get the card part, and it comes first in the
        // key: the success lines read "card {...}" before dbPath.
        if (body.HasMember("unit") && body["unit"].HasMember("metadata")) {
            key += " card " + BackendSession::Text(body["unit"]["metadata"]);
        }
        for (const char* member : members) {
            // A member the event does not have is left out, which lets one function serve events
            // of different shapes, such as "parse/memoryCompleted" with its dbPath alone.
            if (body.HasMember(member)) {
                key += std::string(" ") + member + " " + BackendSession::Text(body[member]);
            }
        }
        // Done once on the finished key, so that it covers the paths in dbPath, dbId and
        // clusterPath alike.
        return Replaced(key, job.string(), "<job>");
    }

    // The order of these three members matters. `job` is built from `data`, so `data` has to come
    // first; `backend` comes last and is destroyed first, before the folder it imported from.
    Vorn::Test::TempDir data{"cluster-reply"};
    fs::path job = data.Path() / "job";
    BackendSession backend;
};

TEST_F(ClusterReplyEndToEnd, ReplyAndEventsAreThoseOfReadingTheDatabasesOneByOne)
{
    const auto messages = backend.Import("cluster", job);
    // Guards the call to front() below, and puts the server's log into the failure message.
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    // The reply is expected to be the first message of the import, ahead of the events.
    EXPECT_EQ(Body(messages.front()), EXPECTED_REPLY);
    std::vector<std::string> events;
    // Keeps the events only; the reply has been compared already.
    for (const auto& message : messages) {
        if (message.isEvent) {
            events.push_back(EventKey(message));
        }
    }
    // The ranks end in any order.
    std::sort(events.begin(), events.end());
    // Joined into one text, the comparison also catches an event that is missing, surplus or sent
    // twice, since each adds or removes a line.
    std::string joined;
    for (const auto& event : events) {
        joined += event + "\n";
    }
    EXPECT_EQ(joined, EXPECTED_EVENTS);
    // A database without the platform tables is the usual case, no error.
    for (const auto& line : backend.ErrorLines()) {
        // Five of the six databases lack the NUMA tables, so a failed query on them would show up
        // here by its table prefix.
        EXPECT_EQ(line.find("NUMA_"), std::string::npos) << line;
    }
}

}  // namespace
