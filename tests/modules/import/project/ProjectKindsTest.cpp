// Project kinds, the parser factory, the base parser's answers, detection and the UTF-8 check.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/CommonError.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectParsers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;

namespace {

TEST(ProjectParserFactory, KindsWithoutAParserGiveTheBaseParserWithCode100)
{
    // The cast lets in numbers that need not be enumerators, such as -1. The factory has to answer
    // them with a usable parser, because a caller that got a null pointer would have nothing to
    // ask for a type or a reply.
    for (int32_t kind : {3, 20, -1, 12}) {
        const auto parser = GetProjectParser(static_cast<ProjectTypeEnum>(kind));
        ASSERT_NE(parser, nullptr) << kind;
        // typeid on the dereferenced pointer compares the dynamic type, so a subclass of the base
        // parser fails here where a dynamic cast would let it pass.
        EXPECT_EQ(typeid(*parser), typeid(ProjectParserBase)) << kind;
        EXPECT_EQ(parser->GetProjectType("/any"), 100) << kind;
    }
}

TEST(ProjectParserFactory, EachKindGetsItsOwnClassAndTextParsersShareTheFileParser)
{
    EXPECT_EQ(typeid(*GetProjectParser(PROJECT_TYPE_DB)), typeid(ProjectParserDb));
    EXPECT_EQ(typeid(*GetProjectParser(PROJECT_TYPE_FTRACE)), typeid(ProjectParserFtrace));
    const auto qlv = std::dynamic_pointer_cast<ParserQLV>(GetProjectParser(PROJECT_TYPE_QLV));
    ASSERT_NE(qlv, nullptr);
    ASSERT_NE(qlv->GetOpenApi(), nullptr);
    EXPECT_EQ(qlv->GetOpenApi()->GetServiceDbName(), "grevlo_service_parsed.db");

    const auto first = std::dynamic_pointer_cast<ProjectParserJson>(GetProjectParser(PROJECT_TYPE_JSON));
    const auto second = std::dynamic_pointer_cast<ProjectParserJson>(GetProjectParser(PROJECT_TYPE_JSON));
    const auto graph = std::dynamic_pointer_cast<ProjectParserJson>(GetProjectParser(PROJECT_TYPE_GRAPH_DEBUG_JSON));
    ASSERT_TRUE(first && second && graph);
    // Two calls for one kind give two parsers, each with a file reader of its own, while the file
    // parser behind them is one object per kind. Addresses are compared because equal contents
    // would not prove the sharing.
    EXPECT_NE(first, second);
    EXPECT_EQ(&first->GetFileParser(), &second->GetFileParser());
    EXPECT_NE(&first->GetFileParser(), &graph->GetFileParser());
    ASSERT_TRUE(first->GetFileReader() && second->GetFileReader());
    EXPECT_NE(first->GetFileReader(), second->GetFileReader());

    const auto pytorch = std::dynamic_pointer_cast<ProjectParserPytorchTrace>(GetProjectParser(PROJECT_TYPE_PYTORCH_TRACE));
    ASSERT_NE(pytorch, nullptr);
    // The PyTorch parser wraps an inner JSON parser, which uses the same file parser as the plain
    // JSON kind.
    EXPECT_EQ(&pytorch->GetInnerParser().GetFileParser(), &first->GetFileParser());
}

TEST(ProjectTypeCodes, StoredCodesReopenAsTheirKinds)
{
    // Pairs of stored code and expected kind. The two numberings differ: 7 reopens as 4 and 9 as
    // 6. Codes 0 and 6, the two that ProjectParserDb gives, both lead to kind 0, and unmatched
    // values such as 100 or -1 fall to kind 2.
    const std::vector<std::pair<int64_t, int32_t>> cases{{0, 0}, {1, 1}, {2, 2},  {3, 2},   {5, 2},  {6, 0},  {7, 4},
                                                         {9, 6}, {13, 10}, {14, 11}, {15, 2}, {100, 2}, {-1, 2}};
    for (const auto& [code, kind] : cases) {
        EXPECT_EQ(KindOfStoredCode(code), kind) << code;
    }
    // Codes 3 and 6 are both cluster codes though they reopen as kinds 2 and 0, so the question
    // must be put to the code, before it is converted.
    EXPECT_TRUE(IsClusterProjectCode(3));
    EXPECT_TRUE(IsClusterProjectCode(6));
    EXPECT_FALSE(IsClusterProjectCode(0));
}

TEST(ProjectParserBase, AnyPathIsListedAsItselfWithNoParsableFiles)
{
    ProjectParserBase parser;
    // The error code outlives the call that set it. Clearing it first ties the 4112 below to this
    // GetParseFiles.
    Common::ClearCommonError();
    std::string error;
    // The list is not empty even though nothing can be parsed, so a caller has to look at the
    // error text to notice the failure.
    EXPECT_EQ(parser.GetParseFiles("/data/run 1", error), std::vector<std::string>{"/data/run 1"});
    EXPECT_EQ(error, "No parsable files found");
    EXPECT_EQ(Common::GetCommonError(), 4112);
}

TEST(ProjectParserBase, ParserLeavesASuccessfulEmptyReply)
{
    ProjectParserBase parser;
    Protocol::ImportActionRequest request;
    request.id = 17;
    Protocol::ImportActionResponse response;
    std::vector<Global::ProjectExplorerInfo> projects(1);
    parser.Parser(projects, request, response);
    // The qualified name reaches the success flag of the base class, which the list named result
    // in ImportActionResponse hides.
    EXPECT_TRUE(response.Protocol::Response::result);
    EXPECT_FALSE(response.error.has_value());
    EXPECT_EQ(response.command, "import/action");
    EXPECT_EQ(response.moduleName, "timeline");
    EXPECT_EQ(response.requestId, 17);
    EXPECT_FALSE(response.reset);
    EXPECT_FALSE(response.isCluster);
    EXPECT_TRUE(response.result.empty());
    EXPECT_TRUE(response.children.empty());
}

TEST(ProjectTypeDetection, TheBuiltStepsDecideInTheirOrder)
{
    ::Vorn::Test::TempDir dir("pendrask-detect");
    // The files hold a single letter, so the kinds below follow from names and folders, not from
    // contents.
    const auto file = [&dir](const std::string& name) { return ::Vorn::Test::WriteFile(dir / name, "x"); };
    const auto folder = [&dir](const std::string& name) {
        std::filesystem::create_directories(dir / name);
        return (dir / name).string();
    };
    struct Case {
        std::string path;
        int32_t kind;
    };
    // The entries with a conditional create a nested file or folder first and then hand over a
    // parent folder, which shows that the search goes down into subfolders. A braced list is
    // evaluated from left to right, and "missing" is never created.
    const std::vector<Case> cases{
        {folder("run.bin"), 1},
        {file("x_ftrace_data.bin"), 1},
        {file("pellwick_1_2_-1.db"), 5},
        {file("pellwick_12_0_7.db"), 5},
        {file("pellwick_1_2.db"), 20},
        {file("a_ftrace_data_1.db"), 10},
        {file("dravik_123.db"), 0},
        {file("zorbel_pytorch_profiler_2.db"), 0},
        {file("cluster_analysis.db"), 0},
        {file("Leaks_dump_7.db"), 20},
        {file("xdravik_1.db"), 20},
        {folder("empty"), 20},
        {(dir / "missing").string(), 20},
        {file("nested/deeper/dravik_9.db").empty() ? "" : (dir / "nested").string(), 0},
        {file("mon/pellwick_3_4_5.db").empty() ? "" : (dir / "mon").string(), 5},
        {folder("c1/cluster_analysis_output").empty() ? "" : (dir / "c1").string(), 2},
    };
    for (const Case& test : cases) {
        const auto detected = DetectProjectType(test.path);
        EXPECT_EQ(detected.path, test.path);
        EXPECT_EQ(detected.kind, test.kind) << test.path;
    }
}

TEST(ProjectParserBase, IsValidUtf8ChecksTheStructure)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Only lead bytes and the number of continuation bytes count. E2 announces three bytes, so E2
    // 82 is cut short, and 28 cannot continue C3. The overlong C0 AF and the surrogate ED A0 80
    // have the right shape and pass.
    const std::vector<Case> cases{
        {"", true},           {"abc", true},         {"\xC3\xA9", true},     {"\xC3\x28", false},
        {"\xE2\x82", false},  {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", true},
        {"\xED\xA0\x80", true}, {"\xFF", false},     {"\x80", false},        {"a\xC3", false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ProjectParserBase::IsValidUtf8(test.bytes.data(), test.bytes.size()), test.valid)
            << testing::PrintToString(test.bytes);
    }
    // The array has no terminator and sizeof gives 3, so the check must go by the length and read
    // past the zero byte.
    const char embedded[] = {'a', '\0', 'b'};
    EXPECT_TRUE(ProjectParserBase::IsValidUtf8(embedded, sizeof(embedded)));
}

}  // namespace
