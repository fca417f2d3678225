// A JSON rank whose files were written again (the job profiled again) and imported anew, in a
// fresh backend or in the one that showed the first files, into the open project with no
// reset: every view answers what a backend that never saw the first files answers, rows and
// all. Files rewritten with other row counts, and files of the same size whose only trace on
// disk is a later modification time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/MemoryViewSession.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// What one profiling run of the rank wrote. Names of one length keep the files' sizes when
// only the name changes.
struct RankRun {
    int slices = 0;
    int kernels = 0;
    int memoryOperators = 0;
    std::string name;  // 5 letters
};

// The second runs are both "omega", so a leftover "alpha" row shows up by name. RECOUNTED also
// changes every count, both up (20 to 50 slices) and down (286 to 193 kernels, 12 to 7 memory
// operators).
const RankRun FIRST{20, 286, 12, "alpha"};
const RankRun RECOUNTED{50, 193, 7, "omega"};
const RankRun SAME_SIZE{20, 286, 12, "omega"};

// RANK_FOLDER imports the folder with the trace and three CSV files; TRACE_FILE writes and imports
// the trace alone.
enum class Layout { RANK_FOLDER, TRACE_FILE };
enum class Backend { FRESH, SAME };

// Slice i of the main lane starts at 10 + 20 * i and lasts 5, so slices never overlap: of 50, the
// last runs from 990 to 995. Text length depends only on the counts and the length of the name.
std::string TraceText(const RankRun& run)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main");
    for (int i = 0; i < run.slices; ++i) {
        trace.Slice(1, 2, run.name + "_" + std::to_string(i % 10), 10 + 20 * i, 5);
    }
    // This slice is outside `run.slices`: the lane view asks for process 1, thread 2 only, and
    // "Conv" does not match the search for "alpha".
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 20, 5);
    return trace.Text();
}

// Names repeat with i % 7, which gives the statistic by type groups of several rows: 286 kernels
// put 41 rows under each of suffixes 0 to 5 and 40 under suffix 6. Shapes such as "1,3" are quoted
// because they hold a comma.
std::string KernelCsv(const RankRun& run)
{
    std::string text = std::string(Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS) + "\n";
    for (int i = 0; i < run.kernels; ++i) {
        text += "0,1," + std::to_string(1000 + i) + "," + run.name + "_" + std::to_string(i % 7) +
                ",Conv2D,static,AI_CORE," + std::to_string(2000 + 10 * i) + ".000," + std::to_string(1 + i % 5) +
                ",0,8,\"1,3\",FLOAT,NCHW,\"1,8\",FLOAT,NCHW,1.5,0.5\n";
    }
    return text;
}

// Starting the numbers at 10 and 20 keeps them at two digits for the counts used here; 12 rows are
// named from alpha10 to alpha21.
std::string MemoryOperatorCsv(const RankRun& run)
{
    std::string text = std::string(Vorn::Test::MEMORY_OPERATOR_HEADER) + "\n";
    for (int i = 0; i < run.memoryOperators; ++i) {
        text += run.name + std::to_string(10 + i) + ",5," + std::to_string(20 + i) +
                ",30,,1,1,1,2,0.5,1,2,0.5,s1,NPU:0\n";
    }
    return text;
}

// The rank's files; the paths written.
std::vector<fs::path> WriteRun(const fs::path& folder, Layout layout, const RankRun& run)
{
    std::vector<fs::path> files{folder / "trace_view.json"};
    Vorn::Test::WriteFile(files.back(), TraceText(run));
    if (layout == Layout::TRACE_FILE) {
        return files;
    }
    // The map is walked in key order, so two writes of one layout return the same paths in the
    // same order. The memory record does not depend on the run: its bytes stay the same and only
    // its time moves.
    const std::map<std::string, std::string> csvs{
        {"kernel_details.csv", KernelCsv(run)},
        {"operator_memory.csv", MemoryOperatorCsv(run)},
        {"memory_record.csv", std::string(Vorn::Test::MEMORY_RECORD_CSV_HEADER) + "\nZEVK+QORM,10,1,2,0.5,s1,NPU:0\n"},
    };
    for (const auto& [name, text] : csvs) {
        files.push_back(folder / name);
        Vorn::Test::WriteFile(files.back(), text);
    }
    return files;
}

struct Case {
    const char* what;
    Layout layout;
    RankRun second;
    Backend backend;
};

class RewrittenRankEndToEnd : public ::testing::Test {
protected:
    // Every run of every case is written to this one path. The answers of different backends can
    // therefore be compared word for word, with no paths to replace in them.
    fs::path Folder() const { return data.Path() / "job" / "rank0"; }
    fs::path ImportPath(Layout layout) const
    {
        return layout == Layout::TRACE_FILE ? Folder() / "trace_view.json" : Folder();
    }
    fs::path Db(Layout layout) const
    {
        // The database lies beside the imported files, and for a single trace its name starts with
        // the trace's stem. FreshViews deletes by this path, so it has to match what the import
        // writes.
        return Folder() / (layout == Layout::TRACE_FILE ? "trace_view_morvenic_data.db" : "morvenic_data.db");
    }

    // The body of each view of the rank after an import of `layout` into the project "job";
    // "failed: <error>" for a view that failed.
    std::map<std::string, std::string> ImportAndAsk(BackendSession& backend, Layout layout)
    {
        const auto messages = backend.Import("job", ImportPath(layout));
        const auto cards = BackendSession::Cards(messages);
        EXPECT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
        // A function that returns a value cannot use ASSERT, so a wrong number of cards gives an
        // empty map. ExpectRowsOf stops on that map, and the final comparison reports each view as
        // "missing".
        if (cards.size() != 1) {
            return {};
        }
        const std::string card = cards.front();
        const std::string db = Db(layout).string();
        struct Request {
            std::string moduleName;
            std::string command;
            std::string params;
        };
        // ExpectRowsOf looks the views up by these keys. The search is for "alpha" whatever the
        // run, so after a rewrite to "omega" a single hit means rows of the first files survived.
        std::map<std::string, Request> requests{
            {"lane",
             {"timeline", "unit/threadTraces",
              R"({"cardId":")" + card + R"(","processId":"1","threadId":"2","metaType":"TEXT","startTime":0,)"
              R"("endTime":1100000,"timePerPx":1})"}},
            {"search",
             {"timeline", "search/count",
              R"({"rankId":")" + card + R"(","dbPath":")" + db +
                  R"(","searchContent":"alpha","isMatchCase":false,"isMatchExact":false})"}},
            {"lane statistics",
             {"timeline", "unit/threads",
              R"({"rankId":")" + card + R"(","startTime":0,"endTime":1100000,)"
              R"("metadataList":[{"pid":"1","tid":"2","metaType":"TEXT"}]})"}},
        };
        if (layout == Layout::RANK_FOLDER) {
            // An open JSON object, ending in a comma, that both operator requests complete. These
            // requests name the rank by a prefixed database path with "__0" at its end, the memory
            // requests by the plain path.
            const std::string rank = R"({"rankId":"[DRAVIK])" + db + R"(__0","topK":-1,"current":1,)";
            // A page of 500 holds all 286 kernels, so comparing the bodies compares every row and
            // not just the first page.
            requests["kernels"] = {"operator", "operator/details", rank + R"("group":"Operator","pageSize":500})"};
            requests["kernel statistic"] = {"operator", "operator/statistic",
                                            rank + R"("group":"Operator Type","pageSize":50})"};
            requests["memory operators"] = {"memory", "Memory/view/operator",
                                            R"({"rankId":")" + db + R"(","type":"Overall","currentPage":1,)"
                                            R"("pageSize":100})"};
            requests["memory usage"] = {"memory", "Memory/view/memoryUsage",
                                        R"({"rankId":")" + db + R"(","type":"Overall"})"};
        }
        std::map<std::string, std::string> answers;
        for (const auto& [view, request] : requests) {
            const auto answer = backend.AskModule(request.moduleName, request.command, request.params);
            // A failure becomes text like any other answer. Two backends failing alike would
            // compare equal, which is why ExpectRowsOf rejects the "failed: " prefix on its own.
            const bool ok = answer.IsObject() && answer["result"].GetBool();
            answers[view] = ok ? BackendSession::Text(answer["body"])
                               : "failed: " + (answer.IsObject() && answer.HasMember("error")
                                                   ? BackendSession::Text(answer["error"])
                                                   : std::string("no answer"));
        }
        return answers;
    }

    // The rows each view shows of a run, read from its answers.
    static void ExpectRowsOf(const RankRun& run, const std::map<std::string, std::string>& views)
    {
        // ASSERT leaves only this helper; the calling test records the failure and goes on.
        ASSERT_FALSE(views.empty());
        for (const auto& [view, answer] : views) {
            // With position 0, rfind tests only the start of the text: it returns 0 for a failed
            // view and npos for any other.
            EXPECT_NE(answer.rfind("failed: ", 0), 0u) << view << ": " << answer;
        }
        const auto parsed = [&views](const std::string& view) {
            rapidjson::Document document;
            document.Parse(views.at(view).c_str());
            return document;
        };
        const auto lane = parsed("lane");
        ASSERT_TRUE(lane.IsObject()) << views.at("lane");
        size_t slices = 0;
        // The lane's data is an array of depths, each an array of slices, so the slices are summed
        // over the depths.
        for (const auto& depth : lane["data"].GetArray()) {
            slices += depth.Size();
        }
        EXPECT_EQ(slices, static_cast<size_t>(run.slices)) << views.at("lane");
        const auto search = parsed("search");
        ASSERT_TRUE(search.IsObject() && search.HasMember("totalCount")) << views.at("search");
        EXPECT_EQ(search["totalCount"].GetInt64(), run.name == "alpha" ? run.slices : 0) << views.at("search");
        // A trace imported alone has no kernel or memory views, so its checks end here.
        if (views.count("kernels") == 0) {
            return;
        }
        const auto kernels = parsed("kernels");
        ASSERT_TRUE(kernels.IsObject() && kernels.HasMember("total") && kernels["data"].Size() > 0)
            << views.at("kernels");
        EXPECT_EQ(kernels["total"].GetInt64(), run.kernels);
        // Any row would do, as each kernel name starts with the run's five letters: "omega_3"
        // gives "omega".
        EXPECT_EQ(std::string(kernels["data"][0]["compare"]["name"].GetString()).substr(0, 5), run.name);
        const auto memory = parsed("memory operators");
        ASSERT_TRUE(memory.IsObject() && memory.HasMember("totalNum")) << views.at("memory operators");
        EXPECT_EQ(memory["totalNum"].GetInt64(), run.memoryOperators);
    }

    // The views of the run's files as a backend that never saw other files shows them.
    std::map<std::string, std::string> FreshViews(Layout layout, const RankRun& run)
    {
        WriteRun(Folder(), layout, run);
        BackendSession backend;
        EXPECT_TRUE(backend.IsReady());
        auto views = ImportAndAsk(backend, layout);
        // Without this, the backend that imports the first files next would find a database of the
        // second run. The "-wal" and "-shm" files are SQLite's side files; fs::remove merely
        // returns false where one does not exist.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(Db(layout).string() + suffix);
        }
        return views;
    }

    Vorn::Test::TempDir data{"pendrask-rewritten-rank"};
};

// Each case takes its expected answers from the second run alone, then imports FIRST at the same
// path, rewrites the files as the second run and imports again. The database made from FIRST stays
// on disk before that last import, so a fresh backend meets it too.
TEST_F(RewrittenRankEndToEnd, EveryViewAnswersTheFilesAsTheyAreNow)
{
    const std::vector<Case> cases = {
        {"rank recounted, fresh backend", Layout::RANK_FOLDER, RECOUNTED, Backend::FRESH},
        {"rank recounted, same backend", Layout::RANK_FOLDER, RECOUNTED, Backend::SAME},
        {"rank of the same size, fresh backend", Layout::RANK_FOLDER, SAME_SIZE, Backend::FRESH},
        {"rank of the same size, same backend", Layout::RANK_FOLDER, SAME_SIZE, Backend::SAME},
        {"trace file replaced, same backend", Layout::TRACE_FILE, RECOUNTED, Backend::SAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Folder());
        const auto expected = FreshViews(c.layout, c.second);
        // Checks the expected answers against the run's own counts first, so that the comparison
        // at the end cannot pass on two equally wrong or empty results.
        ExpectRowsOf(c.second, expected);

        const std::vector<fs::path> files = WriteRun(Folder(), c.layout, FIRST);
        auto first = std::make_unique<BackendSession>();
        ASSERT_TRUE(first->IsReady());
        // Shows that the first rows really were imported and visible; otherwise there would be
        // nothing stale for the second import to replace.
        ExpectRowsOf(FIRST, ImportAndAsk(*first, c.layout));

        std::vector<fs::file_time_type> written;
        std::vector<uintmax_t> sizes;
        for (const fs::path& file : files) {
            written.push_back(fs::last_write_time(file));
            sizes.push_back(fs::file_size(file));
        }
        WriteRun(Folder(), c.layout, c.second);
        // Equal counts and names of one length mean equal file sizes, so the modification time is
        // then the only outward sign of the rewrite.
        const bool sameSize = c.second.slices == FIRST.slices && c.second.kernels == FIRST.kernels &&
                              c.second.memoryOperators == FIRST.memoryOperators;
        for (size_t i = 0; i < files.size(); ++i) {
            // A later time for certain, whatever the file system's clock step.
            fs::last_write_time(files[i], written[i] + std::chrono::seconds(5));
            // Guards the premise of the same-size cases: if a generator changed a file's length,
            // the size would give the rewrite away.
            if (sameSize) {
                EXPECT_EQ(fs::file_size(files[i]), sizes[i]) << files[i];
            }
        }
        if (c.backend == Backend::FRESH) {
            // The new session is started before the assignment ends the old one, so for a moment
            // both backends run.
            first = std::make_unique<BackendSession>();
            ASSERT_TRUE(first->IsReady());
        }
        const auto shown = ImportAndAsk(*first, c.layout);
        for (const auto& [view, answer] : expected) {
            EXPECT_EQ(shown.count(view) != 0 ? shown.at(view) : "missing", answer) << view;
        }
    }
}

}  // namespace
