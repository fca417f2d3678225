// The global module's command table, readers, writers and event, without a server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/WsSession.h"
#include "modules/global/GetModuleConfigHandler.h"
#include "modules/global/GetProjectExplorerInfoHandler.h"
#include "modules/global/GlobalModule.h"
#include "modules/global/GlobalPlugin.h"
#include "modules/global/GlobalProtocol.h"
#include "modules/global/GlobalResponseWriters.h"
#include "modules/global/SendReadFileFailEvent.h"
#include "protocol/GlobalMessages.h"
#include "protocol/JsonFields.h"
#include "tests/modules/global/GlobalTestSupport.h"

using namespace Vorn::Protocol;
using namespace Vorn::Test::Global;
using Vorn::Module::GetProjectExplorerInfoHandler;
using Vorn::Module::GlobalModule;
using Vorn::Module::Global::GetModuleConfigHandler;

namespace {

// gtest builds a new fixture for each test, so every test gets its own protocol with freshly
// registered readers and writers, and no document left over from another test.
class GlobalProtocolTest : public ::testing::Test {
protected:
    // Register fills the tables that FromJson and ToJson look commands up in, so it has to run
    // before a test body reads or writes anything.
    GlobalProtocolTest() { protocol.Register(); }

    std::unique_ptr<Request> Read(const std::string& text, std::string& error)
    {
        document.Parse(text.c_str());
        return protocol.FromJson(document, error);
    }

    // The compact text of the written "body", or "<none>" when there is no body.
    std::string BodyOf(const Response& response)
    {
        std::string error;
        auto written = protocol.ToJson(response, error);
        if (!written.has_value()) {
            return "<no document: " + error + ">";
        }
        // FindMember is used because a body may be absent, and rapidjson's operator[] asserts on a
        // missing member.
        auto body = written->FindMember("body");
        if (body == written->MemberEnd()) {
            return "<none>";
        }
        std::string text;
        Json::WriteText(body->value, text);
        return text;
    }

    GlobalProtocol protocol;
    rapidjson::Document document;
};

// A plug-in offering configuration texts.
class ConfigPlugin : public Vorn::Core::BasePlugin {
public:
    // The parameters have the same names as the members; in the initializer list the name outside
    // the parentheses is the member and the one inside is the parameter.
    ConfigPlugin(const std::string& name, int order, std::vector<std::string> texts)
        : BasePlugin(name), order(order), texts(std::move(texts))
    {
    }
    // The texts are returned as a copy and the plug-in keeps its own, so they can be collected
    // more than once, as the ordering test does.
    std::vector<std::string> GetModuleConfigs() override { return texts; }
    int GetConfigOrder() override { return order; }

private:
    int order;
    std::vector<std::string> texts;
};

}  // namespace

TEST_F(GlobalProtocolTest, EveryCommandHasAReaderAndAWriterAndTheEventAWriter)
{
    // Readers and writers match the ten commands that the module registers handlers for. A command
    // added to the module needs one of each here, and these counts must change with it.
    EXPECT_EQ(protocol.RequestReaderCount(), 10u);
    EXPECT_EQ(protocol.ResponseWriterCount(), 10u);
    EXPECT_EQ(protocol.EventWriterCount(), 1u);
}

TEST_F(GlobalProtocolTest, BrokenBaseFieldsFailWithTheReadersOwnText)
{
    struct Case {
        std::string command;
        std::string text;
    };
    // The texts do not always follow from the command, as some commands share a reader or its
    // wording: moduleConfig/get names heartCheck, clearProjectExplorer speaks of "get info", and
    // checkProjectValid and both baseline commands speak of "delete info". Front end and log see
    // these texts, so they are compared in full.
    const std::vector<Case> cases = {
        {"heartCheck", "Failed to set request base info, command is: heartCheck"},
        {"moduleConfig/get", "Failed to set request base info, command is: heartCheck"},
        {"files/get", "Failed to set request base info, command is: files/get"},
        {"files/updateProjectExplorer",
         "Failed to set request project explorer update info, command is: files/updateProjectExplorer"},
        {"files/getProjectExplorer",
         "Failed to set request project explorer get info, command is: files/getProjectExplorer"},
        {"files/clearProjectExplorer",
         "Failed to set request project explorer get info, command is: files/clearProjectExplorer"},
        {"files/deleteProjectExplorer",
         "Failed to set request project explorer delete info, command is: files/deleteProjectExplorer"},
        {"files/checkProjectValid",
         "Failed to set request project explorer delete info, command is: files/checkProjectValid"},
        {"global/setBaseline", "Failed to set request project explorer delete info, command is: global/setBaseline"},
        {"global/cancelBaseline",
         "Failed to set request project explorer delete info, command is: global/cancelBaseline"},
    };
    for (const auto& item : cases) {
        std::string error;
        // The id is the text "7", which is no integer even though it looks like one. That alone
        // makes the base fields fail; module name and command are valid.
        auto request = Read(R"({"id":"7","moduleName":"global","command":")" + item.command + R"("})", error);
        EXPECT_EQ(request, nullptr) << item.command;
        EXPECT_EQ(error, item.text);
    }
}

TEST_F(GlobalProtocolTest, ModuleConfigRequestIsAHeartCheckRequestNamingItsOwnCommand)
{
    std::string error;
    auto request = Read(R"({"id":4,"moduleName":"global","command":"moduleConfig/get","projectName":"p"})", error);
    ASSERT_NE(request, nullptr) << error;
    // The cast proves that the request has the heart check's type. The command must still be its
    // own, since it is what tells the two apart afterwards.
    EXPECT_NE(dynamic_cast<HeartCheckRequest*>(request.get()), nullptr);
    EXPECT_EQ(request->command, "moduleConfig/get");
    EXPECT_EQ(request->id, 4);
    EXPECT_EQ(request->projectName, "p");
}

TEST_F(GlobalProtocolTest, ParametersAreReadLenientlyAndNeverRefused)
{
    // The paramsMember argument is pasted right behind the command's closing quote, so it has to
    // start with a comma, or be empty for a request without "params". The lambda uses EXPECT_NE
    // because gtest's ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    auto read = [this](const std::string& command, const std::string& paramsMember) {
        std::string error;
        auto request = Read(R"({"id":1,"moduleName":"global","command":")" + command + "\"" + paramsMember + "}", error);
        EXPECT_NE(request, nullptr) << error;
        return request;
    };
    // "files/get": without params, with params not an object, with a number for the path.
    for (const std::string& params : {std::string(), std::string(R"(,"params":[1])"), std::string(R"(,"params":{"path":3})")}) {
        auto request = read("files/get", params);
        ASSERT_NE(request, nullptr);
        // A dynamic_cast to a reference throws std::bad_cast when the type is wrong, so each of
        // these casts also checks which request class the reader has made.
        EXPECT_EQ(dynamic_cast<FilesGetRequest&>(*request).path, "") << params;
    }
    // The parsed value holds "/a", a NUL and "b". The reader takes the text up to the NUL, so the
    // path is "/a".
    auto path = read("files/get", R"(,"params":{"path":"/a\u0000b"})");
    EXPECT_EQ(dynamic_cast<FilesGetRequest&>(*path).path, "/a");

    // Items that are no text are skipped and the rest keep their order: ["a",3,"b"] is read as "a"
    // and "b".
    auto deletion = read("files/deleteProjectExplorer", R"(,"params":{"projectName":"p","dataPath":["a",3,"b"]})");
    auto& deleteRequest = dynamic_cast<ProjectExplorerInfoDeleteRequest&>(*deletion);
    EXPECT_EQ(deleteRequest.projectName, "p");
    EXPECT_EQ(deleteRequest.dataPath, (std::vector<std::string>{"a", "b"}));
    // A single text in place of the array is not taken as a list of one; dataPath stays empty.
    auto single = read("files/deleteProjectExplorer", R"(,"params":{"dataPath":"a"})");
    EXPECT_TRUE(dynamic_cast<ProjectExplorerInfoDeleteRequest&>(*single).dataPath.empty());

    auto clear = read("files/clearProjectExplorer", R"(,"params":{"projectNameList":[null,"x"]})");
    EXPECT_EQ(dynamic_cast<ProjectExplorerInfoClearRequest&>(*clear).projectNameList,
              std::vector<std::string>{"x"});

    // A value of the wrong type leaves just its own field empty; the old name beside it is still
    // read.
    auto rename = read("files/updateProjectExplorer", R"(,"params":{"oldProjectName":"o","newProjectName":false})");
    auto& renameRequest = dynamic_cast<ProjectExplorerInfoUpdateRequest&>(*rename);
    EXPECT_EQ(renameRequest.oldProjectName, "o");
    EXPECT_EQ(renameRequest.newProjectName, "");

    auto check = read("files/checkProjectValid", R"(,"params":{"projectName":"p","dataPath":["/d"]})");
    EXPECT_EQ(dynamic_cast<ProjectCheckValidRequest&>(*check).dataPath, std::vector<std::string>{"/d"});

    // This request has two project names: the one beside "params" is the project open in the front
    // end, the one inside is the baseline's project.
    auto baseline = read("global/setBaseline", R"(,"projectName":"open","params":{"projectName":"base",)"
                                               R"("filePath":"f","baselineClusterPath":"bc","currentClusterPath":"cc"})");
    auto& baselineRequest = dynamic_cast<BaselineSettingRequest&>(*baseline);
    // The derived class declares its own projectName, which hides the one in Request, so the base
    // field can be reached only by its qualified name. Mixing the two up would exchange "open" and
    // "base".
    EXPECT_EQ(baselineRequest.Request::projectName, "open");
    EXPECT_EQ(baselineRequest.projectName, "base");
    EXPECT_EQ(baselineRequest.filePath, "f");
    EXPECT_EQ(baselineRequest.baselineClusterPath, "bc");
    EXPECT_EQ(baselineRequest.currentClusterPath, "cc");

    auto cancel = read("global/cancelBaseline", R"(,"params":{"projectName":"base","filePath":"f"})");
    EXPECT_EQ(dynamic_cast<BaselineCancelRequest&>(*cancel).filePath, "f");
}

TEST_F(GlobalProtocolTest, ResponseBodiesKeepTheirMemberOrder)
{
    EXPECT_EQ(BodyOf(TokenHeartCheckResponse()), "<none>");

    ModuleConfigGetResponse configs;
    EXPECT_EQ(BodyOf(configs), R"({"configs":[]})");
    // The length 3 is needed to get the NUL and the "z" into the string, since a plain literal
    // would end at the NUL. The writer then cuts the text there and writes "y".
    configs.configs = {"x", std::string("y\0z", 3)};
    EXPECT_EQ(BodyOf(configs), R"({"configs":["x","y"]})");

    FilesGetResponse files;
    files.path = "/d";
    files.childrenFiles.push_back(std::make_unique<FileNode>(FileNode{"f.txt", "/d/f.txt"}));
    auto folder = std::make_unique<FolderNode>();
    folder->name = "s";
    folder->path = "/d/s";
    auto deeper = std::make_unique<FolderNode>();
    deeper->name = "t";
    deeper->path = "/d/s/t";
    // Each folder is filled in before it is moved into its parent, because the local pointer is
    // empty after the move.
    folder->childrenFolders.push_back(std::move(deeper));
    files.childrenFolders.push_back(std::move(folder));
    // Files are written with the path first and folders with the name first. "exist" is true
    // without being set here, and empty child lists are written as []. The folder inside a folder
    // shows that the writer goes down more than one level.
    EXPECT_EQ(BodyOf(files), R"({"path":"/d","childrenFiles":[{"path":"/d/f.txt","name":"f.txt"}],"exist":true,)"
                             R"("childrenFolders":[{"name":"s","path":"/d/s","childrenFiles":[],"childrenFolders":)"
                             R"([{"name":"t","path":"/d/s/t","childrenFiles":[],"childrenFolders":[]}]}]})");

    // These responses do have a body, an empty object, unlike the heart check's, which has none at
    // all.
    EXPECT_EQ(BodyOf(ProjectExplorerInfoUpdateResponse()), "{}");
    EXPECT_EQ(BodyOf(ProjectExplorerInfoDeleteResponse()), "{}");
    EXPECT_EQ(BodyOf(ProjectExplorerInfoClearResponse()), "{}");
    EXPECT_EQ(BodyOf(BaselineCancelResponse()), "{}");

    ProjectCheckValidResponse check;
    // Without findings "errorDetail" is left out instead of being written as an empty array; one
    // finding is enough to bring it in.
    EXPECT_EQ(BodyOf(check), R"({"result":0})");
    check.result = 6;
    check.errorDetail.push_back({1, 2, "/p", "File not exist."});
    EXPECT_EQ(BodyOf(check),
              R"({"result":6,"errorDetail":[{"layer":1,"error":2,"path":"/p","message":"File not exist."}]})");

    BaselineSettingResponse baseline;
    baseline.rankId = "r";
    baseline.cardId = "c";
    baseline.host = "h";
    // The response has this field but the writer does not put it in the body, so its text must be
    // missing from the expected output. The empty errorMessage and the untouched isFtrace, on the
    // other hand, are written.
    baseline.filePath = "never written";
    baseline.cardName = "n";
    baseline.errorMessage = "";
    baseline.dbPath = "/db";
    baseline.isCluster = true;
    EXPECT_EQ(BodyOf(baseline), R"({"rankId":"r","cardId":"c","host":"h","cardName":"n","isCluster":true,)"
                                R"("errorMessage":"","dbPath":"/db","isFtrace":false})");
}

TEST_F(GlobalProtocolTest, ProjectListWritesDataFilePathsAndNodeTrees)
{
    auto root = File("/p", 0, "/p", 6);
    // The C++ literal holds a single backslash. The writer has to escape it for JSON, so the raw
    // strings below show two.
    auto rank = File("/p/c\\r0", 3, "/p/c/r0", 6);
    rank->fileDir = "r0";
    rank->rankId = "0";
    root->fileDir = "p";
    root->children.push_back(rank);
    auto project = std::make_shared<ProjectExplorerInfo>();
    // "fileName" is written from the projects' dataFiles and "children" from the node list, so the
    // two are filled separately. The same rank object is in both, while root is only in the tree
    // and thus not among the file names.
    project->dataFiles = {rank};
    ProjectExplorerInfoGetResponse response;
    response.projectDirectoryList.push_back({"p", {project}, {root}});
    EXPECT_EQ(BodyOf(response),
              R"({"projectDirectoryList":[{"projectName":"p","fileName":["/p/c\\r0"],"children":[)"
              R"({"clusterPath":"","rankId":"","host":"","filePath":"/p","type":"PROJECT","deviceId":"",)"
              R"("fileDir":"p","projectType":6,"children":[)"
              R"({"clusterPath":"","rankId":"0","host":"","filePath":"/p/c\\r0","type":"RANK","deviceId":"",)"
              R"("fileDir":"r0","projectType":6,"children":[]}]}]}]})");
}

TEST(GlobalNodeWriter, TypeCodesBecomeWords)
{
    // Codes 3 and 6 share one word, and codes outside 0 to 6 give an empty text. INT64_MIN guards
    // against narrowing: its low 32 bits are all zero, so cut down to an int it would pass for 0
    // and become "PROJECT".
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "PROJECT"}, {1, "CLUSTER"}, {2, "DATA_FILE"}, {3, "RANK"}, {4, "COMPUTE"},
        {5, "IPYNB"},   {6, "RANK"},    {7, ""},          {-1, ""},    {INT64_MIN, ""},
    };
    for (const auto& [code, word] : cases) {
        EXPECT_EQ(ParseFileTypeText(code), word) << code;
    }
}

TEST(GlobalModuleTable, RegisteringAgainReplacesEveryHandler)
{
    GlobalModule module;
    EXPECT_EQ(module.moduleName, "global");
    module.RegisterHandlers();
    std::vector<std::string> commands;
    for (const auto& [command, handler] : module.requestHandlerMap) {
        commands.push_back(command);
        EXPECT_EQ(handler->command, command);
        EXPECT_EQ(handler->moduleName, "global");
        // Only the baseline choice runs on the request lane.
        EXPECT_EQ(handler->IsAsync(), command != "global/setBaseline") << command;
        // The second registration has to put new handler objects in place. If it kept existing
        // entries, the map would still have ten of them and only this mark would tell.
        handler->errorText = "registered first";  // a mark the new handlers lack
    }
    // The names are compared in the order the map yields them, so the expected list is in byte
    // order; a new command has to be inserted at its sorted place.
    EXPECT_EQ(commands, (std::vector<std::string>{"files/checkProjectValid", "files/clearProjectExplorer",
                                                  "files/deleteProjectExplorer", "files/get",
                                                  "files/getProjectExplorer", "files/updateProjectExplorer",
                                                  "global/cancelBaseline", "global/setBaseline", "heartCheck",
                                                  "moduleConfig/get"}));

    module.RegisterHandlers();
    EXPECT_EQ(module.requestHandlerMap.size(), 10u);
    for (const auto& [command, handler] : module.requestHandlerMap) {
        EXPECT_EQ(handler->errorText, "") << command << " was kept";
    }
}

TEST(GlobalModuleTable, PluginMakesTheModuleAndItsProtocol)
{
    Vorn::Module::Global::GlobalPlugin plugin;
    EXPECT_EQ(plugin.GetName(), "global");
    // The temporary returned by CreateModule lives until the end of the full expression, long
    // enough for the cast; the resulting pointer is compared with null and not used further.
    EXPECT_NE(dynamic_cast<GlobalModule*>(plugin.CreateModule().get()), nullptr);
    EXPECT_NE(dynamic_cast<GlobalProtocol*>(plugin.GetProtocolUtil().get()), nullptr);
    EXPECT_TRUE(plugin.GetModuleConfigs().empty());
    // The key is compared as an unsigned byte, where -1 wraps to 255, the highest value. A plug-in
    // that keeps the default order therefore comes last.
    EXPECT_EQ(static_cast<uint8_t>(plugin.GetConfigOrder()), 255);
}

TEST(GlobalModuleConfig, TextsFollowTheOrderKeyThenThePluginName)
{
    Vorn::Core::PluginsManager::PluginMap plugins;
    auto add = [&plugins](const std::string& name, int order, std::vector<std::string> texts) {
        plugins.emplace(name, std::make_unique<ConfigPlugin>(name, order, std::move(texts)));
    };
    add("b", 1, {"X", "Y"});
    add("a", 1, {"Z"});
    add("c", 0, {"W"});
    // Key 0 comes first, giving "W". "a" and "b" share key 1, so the name decides: "Z" before "X"
    // and "Y". Texts of one plug-in stay together in their own order.
    EXPECT_EQ(GetModuleConfigHandler::CollectModuleConfigs(plugins), (std::vector<std::string>{"W", "Z", "X", "Y"}));

    // By name this plug-in would come first, but its key of 255 puts it behind "e" with 254. Its
    // "X" repeats a text that "b" already offers, and both are kept.
    add("0default", -1, {"last", "X"});  // the default key counts as 255
    add("d", 0, {});                      // nothing to offer, whatever the key
    add("e", 254, {"late"});
    EXPECT_EQ(GetModuleConfigHandler::CollectModuleConfigs(plugins),
              (std::vector<std::string>{"W", "Z", "X", "Y", "late", "last", "X"}));
}

TEST(GlobalProjectList, RecordsAreGroupedByNameInByteOrder)
{
    std::vector<ProjectExplorerInfo> records;
    for (const char* name : {"b", "a", "ab", "B", "a"}) {
        ProjectExplorerInfo record;
        record.projectName = name;
        // The suffix is the number of records so far, giving b0, a1, ab2, B3 and a4. The two
        // records named "a" can thus be told apart after grouping.
        record.fileName = std::string(name) + std::to_string(records.size());
        record.children.push_back(File(record.fileName, 0, record.fileName));
        records.push_back(record);
    }
    const auto list = GetProjectExplorerInfoHandler::GroupByProjectName(records);
    std::vector<std::string> names;
    for (const auto& entry : list) {
        names.push_back(entry.projectName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
    const auto& merged = list[1];
    ASSERT_EQ(merged.projectExplorerInfos.size(), 2u);
    // Within one name the records keep the order they came in, a1 before a4, although another name
    // stood between them. The node list below follows the same order.
    EXPECT_EQ(merged.projectExplorerInfos[0]->fileName, "a1");
    EXPECT_EQ(merged.projectExplorerInfos[1]->fileName, "a4");
    ASSERT_EQ(merged.parseFileInfos.size(), 2u);
    EXPECT_EQ(merged.parseFileInfos[0]->parseFilePath, "a1");
    EXPECT_EQ(merged.parseFileInfos[1]->parseFilePath, "a4");
}

TEST(GlobalEvent, ReadFailureReachesTheFrontEndWithItsTexts)
{
    // The scope supplies the recording session that the event ends up in, so it must exist before
    // the event is sent and outlive the reference taken from its list.
    SessionScope scope;
    Vorn::Module::Global::SendReadFileFailEvent("/data/op.bin", "");
    ASSERT_EQ(scope.session->events.size(), 1u);
    const Event& event = *scope.session->events.front();
    EXPECT_EQ(event.eventName, "files/read/fail");
    EXPECT_EQ(event.moduleName, "global");
    // The event reports a failed read, yet its own result is true.
    EXPECT_TRUE(event.result);

    GlobalProtocol protocol;
    protocol.Register();
    std::string error;
    auto written = protocol.ToJson(event, error);
    ASSERT_TRUE(written.has_value()) << error;
    std::string text;
    Json::WriteText((*written)["body"], text);
    // The error text was empty and is still written, so the front end finds both members in every
    // case.
    EXPECT_EQ(text, R"({"filePath":"/data/op.bin","error":""})");
    EXPECT_STREQ((*written)["eventName"].GetString(), "files/read/fail");
}
