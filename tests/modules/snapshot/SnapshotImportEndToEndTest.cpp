// A snapshot import over the WebSocket: "import/action" of a fake pickle, converted by the
// test stand-in of the dump script (tests/support/scripts/mem_snap_dump/tools/dump2db.py) in
// a script folder of the test's own, with its parse events and the views answered after it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/FileHash.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/SnapshotParser.h"
#include "tests/modules/snapshot/SnapshotSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

using Vorn::Module::MemSnapshot::SnapshotParser;
using Vorn::Test::NamedMessage;
using Vorn::Test::SnapshotSession;
namespace fs = std::filesystem;

// Serves both as the limit for a whole wait and for each single receive. A receive begun just
// before the deadline can therefore stretch a wait to nearly twice this time.
constexpr auto WAIT = std::chrono::seconds(60);

// A file that cannot be opened gives an empty string and no error, so callers notice a missing
// file only by what they do with the text.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A script folder holding the stand-in at its relative path.
class DumpScriptFolder {
public:
    // Without the script the folder stays empty, which is how a test gets a server that cannot
    // find it.
    explicit DumpScriptFolder(bool withScript = true)
    {
        if (withScript) {
            // copy_file does not create parent folders, so they have to exist first.
            fs::create_directories(folder / "mem_snap_dump/tools");
            fs::copy_file(fs::path(PENDRASK_SOURCE_DIR) / "tests/support/scripts/mem_snap_dump/tools/dump2db.py",
                          folder / "mem_snap_dump/tools/dump2db.py");
        }
    }
    // The path is good only while this object lives, so it has to outlive the session started with
    // the option.
    std::string Option() const { return "--scriptDir=" + folder.Path().string(); }
    Vorn::Test::TempDir folder{"pendrask-dump-script"};
};

class SnapshotImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsReady()); }
    // A stand-in still waiting is let go, whatever the test did.
    void TearDown() override { std::ofstream(Gate()) << "go"; }

    // A fake pickle: what the stand-in writes.
    std::string WritePickle(const std::string& name, const std::string& devices, const std::string& extra = "")
    {
        // The pickle is really JSON, such as {"record":"...","devices":{"0":[4,3],"1":[5]}}:
        // device 0 gets slices of 4 and 3 events, device 1 one slice of 5. The text in extra is
        // appended as it is, so it must begin with a comma.
        const fs::path path = data / name;
        std::ofstream(path) << R"({"record":")" << Record(name) << R"(","devices":)" << devices << extra << "}";
        return path.string();
    }
    std::string Record(const std::string& name) const { return (data / (name + ".args.json")).string(); }
    // One gate serves all pickles of a test. Once the file exists a gated conversion no longer
    // waits, so it has to be removed before another one is meant to stop there.
    std::string Gate() const { return (data / "gate").string(); }

    // Sends "import/action" of `path` as project `project` (a new one resets the open one).
    void SendImport(const std::string& path, const std::string& project)
    {
        const std::string params =
            R"({"projectName":")" + project + R"(","path":[")" + path + R"("],"projectAction":1})";
        // The request carries the project that was open before, and openProject changes only
        // afterwards. If sending fails, the assertion leaves the function and the old name stays.
        ASSERT_TRUE(session.backend.Send(
            Vorn::Test::RequestJson(session.backend.NextRequestId(), "timeline", "import/action", params, openProject)));
        openProject = project;
    }

    // Messages until one named `name` for which `last` holds (that one included).
    std::vector<NamedMessage> Until(const std::string& name,
                                    const std::function<bool(const rapidjson::Value&)>& last = nullptr)
    {
        // The name is tested first, so the condition runs only on messages of that name. Callers
        // rely on this when they read fields that other messages lack or count calls.
        return UntilOne(name, [&](const NamedMessage& message) {
            return message.name == name && (!last || last(message.json));
        });
    }

    // Messages until one for which `last` holds (that one included).
    std::vector<NamedMessage> UntilOne(const std::string& what, const std::function<bool(const NamedMessage&)>& last)
    {
        std::vector<NamedMessage> messages;
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = Vorn::Test::ReceiveNamedMessage(session.backend.Client(), WAIT);
            if (!message) {
                break;
            }
            // The condition has to be evaluated before the message is moved into the list, since
            // the moved-from message can no longer be relied on.
            const bool done = last(*message);
            messages.push_back(std::move(*message));
            if (done) {
                return messages;
            }
        }
        // A timeout records a failure but does not stop the test, and the messages received so far
        // are still returned. A result that is not empty therefore does not prove that the awaited
        // message came.
        ADD_FAILURE() << "no " << what << " in time";
        return messages;
    }

    // The pointers lead into the caller's vector, so it must outlive the result and must not grow
    // in the meantime.
    static std::vector<const NamedMessage*> Named(const std::vector<NamedMessage>& messages, const std::string& name)
    {
        std::vector<const NamedMessage*> found;
        for (const auto& message : messages) {
            if (message.name == name) {
                found.push_back(&message);
            }
        }
        return found;
    }

    // Keeps the order of arrival, which the checks for rising percentages need.
    static std::vector<int> Progress(const std::vector<NamedMessage>& messages)
    {
        std::vector<int> values;
        for (const auto* message : Named(messages, "parse/memSnapshotProgress")) {
            values.push_back(message->json["body"]["progress"].GetInt());
        }
        return values;
    }

    // A sorted set makes comparisons independent of the order of members in the JSON.
    static std::set<std::string> Keys(const rapidjson::Value& object)
    {
        std::set<std::string> keys;
        for (const auto& member : object.GetObject()) {
            keys.insert(member.name.GetString());
        }
        return keys;
    }

    // Reads the field without checking that it exists, so it may only be given
    // "parse/leaksMemoryCompleted" messages.
    static bool Complete(const rapidjson::Value& json) { return json["body"]["snapshotParsingComplete"].GetBool(); }

    // Messages until a conversion has ended: complete, every one of its `slices` slices reported
    // and its progress at 100. A manifest found complete is announced with its first slice, the
    // others and the last percent follow it.
    std::vector<NamedMessage> UntilConversionEnded(size_t slices)
    {
        bool complete = false;
        bool full = false;
        size_t reported = 0;
        return UntilOne("end of the conversion", [&](const NamedMessage& message) {
            const auto& body = message.json["body"];
            // Slices are counted from the completed message on, because that message already lists
            // the ones ready before it; counting the earlier reports too would count them twice.
            // For three slices, a fresh conversion lists all three here, while a manifest found
            // complete lists one and two reports follow.
            if (message.name == "parse/leaksMemoryCompleted" && Complete(message.json)) {
                complete = true;
                for (const auto& device : body["snapshotSlices"].GetObject()) {
                    reported += device.value["readySlices"].Size();
                }
            } else if (message.name == "parse/memSnapshotSliceReady" && complete) {
                ++reported;
            } else if (message.name == "parse/memSnapshotProgress") {
                // Follows the latest report and may turn true before or after the completed
                // message, so the end is tested after every message.
                full = body["progress"].GetInt() == 100;
            }
            return complete && full && reported >= slices;
        });
    }

    Vorn::Test::TempDir data{"pendrask-snapshot-import"};
    DumpScriptFolder scripts;
    // Members are initialised in the order of declaration, so scripts has to stand above this line
    // for Option() to have a folder to name.
    SnapshotSession session{{scripts.Option()}};
    std::string openProject;
    // Counts slice reports inside a wait condition; it has to be set to 0 before each such wait.
    int sliceReadyCount = 0;
};

TEST_F(SnapshotImportEndToEnd, ConversionReportsSlicesAsTheyTurnReady)
{
    const std::string pickle = WritePickle("run.pickle", R"({"0":[4,3],"1":[5]})", R"(,"gate":")" + Gate() + "\"");
    SendImport(pickle, "snap1");
    // The gate is still closed, so this wait ends at the first completed message, sent when one
    // slice is ready. That makes the state checked below repeatable.
    const auto first = Until("parse/leaksMemoryCompleted");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.front().name, "import/action") << "the reply comes first";
    const auto& reply = first.front().json;
    EXPECT_TRUE(reply["result"].GetBool());
    EXPECT_TRUE(reply["body"]["reset"].GetBool());
    EXPECT_TRUE(reply["body"]["isLeaks"].GetBool());
    ASSERT_EQ(reply["body"]["result"].Size(), 1u);
    EXPECT_EQ(reply["body"]["result"][0]["projectType"].GetInt(), 10) << first.front().text;

    const auto& success = first.back().json;
    EXPECT_EQ(std::string(success["moduleName"].GetString()), "leaks");
    EXPECT_EQ(std::string(success["body"]["module"].GetString()), "memsnapshot");
    EXPECT_FALSE(Complete(success));
    // Only device 0 has a ready slice so far, so it alone is in deviceIds, while snapshotSlices
    // already names both devices.
    EXPECT_EQ(Keys(success["body"]["deviceIds"]), (std::set<std::string>{"0"}));
    EXPECT_EQ(Keys(success["body"]["snapshotSlices"]), (std::set<std::string>{"0", "1"}));
    EXPECT_EQ(success["body"]["snapshotSlices"]["0"]["readySlices"].Size(), 1u);
    // The version tag goes into the hash along with the file. The same value is expected again
    // below as the script's --cache_hash argument.
    const std::string hash = Vorn::Module::ComputeFileSha256(pickle, SnapshotParser::CACHE_VERSION_TAG);
    EXPECT_EQ(std::string(success["body"]["fileHash"].GetString()), hash);

    // Opened only after the first part has been received, so the two remaining slices must be
    // reported in the second part: 3 slices in all, 1 already announced.
    std::ofstream(Gate()) << "go";
    auto rest = Until("parse/leaksMemoryCompleted");
    EXPECT_EQ(Named(rest, "parse/memSnapshotSliceReady").size(), 2u);
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(Complete(rest.back().json));
    EXPECT_EQ(rest.back().json["body"]["snapshotSlices"]["0"]["readySlices"].Size(), 2u);
    EXPECT_EQ(rest.back().json["body"]["snapshotSlices"]["1"]["readySlices"].Size(), 1u);

    std::vector<int> progress = Progress(first);
    const auto later = Progress(rest);
    progress.insert(progress.end(), later.begin(), later.end());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // With four reports, the first three must be at most 99 and the pairs 0-1 and 1-2 must rise.
    // The last step needs no check of its own, as the final value is 100.
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_LE(progress[i], 99);
        if (i + 2 < progress.size()) {
            // The log is read when it grows, so a busy machine may skip percents; none repeats.
            EXPECT_GT(progress[i + 1], progress[i]) << "one report per whole percent at most";
        }
    }

    rapidjson::Document args;
    args.Parse(ReadText(Record("run.pickle")).c_str());
    ASSERT_TRUE(args.IsArray());
    std::vector<std::string> recorded;
    for (const auto& arg : args.GetArray()) {
        recorded.push_back(arg.GetString());
    }
    const std::string artifacts = pickle + ".quorlet";
    EXPECT_EQ(recorded, (std::vector<std::string>{pickle, "--dump_dir", artifacts, "--log", artifacts + "/parse.log",
                                                  "--cache_hash", hash, "--events_per_slice", "500000"}));
    for (const char* slice : {"device_0/slice_0.db", "device_0/slice_1.db", "device_1/slice_0.db"}) {
        // "device_" has seven characters, so position 7 is the device number. This works for
        // numbers of one digit only.
        const std::string device = std::string(slice).substr(7, 1);
        EXPECT_TRUE(Vorn::Module::FullDb::MemSnapshotDatabase::CheckAllocationCache(artifacts + "/" + slice, device))
            << slice;
    }
    // Slice 0 of device 0 holds events 0 to 3, so the latest slice covers 4 to 6. These requests
    // go to the artifacts just converted and show that each view can read them.
    const auto allocations = session.Ask("Memory/snapshot/allocations", R"({"deviceId":"0","eventType":"x"})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(allocations)) << SnapshotSession::Error(allocations);
    EXPECT_EQ(allocations["body"]["minTimestamp"].GetInt(), 4);
    EXPECT_EQ(allocations["body"]["maxTimestamp"].GetInt(), 6);
    const auto lines = session.Ask("Memory/snapshot/allocationLines", R"({"deviceId":"1","eventType":"x"})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(lines)) << SnapshotSession::Error(lines);
    EXPECT_GT(lines["body"]["reservedLine"].Size(), 0u);
    const auto events = session.Ask("Memory/snapshot/events", R"({"deviceId":"0","currentPage":1,"pageSize":10})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(events)) << SnapshotSession::Error(events);
    EXPECT_EQ(events["body"]["total"].GetInt(), 3) << "the latest slice, events 4 to 6";
    const auto leaks = session.Ask("Memory/snapshot/leakStats", R"({"deviceId":"0","endTimestamp":6})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(leaks)) << SnapshotSession::Error(leaks);
    // The size is given in units of 1024 bytes: 2 * 512 / 1024 = 1.0.
    EXPECT_DOUBLE_EQ(leaks["body"]["totalSize"].GetDouble(), 1.0) << "two blocks of 512 bytes";
    const auto state = session.Ask("Memory/snapshot/state", R"({"deviceId":"0","sliceIndex":0,"eventId":3})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(state)) << SnapshotSession::Error(state);
    ASSERT_EQ(state["body"]["segments"].Size(), 1u);
    EXPECT_EQ(std::string(state["body"]["segments"][0]["address"].GetString()), "0x200000");
    EXPECT_EQ(state["body"]["segments"][0]["blocks"].Size(), 3u);
    const auto blocks = session.Ask("Memory/snapshot/blocks", R"({"deviceId":"0","eventType":"x","sliceIndex":0})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(blocks)) << SnapshotSession::Error(blocks);
    EXPECT_EQ(blocks["body"]["blocks"].Size(), 3u);
    // Asks for the segment that the state request returned, at the same event, so the block count
    // has to be the same 3.
    const auto detail = session.Ask(
        "Memory/snapshot/detail",
        R"({"deviceId":"0","type":"segment","id":0,"sliceIndex":0,"eventId":3,"segmentAddress":"0x200000","stream":0})",
        pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(detail)) << SnapshotSession::Error(detail);
    EXPECT_EQ(detail["body"]["Block Count"].GetInt(), 3);
    const auto event = session.Ask("Memory/snapshot/detail", R"({"deviceId":"1","type":"event","id":4})", pickle);
    ASSERT_TRUE(SnapshotSession::Succeeded(event)) << SnapshotSession::Error(event);
    EXPECT_EQ(event["body"]["ID"].GetInt(), 4);

    // Slice files cut or gone after the import: one clear answer each, and the server serves.
    fs::resize_file(artifacts + "/device_1/slice_0.db", fs::file_size(artifacts + "/device_1/slice_0.db") / 3);
    fs::remove(artifacts + "/device_0/slice_1.db");
    // The first two requests go to the cut file of device 1, the last two to the deleted slice 1
    // of device 0. What is required is an answer that is an object and does not call the command
    // unsupported.
    for (const auto& [command, params] : std::vector<std::pair<std::string, std::string>>{
             {"Memory/snapshot/events", R"({"deviceId":"1","currentPage":1,"pageSize":10})"},
             {"Memory/snapshot/state", R"({"deviceId":"1","eventId":2})"},
             {"Memory/snapshot/blocks", R"({"deviceId":"0","eventType":"x","sliceIndex":1})"},
             {"Memory/snapshot/detail", R"({"deviceId":"0","type":"block","id":5,"sliceIndex":1})"}}) {
        const auto answer = session.Ask(command, params, pickle);
        ASSERT_TRUE(answer.IsObject()) << command;
        EXPECT_EQ(SnapshotSession::Error(answer).find("not supported"), std::string::npos) << command;
    }
    EXPECT_TRUE(session.backend.HeartCheck());

    // The same file again: complete artifacts, no script (slices rewritten first).
    fs::remove(Record("run.pickle"));
    SendImport(pickle, "snap1b");
    // Waiting for the true end keeps late messages of this conversion out of the next wait, and
    // leaves complete artifacts for the import after it.
    ASSERT_FALSE(UntilConversionEnded(3).empty()) << "the damaged artifacts are converted again";
    // Removed once the conversion has ended, so a record found after the next import could only
    // come from a new run.
    fs::remove(Record("run.pickle"));
    sliceReadyCount = 0;
    SendImport(pickle, "snap2");
    // The completed message names the first slice itself, so only two of the three slices arrive
    // as reports of their own.
    const auto again = Until("parse/memSnapshotSliceReady", [this](const rapidjson::Value&) {
        return ++sliceReadyCount == 2;
    });
    EXPECT_EQ(Progress(again), std::vector<int>{100});
    const auto completed = Named(again, "parse/leaksMemoryCompleted");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(Complete(completed.front()->json));
    EXPECT_EQ(Keys(completed.front()->json["body"]["deviceIds"]), (std::set<std::string>{"0"}));
    EXPECT_TRUE(session.backend.HeartCheck());
    EXPECT_FALSE(fs::exists(Record("run.pickle"))) << "the stand-in did not run";

    // One byte changed: converted again.
    {
        std::ofstream(pickle, std::ios::app) << " ";
    }
    std::ofstream(Gate()) << "go";
    SendImport(pickle, "snap3");
    const auto changed = Until("parse/leaksMemoryCompleted", Complete);
    // The record was removed before the previous import, which did not write one, so its presence
    // now proves that the script ran for the changed file.
    EXPECT_TRUE(fs::exists(Record("run.pickle")));
    EXPECT_NE(session.backend.Server().ReadLog().find(
                  "[Snapshot] Snapshot cache hash changed or is unavailable. The file needs to re-parse."),
              std::string::npos);
    for (const auto& message : changed) {
        EXPECT_EQ(message.text.find("not supported"), std::string::npos) << message.text;
    }
}

TEST_F(SnapshotImportEndToEnd, FailuresEndInOneParseFail)
{
    int n = 0;
    for (const char* failure :
         {"failure_line", "exit3", "no_success", "manifest_not_json", "manifest_dotdot", "slice_not_db"}) {
        const std::string name = "fail" + std::to_string(++n) + ".pkl";
        const std::string pickle =
            WritePickle(name, R"({"0":[3,3]})", std::string(R"(,"failure":")") + failure + "\"");
        // Each failure has its own pickle and project, such as fail1.pkl in project fail1, so no
        // artifacts are carried over from the case before.
        SendImport(pickle, std::string("fail") + std::to_string(n));
        const auto messages = Until("parse/fail");
        ASSERT_FALSE(messages.empty()) << failure;
        const auto& fail = messages.back().json;
        EXPECT_EQ(std::string(fail["moduleName"].GetString()), "timeline") << failure;
        EXPECT_FALSE(fail["result"].GetBool());
        // The rankId field carries the full path of the pickle, which tells the client which
        // import failed.
        EXPECT_EQ(std::string(fail["body"]["rankId"].GetString()), pickle);
        EXPECT_EQ(std::string(fail["body"]["error"].GetString()),
                  "Failed to parse snapshot data. For details, please check " + pickle + ".quorlet/parse.log.")
            << failure;
        EXPECT_EQ(Named(messages, "parse/fail").size(), 1u);
        EXPECT_TRUE(session.backend.HeartCheck()) << failure;
    }
    EXPECT_FALSE(fs::exists(data / "outside_0.db")) << "nothing outside the artifact directory";
}

TEST(SnapshotImportWithoutScript, FailsBeforeTouchingTheArtifacts)
{
    Vorn::Test::TempDir data{"pendrask-snapshot-noscript"};
    // Stands before the session so that the folder exists when the server is given its path and is
    // destroyed after the session.
    DumpScriptFolder empty(false);
    SnapshotSession session({empty.Option()});
    ASSERT_TRUE(session.IsReady());
    const std::string pickle = (data / "run.pickle").string();
    std::ofstream(pickle) << "{}";
    // Leftovers of an earlier conversion. The script has to be looked for before old artifacts are
    // cleared; otherwise a failed import would also destroy the old log.
    fs::create_directories(pickle + ".quorlet");
    std::ofstream(pickle + ".quorlet/parse.log") << "old log\n";
    const std::string params = R"({"projectName":"p","path":[")" + pickle + R"("],"projectAction":1})";
    ASSERT_TRUE(session.backend.Send(Vorn::Test::RequestJson(1, "timeline", "import/action", params)));
    const auto messages = Vorn::Test::ReceiveMessagesUntil(session.backend.Client(), "parse/fail", 1, WAIT);
    ASSERT_FALSE(messages.empty());
    const std::string script = (empty.folder.Path() / "mem_snap_dump/tools/dump2db.py").string();
    EXPECT_EQ(std::string(messages.back().json["body"]["error"].GetString()),
              "Failed to parse snapshot data. The memory snapshot dump script was not found: " + script + ".");
    EXPECT_TRUE(fs::exists(pickle + ".quorlet/parse.log")) << "no stale-file removal";
}

TEST_F(SnapshotImportEndToEnd, BusyImportIsRefusedAndResetStopsTheScript)
{
    const std::string pickle = WritePickle("busy.pickle", R"({"0":[3,3]})", R"(,"gate":")" + Gate() + "\"");
    SendImport(pickle, "busy");
    // The first slice has been reported and the gate holds back the second, so from here the
    // script is known to be running.
    ASSERT_FALSE(Until("parse/leaksMemoryCompleted").empty());
    // A second snapshot into the same project while the script waits: refused, no second script.
    const std::string second = WritePickle("second.pickle", R"({"0":[3]})");
    // Uses the same project name on purpose: naming a new project would reset the open one and not
    // meet a busy parser.
    SendImport(second, "busy");
    const auto refused = Until("import/action");
    ASSERT_FALSE(refused.empty());
    EXPECT_FALSE(refused.back().json["result"].GetBool());
    // The refusal must come without any text. The condition holds only if a message exists and is
    // not empty, and the HasMember tests come first so that no missing member is read.
    EXPECT_FALSE(refused.back().json.HasMember("error") && refused.back().json["error"].HasMember("message") &&
                 std::string(refused.back().json["error"]["message"].GetString()) != "");
    EXPECT_FALSE(fs::exists(Record("second.pickle")));
    std::ofstream(Gate()) << "go";
    const auto done = Until("parse/leaksMemoryCompleted", Complete);
    ASSERT_FALSE(done.empty());
    fs::remove(Gate());

    // "remote/reset" while the stand-in waits on its gate: answered at once, the script ends.
    const std::string third = WritePickle("third.pickle", R"({"0":[3,3]})", R"(,"gate":")" + Gate() + "\"");
    SendImport(third, "third");
    // Makes sure that the script has started and written its first slice before the reset is sent.
    ASSERT_FALSE(Until("parse/leaksMemoryCompleted").empty());
    const auto reset =
        session.backend.SendAndAwait(Vorn::Test::RequestJson(session.backend.NextRequestId(), "timeline",
                                                             "remote/reset", "{}", openProject),
                                     "remote/reset");
    ASSERT_TRUE(reset.IsObject());
    const int pid = std::stoi(ReadText(Record("third.pickle") + ".pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but has not been waited for still counts as existing, so this also requires the server to
    // have collected it.
    EXPECT_NE(::kill(pid, 0), 0) << "the stand-in's process is gone";
    const std::string log = session.backend.Server().ReadLog();
    EXPECT_NE(log.find("[Snapshot] Parser Reset."), std::string::npos);
    EXPECT_TRUE(session.backend.HeartCheck());
    // A new import of the same file converts again and completes.
    std::ofstream(Gate()) << "go";
    // Removing the record of the stopped run lets the last check show that the new import started
    // the script again.
    fs::remove(Record("third.pickle"));
    SendImport(third, "fourth");
    const auto converted = Until("parse/leaksMemoryCompleted", Complete);
    ASSERT_FALSE(converted.empty());
    // Looks through everything received since the reset was answered, so a late failure report
    // from the stopped script would be noticed as well.
    for (const auto& message : converted) {
        EXPECT_NE(message.name, "parse/fail") << message.text;
    }
    EXPECT_TRUE(fs::exists(Record("third.pickle")));
}

}  // namespace
