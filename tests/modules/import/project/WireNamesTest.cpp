// Finding the names an import could not hand to the front end: the shortest lost part of a
// path, the walk of a tree as the imports' searches see it, the entries a listing's U+FFFD name
// stood for, and the texts of a project entry.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/import/project/WireNames.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorn::Module::WireNames;
using Vorn::Test::MakeFolder;
using Vorn::Test::WriteFile;

const std::string LATIN1 = "caf\xE9";
const std::string LATIN1_GRAVE = "caf\xE8";
const std::string SHOWN = "caf\xEF\xBF\xBD";  // what the front end is shown of both

TEST(WireNames, LostPrefixIsTheShortestPartThatDoesNotComeBack)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"/d/caf\xC3\xA9/run0", std::nullopt},
        {"/d/" + SHOWN + "/run0", std::nullopt},  // a real U+FFFD is a name like any
        {"/d/" + LATIN1 + "/job/" + LATIN1_GRAVE + "/x.json", "/d/" + LATIN1},
        {"/" + LATIN1, "/" + LATIN1},
        {LATIN1 + "_0 0", LATIN1 + "_0 0"},  // an id that is no path: all of it
        {"/d/run\xE2\x82", "/d/run\xE2\x82"},
    };
    for (const auto& [text, lost] : cases) {
        EXPECT_EQ(LostPrefix(text), lost) << testing::PrintToString(text);
    }
}

// The walk names each lost entry once, in byte order, where it meets it, and looks no further
// below it; hidden entries and what a folder link leads to are not what the imports search.
TEST(WireNames, FindLostNamesWalksTheTreeAsTheImportsSearchIt)
{
    Vorn::Test::TempDir data("pendrask-wire-names");
    const fs::path root = data.Path() / "job";
    WriteFile(root / "a" / "ok" / LATIN1 / "inner\xFF" / "trace_view.json");
    WriteFile(root / "a" / ("notes" + LATIN1_GRAVE + ".txt"));
    WriteFile(root / ".hidden" / LATIN1 / "x.json");
    WriteFile(root / ("." + LATIN1));
    WriteFile(data.Path() / "elsewhere" / LATIN1 / "x.json");
    fs::create_directory_symlink(data.Path() / "elsewhere", root / "linked");

    EXPECT_EQ(FindLostNames(root.string()),
              (std::vector<std::string>{(root / "a" / ("notes" + LATIN1_GRAVE + ".txt")).string(),
                                        (root / "a" / "ok" / LATIN1).string()}));
    EXPECT_EQ(FindLostNames((root / "a" / "ok" / LATIN1 / "inner\xFF").string()),
              std::vector<std::string>{(root / "a" / "ok" / LATIN1).string()});
    // The folder imported is read through its link; a link below it is not followed.
    EXPECT_EQ(FindLostNames((root / "linked").string()), std::vector<std::string>{(root / "linked" / LATIN1).string()});
    EXPECT_TRUE(FindLostNames((root / "missing").string()).empty());

    // A tree full of them: MOST_NAMED at most.
    for (const char last : {'\xE0', '\xE1', '\xE2', '\xE3'}) {
        MakeFolder(root / "a" / ("z" + std::string(1, last)));
    }
    EXPECT_EQ(FindLostNames(root.string()).size(), MOST_NAMED);
}

TEST(WireNames, FindEntriesShownAsNamesWhatAListingShowedAlike)
{
    Vorn::Test::TempDir data("pendrask-wire-names");
    const fs::path root = data.Path();
    WriteFile(root / LATIN1 / "leaks_dump_1.db");
    WriteFile(root / LATIN1_GRAVE / "run0" / "trace_view.json");
    WriteFile(root / "cafe" / "x.json");
    const std::vector<std::string> both = {(root / LATIN1_GRAVE).string(), (root / LATIN1).string()};

    EXPECT_EQ(FindEntriesShownAs((root / SHOWN / "leaks_dump_1.db").string()), both);
    EXPECT_EQ(FindEntriesShownAs((root / SHOWN).string()), both);
    EXPECT_TRUE(FindEntriesShownAs((root / "missing" / SHOWN).string()).empty());
    EXPECT_TRUE(FindEntriesShownAs((root / "cafe" / "x.json").string()).empty());
    EXPECT_TRUE(FindEntriesShownAs("").empty());

    // A folder really named so is the one the path names.
    MakeFolder(root / SHOWN);
    EXPECT_TRUE(FindEntriesShownAs((root / SHOWN).string()).empty());
    EXPECT_TRUE(FindEntriesShownAs((root / SHOWN / "leaks_dump_1.db").string()).empty());
}

TEST(WireNames, FindLostNamesOfAProjectReadsEveryTextOfItsRecords)
{
    using Vorn::Module::Global::ParseFileInfo;
    Vorn::Module::Global::ProjectExplorerInfo project;
    project.projectName = "job";
    project.fileName = "/d/job";
    auto root = std::make_shared<ParseFileInfo>();
    root->parseFilePath = root->subId = "/d/job";
    auto rank = std::make_shared<ParseFileInfo>();
    rank->parseFilePath = rank->subId = "/d/job/run0";
    rank->fileId = "/d/job/run0/morvenic_data.db";
    rank->rankId = "/d/job/" + LATIN1 + "/trace_view.json";
    root->children.push_back(rank);
    project.children.push_back(root);
    EXPECT_EQ(FindLostNames(project), std::vector<std::string>{"/d/job/" + LATIN1});

    rank->rankId = "0";
    EXPECT_TRUE(FindLostNames(project).empty());
    // As the store gives an entry back: in its index.
    auto stored = std::make_shared<ParseFileInfo>(*rank);
    stored->host = LATIN1_GRAVE;
    project.subIdIndex.emplace(stored->subId, stored);
    EXPECT_EQ(FindLostNames(project), std::vector<std::string>{LATIN1_GRAVE});
}

TEST(WireNames, RefusalTextTellsTheNamesApart)
{
    const std::string text = RefusalText("/d/" + SHOWN, {"/d/" + LATIN1_GRAVE, "/d/" + LATIN1});
    EXPECT_NE(text.find("Cannot import /d/" + SHOWN + ":"), std::string::npos) << text;
    EXPECT_NE(text.find("rename /d/caf\\xE8, /d/caf\\xE9 "), std::string::npos) << text;
    EXPECT_EQ(text.find('\xE9'), std::string::npos) << text;
}

}  // namespace
