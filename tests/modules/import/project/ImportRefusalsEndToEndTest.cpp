// Traces the import refuses, imported over the WebSocket as the front end does: each refusal
// keeps its text and names its cause (where a trace is cut short or stops being JSON, an empty
// file, a compressed trace, a folder of several traces), and a trace without the optional
// profiler_metadata.json beside it imports without an error in the log.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

std::string Op(const std::string& name, int ts)
{
    return R"({"name": ")" + name + R"(", "ph": "X", "ts": )" + std::to_string(ts) +
           R"(, "dur": 2, "tid": 1, "pid": "CPU functions", "args": {}})";
}

// A bare array of operators, as PyTorch's profiler writes it, of at least `minBytes`.
std::string PytorchTrace(size_t minBytes)
{
    std::string text = "[";
    for (int i = 0; text.size() < minBytes || i < 3; ++i) {
        text += (i == 0 ? "" : ",\n") + Op("aten::op_" + std::to_string(i), 100 + 3 * i);
    }
    return text + "\n]\n";
}

// The "error" of the first "parse/fail" of an import; "" when none came.
std::string ParseFailure(BackendSession& backend, const std::string& project, const std::string& path)
{
    const auto messages =
        backend.SendUntil("timeline", "import/action", Vorn::Test::ImportParams(project, path, "1"), "parse/fail");
    for (const auto& message : messages) {
        if (message.name == "parse/fail") {
            return message.json["body"]["error"].GetString();
        }
    }
    return "";
}

// The error message of a refused "import/action" reply; "" when it was not refused.
std::string ReplyRefusal(BackendSession& backend, const std::string& project, const std::string& path)
{
    const auto messages =
        backend.SendUntil("timeline", "import/action", Vorn::Test::ImportParams(project, path, "1"), "import/action");
    if (messages.empty() || messages.back().json["result"].GetBool() || !messages.back().json.HasMember("error")) {
        return "";
    }
    return messages.back().json["error"]["message"].GetString();
}

class ImportRefusalsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        return Vorn::Test::WriteFile(dir.Path() / std::to_string(++number) / name, bytes);
    }

    Vorn::Test::TempDir dir{"pendrask-refusals"};
    // Chunks of 4 KiB: a trace of a few KiB is read in several.
    BackendSession backend{{"--traceChunkSize=4096"}};
    int number = 0;
};

TEST_F(ImportRefusalsEndToEnd, ACutOffTraceSaysWhereItIsCut)
{
    const std::string small = PytorchTrace(0);
    const std::string cutSmall = small.substr(0, small.rfind("\"dur\""));
    const std::string path = Write("small.pt.trace.json", cutSmall);
    EXPECT_EQ(ParseFailure(backend, "cut", path),
              "File is not valid json. The file is cut short at byte " + std::to_string(cutSmall.size()) + ".");

    // Read in chunks: cut inside the last event, after its "ph" or before it.
    const std::string large = PytorchTrace(10000);
    const std::string afterPh = large.substr(0, large.rfind("\"dur\""));
    const std::string first = Write("chunks.pt.trace.json", afterPh);
    EXPECT_EQ(ParseFailure(backend, "cut-chunks", first),
              "Failed to split file: " + first + ". The file is cut short at byte " + std::to_string(afterPh.size()) +
                  ": its last event does not end.");
    const std::string beforePh = large.substr(0, large.rfind("\"ph\""));
    const std::string second = Write("chunks.pt.trace.json", beforePh);
    EXPECT_EQ(ParseFailure(backend, "cut-name", second),
              "Failed to split file: " + second + ". The file is cut short at byte " +
                  std::to_string(beforePh.size()) + ": its events array does not end.");
}

TEST_F(ImportRefusalsEndToEnd, TextThatIsNoJsonIsNamedByItsByte)
{
    const std::string text = "[" + Op("aten::mm", 1) + ",\n" + R"({"name" "aten::add", "ph": "X"})" + "]";
    const std::string path = Write("broken.pt.trace.json", text);
    EXPECT_EQ(ParseFailure(backend, "broken", path),
              "File is not valid json. Not JSON at byte " + std::to_string(text.find(R"("aten::add", "ph")")) +
                  ": Missing a colon after a name of object member.");
}

TEST_F(ImportRefusalsEndToEnd, AnEmptyFileSaysItIsEmpty)
{
    const std::string path = Write("empty.pt.trace.json", "");
    EXPECT_EQ(ParseFailure(backend, "empty", path), "Failed to split file: " + path + ". The file is empty.");
}

TEST_F(ImportRefusalsEndToEnd, CompressedTracesAreNamedAndMustBeUnpacked)
{
    // What gzip writes first: its magic, the method, flags, a time.
    const std::string gzipBytes = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\xcb\x48\xcd";
    const std::string hidden = Write("step.pt.trace.json", gzipBytes);
    EXPECT_EQ(ParseFailure(backend, "hidden", hidden),
              hidden + " is gzip-compressed: compressed traces are not read and must be unpacked first.");

    const std::string packed = Write("host_1.1712.pt.trace.json.gz", gzipBytes);
    EXPECT_EQ(ReplyRefusal(backend, "packed", packed),
              "Cannot import " + packed + ": compressed traces are not read and must be unpacked first (gunzip it).");
    const auto folder = std::filesystem::path(packed).parent_path();
    EXPECT_EQ(ReplyRefusal(backend, "packed-folder", folder.string()),
              "Cannot import " + packed + ": compressed traces are not read and must be unpacked first (gunzip it).");
}

TEST_F(ImportRefusalsEndToEnd, AFolderOfTwoTracesSaysOnlyOneIsImported)
{
    // What tensorboard_trace_handler leaves after two repeats.
    const auto folder = dir.Path() / "repeat2";
    Vorn::Test::WriteFile(folder / "host_7.1000.pt.trace.json", PytorchTrace(0));
    Vorn::Test::WriteFile(folder / "host_7.2000.pt.trace.json", PytorchTrace(0));
    EXPECT_EQ(ReplyRefusal(backend, "repeat", folder.string()),
              "Importing multiple PyTorch trace JSON files is not supported: " + folder.string() +
                  " holds host_7.1000.pt.trace.json and host_7.2000.pt.trace.json. Import one of them on its own.");
}

TEST_F(ImportRefusalsEndToEnd, AMissingMetadataFileIsNoError)
{
    const std::string path = Write("plain.pt.trace.json", PytorchTrace(0));
    const auto messages = backend.Import("plain", path);
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    EXPECT_EQ(BackendSession::Cards(messages).size(), 1U);
    for (const std::string& line : backend.ErrorLines()) {
        EXPECT_EQ(line.find("profiler_metadata.json"), std::string::npos) << line;
    }
}

}  // namespace

namespace {

// A trace of a CPU-only run has no kernels: the views of kernels and of the device's overall
// time answer with nothing to show, as every other view of such a trace does.
TEST(CpuOnlyViewsEndToEnd, ViewsOfKernelsAnswerEmpty)
{
    const Vorn::Test::TempDir dir("pendrask-cpu-only");
    const std::string path = Vorn::Test::WriteFile(dir.Path() / "host_3.5.pt.trace.json", PytorchTrace(0));
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
    const auto messages = backend.Import("cpu", path);
    const NamedMessage* success = nullptr;
    for (const auto& message : messages) {
        success = message.name == "parse/success" ? &message : success;
    }
    ASSERT_NE(success, nullptr) << backend.Server().ReadLog();
    const std::string rank = success->json["body"]["unit"]["metadata"]["cardId"].GetString();
    const std::string db = success->json["body"]["dbPath"].GetString();
    const std::string page = R"("rankId":")" + rank + R"(","current":1,"pageSize":10)";

    // Asked by the rank, as the pages ask, and by the database the import names.
    for (const std::string& id : {rank, db}) {
        SCOPED_TRACE(id);
        const auto overall = backend.Ask("systemView/overall", "{" + page + "}", id);
        ASSERT_TRUE(overall.IsObject());
        EXPECT_TRUE(overall["result"].GetBool()) << BackendSession::Text(overall);
        EXPECT_EQ(overall["body"]["count"].GetUint64(), 0U) << BackendSession::Text(overall);

        const auto kernels = backend.Ask("kernel/total/list", "{" + page + R"(,"startTime":0,"endTime":0})", id);
        ASSERT_TRUE(kernels.IsObject());
        EXPECT_TRUE(kernels["result"].GetBool()) << BackendSession::Text(kernels);
        EXPECT_EQ(kernels["body"]["count"].GetUint64(), 0U) << BackendSession::Text(kernels);

        const auto compute = backend.AskModule("summary", "summary/queryComputeDetail",
                                               R"({"rankId":")" + rank + R"(","dbPath":")" + db +
                                                   R"(","timeFlag":"compute","currentPage":1,"pageSize":10})",
                                               id);
        // No kernel file, so no operator database: the detail page says so, as for any rank
        // imported without kernels.
        ASSERT_TRUE(compute.IsObject());
        EXPECT_FALSE(compute["result"].GetBool()) << BackendSession::Text(compute);
        EXPECT_EQ(compute["error"]["code"].GetInt(), 3105) << BackendSession::Text(compute);
    }
    // A rank that was never imported still fails.
    const auto unknown = backend.Ask("systemView/overall", "{" + page + "}", "/no/such/rank");
    ASSERT_TRUE(unknown.IsObject());
    EXPECT_FALSE(unknown["result"].GetBool());
}

}  // namespace
