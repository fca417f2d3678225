// The one-file imports whose data belongs to other modules: detection of their names, their
// records, the operator-binary reply, and the replies and held-back events of the leak,
// snapshot and Triton imports when the project records cannot be stored.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "framework/FileUtil.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ModuleProjectParsers.h"
#include "modules/import/project/ProjectParsers.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/snapshot/SnapshotParser.h"
#include "modules/source/SourceFileParser.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/LodrinMessages.h"
#include "protocol/ParseEvents.h"
#include "tests/modules/import/project/ImportEventJson.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;

namespace {

// A first block header: content length, type, padding, then the two marks.
std::string BlockHeader(uint64_t length, uint8_t type, uint8_t padding, uint8_t reserve0 = 0x5A,
                        uint8_t reserve1 = 0x5A)
{
    std::string header;
    // The length goes out low byte first, so a length of 4 becomes 04 followed by seven zero
    // bytes. With the type, the padding and the two marks, a header is 12 bytes long.
    for (int i = 0; i < 8; ++i) {
        header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    header.push_back(static_cast<char>(type));
    header.push_back(static_cast<char>(padding));
    header.push_back(static_cast<char>(reserve0));
    header.push_back(static_cast<char>(reserve1));
    return header;
}

// A header followed by its content, filled with 'x', which is not JSON. The second mark stays at
// 0x5A, while `reserve0` can be replaced, so that a test can put a value of its own in that byte.
std::string Block(uint64_t length, uint8_t type, uint8_t padding = 0, uint8_t reserve0 = 0x5A)
{
    // A source block is followed by 4096 bytes more than its header declares; for the other types
    // the declared length is the whole content.
    const uint64_t payload = type == Source::SOURCE_CODE ? length + 4096 : length;
    return BlockHeader(length, type, padding, reserve0) + std::string(payload, 'x');
}

TEST(ModuleProjectDetection, NamesAndPathsOfTheFourKinds)
{
    Vorn::Test::TempDir dir("pendrask-module-kinds");
    // Creates a real folder and returns its path. The literal paths below are never created by the
    // test, so for them the name alone has to decide the kind.
    const auto folderOf = [&dir](const std::string& name) { return Vorn::Test::MakeFolder(dir.Path() / name); };
    struct Case {
        std::string path;
        int32_t kind;
    };
    // Each kind has near misses beside its matches. A leak name must begin the file name, is
    // case-sensitive and needs a number after the last underscore, while the pickle extensions
    // ignore case but must end the name. The Triton name counts anywhere in the path, even inside
    // a folder's name. A folder can still be a .bin project, but not a leak or snapshot one.
    const std::vector<Case> cases = {
        {"/data/leaks_dump_12.db", PROJECT_TYPE_LODRIN},
        {"/data/lodrin_dump_0.db", PROJECT_TYPE_LODRIN},
        {"/data/LEAKS_DUMP_1.db", PROJECT_TYPE_NOT_RECOGNISED},
        {"/data/leaks_dump_.db", PROJECT_TYPE_NOT_RECOGNISED},
        {"/data/my_leaks_dump_1.db", PROJECT_TYPE_NOT_RECOGNISED},
        {"/data/model.PICKLE", PROJECT_TYPE_MEM_SNAPSHOT},
        {"/data/a.Pkl", PROJECT_TYPE_MEM_SNAPSHOT},
        {"/data/x.pickles", PROJECT_TYPE_NOT_RECOGNISED},
        {"/data/x.pkl.gz", PROJECT_TYPE_NOT_RECOGNISED},
        {"/prof/memory_info.json", PROJECT_TYPE_TRITON},
        {"/prof/memory_info.json.bak", PROJECT_TYPE_TRITON},
        {"/memory_info.json_old/a.txt", PROJECT_TYPE_TRITON},
        {"/prof/leaks_dump_3.bin", PROJECT_TYPE_BIN},
        {folderOf("run.bin"), PROJECT_TYPE_BIN},
        {folderOf("leaks_dump_4.db"), PROJECT_TYPE_NOT_RECOGNISED},
        {folderOf("run.pickle"), PROJECT_TYPE_NOT_RECOGNISED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectProjectType(c.path).kind, c.kind) << c.path;
    }

    // Unlike the pickle extensions, the Triton name is case-sensitive.
    EXPECT_NE(DetectProjectType("/prof/Memory_Info.json").kind, PROJECT_TYPE_TRITON);
    // Detection tests every path, folders too: a folder is no Triton profile and no error.
    Vorn::Test::LogCapture log;
    // The same capture serves both checks, so the order matters: detection must leave the log
    // without the line before GetParseFiles, which writes it, is called.
    const auto tritonFolder = folderOf("memory_info.json");
    EXPECT_EQ(DetectProjectType(tritonFolder).kind, PROJECT_TYPE_NOT_RECOGNISED);
    EXPECT_FALSE(log.Contains("Import file is a folder, please select a file."));
    std::string error;
    EXPECT_TRUE(ProjectParserTriton().GetParseFiles(tritonFolder, error).empty());
    EXPECT_TRUE(log.Contains("Import file is a folder, please select a file."));
}

// Leak and snapshot parsers take one file and refuse a folder with a text of their own, even when
// the folder's name fits the kind. The binary parser accepts the same folder.
TEST(ModuleProjectDetection, FoldersAreRefusedAsLeakAndSnapshotParseFiles)
{
    Vorn::Test::TempDir dir("pendrask-module-files");
    const auto folder = Vorn::Test::MakeFolder(dir.Path() / "leaks_dump_1.db");
    struct Case {
        std::shared_ptr<ProjectParserBase> parser;
        std::string folderError;
    };
    const std::vector<Case> cases = {
        {GetProjectParser(PROJECT_TYPE_LODRIN), "Supports import only from a single-file lodrin database."},
        {GetProjectParser(PROJECT_TYPE_MEM_SNAPSHOT), "Supports import only from a single-file snapshot pickle."},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(c.parser->GetParseFiles(folder, error).empty());
        EXPECT_EQ(error, c.folderError);
        // The folder call has just filled the text, so it is cleared to show that the next call
        // adds none. A path that does not exist is handed back as it is: a missing file is not
        // refused at this step.
        error.clear();
        EXPECT_EQ(c.parser->GetParseFiles("/missing/x.db", error), std::vector<std::string>{"/missing/x.db"});
        EXPECT_EQ(error, "");
    }
    std::string error;
    EXPECT_EQ(GetProjectParser(PROJECT_TYPE_BIN)->GetParseFiles(folder, error), std::vector<std::string>{folder});
    // The number each parser reports for its kind. The path plays no part in it here, as "/any"
    // matches none of the names.
    const std::vector<std::pair<ProjectTypeEnum, int64_t>> codes = {
        {PROJECT_TYPE_BIN, 1}, {PROJECT_TYPE_LODRIN, 10}, {PROJECT_TYPE_MEM_SNAPSHOT, 11}, {PROJECT_TYPE_TRITON, 12}};
    for (const auto& [kind, code] : codes) {
        EXPECT_EQ(GetProjectParser(kind)->GetProjectType("/any"), code) << kind;
    }
}

// Each maker builds the same small tree: the project holds one root of type 0, which holds one
// file node. The kinds differ in the file's type, `fileId` and `rankId`. For a binary, `fileId` is
// the database beside it, so "/ops/add.bin" gives "/ops/add_morvenic_data.db", and the maker
// leaves `rankId` empty.
TEST(ModuleProjectRecords, OneFileBelowTheProjectRoot)
{
    struct Case {
        int32_t kind;
        std::string path;
        int64_t type;
        std::string fileId;
        std::string rankId;
    };
    const std::vector<Case> cases = {
        {PROJECT_TYPE_LODRIN, "/data/leaks_dump_1.db", 3, "/data/leaks_dump_1.db", "/data/leaks_dump_1.db"},
        {PROJECT_TYPE_MEM_SNAPSHOT, "/data/m.pkl", 3, "/data/m.pkl", "/data/m.pkl"},
        {PROJECT_TYPE_TRITON, "/prof/memory_info.json", 3, "", "/prof/memory_info.json"},
        {PROJECT_TYPE_BIN, "/ops/add.bin", 4, "/ops/add_morvenic_data.db", ""},
    };
    for (const auto& c : cases) {
        Global::ProjectExplorerInfo project;
        project.fileName = c.path;
        const auto maker = ParseFileInfoMakerRegistry::Instance().Find(c.kind);
        ASSERT_TRUE(maker) << c.kind;
        // The maker returns nothing that is used here; it fills the project passed to it.
        maker(project, {c.path});
        ASSERT_EQ(project.children.size(), 1u) << c.kind;
        const auto& root = project.children.front();
        EXPECT_EQ(root->type, 0);
        EXPECT_EQ(root->subId, c.path);
        ASSERT_EQ(root->children.size(), 1u) << c.kind;
        const auto& file = root->children.front();
        EXPECT_EQ(file->type, c.type) << c.kind;
        EXPECT_EQ(file->parseFilePath, c.path);
        EXPECT_EQ(file->subId, c.path);
        EXPECT_EQ(file->fileDir, FileUtil::GetFileName(c.path));
        EXPECT_EQ(file->fileId, c.fileId) << c.kind;
        EXPECT_EQ(file->rankId, c.rankId) << c.kind;
        EXPECT_EQ(file->projectType, 0);
        ASSERT_EQ(project.dataFiles.size(), 1u);
        // Both sides are pointers, so this asks for the very node of the tree in `dataFiles`, not
        // an equal copy: a later change to one is seen through the other.
        EXPECT_EQ(project.dataFiles.front(), file);
    }
}

// In-process imports: the test holds the import-responded flag like the import handler does,
// and the system database is not open here, so storing the project's records fails.
class ModuleImportTest : public ::testing::Test {
protected:
    // The managers are singletons that outlive a test, so their state is cleared here. With the
    // responded flag down, events of an import are held back until Respond(). Tests that loop over
    // cases call this again for each one, and clear the session's events themselves because this
    // does not.
    void SetUp() override
    {
        ParseStatusManager::Instance().Reset();
        ParseStatusManager::Instance().ClearImportResponded();
        Timeline::TrackInfoManager::Instance().Clear();
        request.params.path = {path};
        // Replies are expected to carry this id back as their `requestId`.
        request.id = 5;
    }
    // Runs even when an ASSERT ends a test early, so held work is released and finished before the
    // session and the folder of the fixture go away.
    void TearDown() override { Respond(); }

    // Gives the reply-sent signal and waits for what it released.
    void Respond()
    {
        // The flag has to come before the waits, because they wait for work that it lets go.
        ParseStatusManager::Instance().SetImportResponded();
        Timeline::ParserThreadPools::GetSingleThreadPool().GetPool()->WaitForAllTasks();
        MemSnapshot::SnapshotParser::Instance().WaitForTasks();
        Source::SourceFileParser::Instance().WaitForTasks();
    }
    // The project list as an import would hand it to a parser: one entry, its records already
    // filled by the maker of its kind. The result of Find is called unchecked, so the kind must
    // have a registered maker.
    std::vector<Global::ProjectExplorerInfo> Project(ProjectTypeEnum kind, const std::string& file)
    {
        Global::ProjectExplorerInfo project;
        project.projectName = "p";
        project.fileName = file;
        ParseFileInfoMakerRegistry::Instance().Find(kind)(project, {file});
        return {project};
    }
    // The error texts of the parse failures sent so far, in sending order; events of other types
    // are skipped. Call it after Respond(), since failures held for the reply are not among the
    // events before that.
    std::vector<std::string> FailTexts()
    {
        std::vector<std::string> texts;
        for (const auto& event : scope.session->events) {
            if (const auto* fail = dynamic_cast<const Protocol::ParseFailEvent*>(event.get())) {
                texts.push_back(fail->error);
            }
        }
        return texts;
    }

    Vorn::Test::SessionScope scope;
    Vorn::Test::TempDir dir{"pendrask-module-import"};
    // Built from `dir`, so it must stay declared below it: members are initialised in the order of
    // their declaration.
    std::string path = (dir.Path() / "op.bin").string();
    Protocol::ImportActionRequest request;
    Protocol::ImportActionResponse response;
};

TEST_F(ModuleImportTest, LeakSnapshotAndTritonRepliesFailWhenTheRecordsCannotBeStored)
{
    struct Case {
        ProjectTypeEnum kind;
        std::string file;
        std::vector<std::string> failTexts;
    };
    // All three are refused in the reply, but only Triton also sends a failure event afterwards.
    // For the leak and snapshot kinds the reply is the only word of it.
    const std::vector<Case> cases = {
        {PROJECT_TYPE_LODRIN, "/d/leaks_dump_1.db", {}},
        {PROJECT_TYPE_MEM_SNAPSHOT, "/d/m.pkl", {}},
        {PROJECT_TYPE_TRITON, "/d/memory_info.json", {"Failed to update project in parsing"}},
    };
    for (const auto& c : cases) {
        SetUp();
        scope.session->events.clear();
        Vorn::Test::LogCapture log;
        Protocol::ImportActionResponse reply;
        auto projects = Project(c.kind, c.file);
        GetProjectParser(c.kind)->Parser(projects, request, reply);
        // The qualified name is needed because the reply has its own `result`, the list of
        // imported cards, which hides the success flag of the base class.
        EXPECT_FALSE(reply.Response::result) << c.file;
        EXPECT_TRUE(reply.reset);
        EXPECT_EQ(reply.isLeaks, c.kind != PROJECT_TYPE_TRITON);
        EXPECT_EQ(reply.isTriton, c.kind == PROJECT_TYPE_TRITON);
        EXPECT_TRUE(reply.result.empty()) << c.file;
        EXPECT_TRUE(log.Contains("Failed to update project in parsing"));
        EXPECT_TRUE(scope.session->events.empty()) << "nothing before the reply";
        Respond();
        EXPECT_EQ(FailTexts(), c.failTexts) << c.file;
        // A refused import must not leave the snapshot parser busy, or the next snapshot could not
        // start.
        EXPECT_TRUE(MemSnapshot::SnapshotParser::Instance().CanStartParse());
    }
}

TEST_F(ModuleImportTest, NoProjectEntryIsToldAfterTheReply)
{
    // With an empty project list there is no file to name, yet the four parsers still answer with
    // the id of the request and keep the failure back until the reply is out.
    for (const auto kind : {PROJECT_TYPE_BIN, PROJECT_TYPE_LODRIN, PROJECT_TYPE_MEM_SNAPSHOT, PROJECT_TYPE_TRITON}) {
        SetUp();
        scope.session->events.clear();
        std::vector<Global::ProjectExplorerInfo> none;
        Protocol::ImportActionResponse reply;
        GetProjectParser(kind)->Parser(none, request, reply);
        EXPECT_EQ(reply.requestId, 5) << kind;
        EXPECT_TRUE(scope.session->events.empty());
        Respond();
        EXPECT_EQ(FailTexts(), std::vector<std::string>{"Project explorer info is not existed."}) << kind;
    }
}

TEST_F(ModuleImportTest, UnreadableSnapshotEndsInOneParseFailAfterTheReply)
{
    auto& snapshots = MemSnapshot::SnapshotParser::Instance();
    snapshots.Parse("/d/first.pkl");
    EXPECT_TRUE(scope.session->events.empty()) << "held until the reply of its import";
    Respond();
    // A failed parse ends in STATE_FAILED, and that state does not block the next one.
    EXPECT_TRUE(snapshots.CanStartParse());
    EXPECT_EQ(snapshots.GetParseState(), MemSnapshot::SnapshotParser::STATE_FAILED);
    EXPECT_EQ(FailTexts(),
              std::vector<std::string>{"Failed to parse snapshot data. The snapshot file cannot be read: /d/first.pkl."});
    ASSERT_EQ(scope.session->events.size(), 1u);
    // The failure goes out under the timeline module although the snapshot parser raised it.
    EXPECT_EQ(scope.session->events.front()->moduleName, "timeline");
}

TEST_F(ModuleImportTest, ValidBinaryFillsTheReplyAndFailsATimelineThatIsNotJson)
{
    // Three blocks in a row, of 12 + 4, 12 + 16 and 12 + 8 bytes. The instruction block carries 73
    // in the byte that holds the first mark elsewhere, and the reply returns it as `instrVersion`.
    // The timeline's content is eight 'x', so the headers are valid while its JSON is not.
    Vorn::Test::WriteFile(path, Block(4, Source::CACHELINE_RECORDS) + Block(16, Source::API_INSTRUCTION, 0, 73) +
                                    Block(8, Source::TIMELINE));
    auto projects = Project(PROJECT_TYPE_BIN, path);
    GetProjectParser(PROJECT_TYPE_BIN)->Parser(projects, request, response);
    EXPECT_TRUE(response.Response::result);
    EXPECT_TRUE(response.reset && response.isBinary && response.isSimulation);
    EXPECT_FALSE(response.isCluster);
    EXPECT_TRUE(response.hasCachelineRecords);
    EXPECT_EQ(response.instrVersion, 73);
    EXPECT_TRUE(response.coreList.empty() && response.sourceList.empty());
    ASSERT_EQ(response.result.size(), 1u);
    const auto fileId = (dir.Path() / "op_morvenic_data.db").string();
    EXPECT_EQ(response.result.front().cardName, path);
    EXPECT_EQ(response.result.front().dbPath, fileId);
    EXPECT_EQ(response.result.front().cardPath, "Directory: " + path);
    EXPECT_EQ(response.result.front().projectType, 1);
    ASSERT_EQ(response.children.size(), 1u);
    // The maker left this `rankId` empty for a binary; by the time of the reply the file node
    // carries the path.
    EXPECT_EQ(response.children.front()->children.front()->rankId, path);
    const auto ranks = Timeline::TrackInfoManager::Instance().GetRankInfos(fileId, path);
    ASSERT_EQ(ranks.size(), 1u);
    EXPECT_EQ(ranks.front().rankName, path);
    EXPECT_TRUE(Source::SourceFileParser::Instance().IsCurrentFile(path));
    // The import has succeeded as far as the reply goes; the timeline's failure may only follow
    // it.
    EXPECT_TRUE(scope.session->events.empty());

    Respond();
    Source::SourceFileParser::Instance().WaitForTasks();
    // The parser is a singleton and would otherwise keep this file as its current one for later
    // tests.
    Source::SourceFileParser::Instance().Reset();
    ASSERT_EQ(scope.session->events.size(), 1u);
    const auto json = ImportTest::EventJson(*scope.session->events.front());
    EXPECT_EQ(ImportTest::BodyText(json, "rankId"), path);
    // The refusal names the byte of the binary where the timeline stops being JSON.
    EXPECT_EQ(ImportTest::BodyText(json, "error").rfind("File is not valid json. Not JSON at byte ", 0), 0U)
        << ImportTest::BodyText(json, "error");
}

TEST_F(ModuleImportTest, BadBinaryHeadersGiveTheReplyThenInvalidFile)
{
    // The last entry gives its length explicitly because it holds zero bytes: without the 3, the
    // string would end after its first byte.
    const std::vector<std::string> contents = {
        BlockHeader(0, 2, 0) + "xxxx",        // no content
        BlockHeader(4, 2, 0, 0x5A, 0) + "x",  // one mark wrong
        std::string("\x04\x00\x00", 3),       // shorter than a header
    };
    for (const auto& content : contents) {
        SetUp();
        scope.session->events.clear();
        Vorn::Test::WriteFile(path, content);
        Protocol::ImportActionResponse reply;
        auto projects = Project(PROJECT_TYPE_BIN, path);
        GetProjectParser(PROJECT_TYPE_BIN)->Parser(projects, request, reply);
        // A bad header does not fail the reply. It only leaves `isBinary` unset and the card list
        // empty; the refusal itself arrives as an event after the reply.
        EXPECT_TRUE(reply.Response::result && reply.reset);
        EXPECT_FALSE(reply.isBinary);
        EXPECT_TRUE(reply.result.empty());
        Respond();
        EXPECT_EQ(FailTexts(), std::vector<std::string>{"Import file is invalid, path: " + path});
    }
}

TEST_F(ModuleImportTest, TheOpenedBinaryCannotBeItsOwnBaseline)
{
    Vorn::Test::WriteFile(path, Block(8, Source::TIMELINE));
    auto projects = Project(PROJECT_TYPE_BIN, path);
    // The binary has to be opened first, because the refusal below depends on the baseline being
    // the file that is already open.
    GetProjectParser(PROJECT_TYPE_BIN)->Parser(projects, request, response);
    Global::BaselineInfo baseline;
    GetProjectParser(PROJECT_TYPE_BIN)->ParseBaseline(projects.front(), baseline);
    EXPECT_EQ(baseline.errorMessage, "Can't set oneself as baseline.");
    EXPECT_EQ(baseline.rankId, "Baseline_" + path);
    EXPECT_EQ(baseline.cardName, "Baseline_Baseline_" + path);
    // The names and the database path are filled in although the baseline is refused, and the
    // parser has taken the file as its baseline, with the same block index as the opened one.
    EXPECT_EQ(baseline.dbPath, (dir.Path() / "op_morvenic_data.db").string());
    auto& parser = Source::SourceFileParser::Instance();
    EXPECT_EQ(parser.GetBaselineFilePath(), path);
    EXPECT_EQ(parser.GetBaselineBlockIndex(), parser.GetBlockIndex());
    // Held work is finished before the state it uses is dropped. The opened file, the baseline and
    // the baseline context are reset one by one, as they are kept apart and would outlive the
    // test.
    Respond();
    parser.Reset();
    parser.ResetBaseline();
    Global::BaselineContext::Instance().Reset();
}

}  // namespace
