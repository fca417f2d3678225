// The project validity check on trees built in a temporary folder. Paths are checked in
// strict mode, the framework's default: group-writable entries are refused.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/global/CheckProjectValidHandler.h"
#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::Module::CheckProjectValidHandler;
using Vorn::Module::ProjectWalkLimits;
using Vorn::Module::Global::ProjectExplorerManager;
using Vorn::Protocol::ProjectCheckErrorDetail;
using Vorn::Test::MakeFolder;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;
using namespace Vorn::Test::Global;

namespace {

// Builds small trees on disk, runs the static `CheckDataPaths` over them and compares the complete
// ordered list of findings, so a missing, extra or reordered finding fails a test. `Walk` gathers
// the return value, the result code and the findings of one run, with each finding reduced to
// layer, code, path and message. The last test goes through a handler object instead, because
// judging a project needs the manager and its database. Strict mode is state shared by all the
// tests: those that need links turn it off for their own scope, and it must be on again when they
// end.
constexpr uintmax_t kGiB = 1024ULL * 1024 * 1024;
// The group write bit (0020) is what makes strict mode refuse the entry; 0644 would pass.
constexpr auto kGroupWritable = std::filesystem::perms(0664);

// A file of `size` bytes that takes no room on disk.
std::string SparseFile(const std::filesystem::path& path, uintmax_t size)
{
    // The file has to exist before `resize_file` can extend it.
    WriteFile(path);
    std::filesystem::resize_file(path, size);
    return path.string();
}

std::string Fifo(const std::filesystem::path& path)
{
    // Mode 0644 has no group write bit, so the finding is about the kind of entry and not its
    // permissions. `EXPECT_EQ` is used because the fatal `ASSERT_` macros cannot return from a
    // function that gives a value.
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path.string();
}

// Keeps the order of the details, since the tests compare whole vectors and so check the walk
// order too.
std::vector<Finding> Simplify(const std::vector<ProjectCheckErrorDetail>& details)
{
    std::vector<Finding> findings;
    for (const auto& detail : details) {
        findings.push_back({detail.layer, detail.error, detail.path, detail.message});
    }
    return findings;
}

struct WalkOutcome {
    bool clean = false;
    int32_t result = 0;
    std::vector<Finding> findings;
};

// Left out, `limits` takes the defaults of `ProjectWalkLimits`; the bounds test passes tiny ones
// to reach the limits with a few files.
WalkOutcome Walk(const std::vector<std::string>& paths, const ProjectWalkLimits& limits = {})
{
    WalkOutcome outcome;
    std::vector<ProjectCheckErrorDetail> details;
    outcome.clean = CheckProjectValidHandler::CheckDataPaths(paths, outcome.result, details, limits);
    outcome.findings = Simplify(details);
    return outcome;
}

// These texts are compared in full, so a change of wording in the checks must be repeated here.
const std::string kGroupWritableReason = "path is writable by group or others (refused in strict mode)";
const std::string kNotFileOrFolder = "path is neither a regular file nor a folder";
const std::string kMissing = "path does not exist or cannot be reached";
const std::string kTooMany = "Too many paths to check.";

}  // namespace

TEST(ProjectValidityWalk, FindingsFollowTheBreadthFirstWalkWithTheirLayers)
{
    TempDir root("pendrask-check");
    const std::string a = MakeFolder(root / "A");
    const std::string aCsv = WriteFile(root / "A" / "a.csv", "x", kGroupWritable);
    MakeFolder(root / "A" / "b");
    const std::string cJson = WriteFile(root / "A" / "b" / "c.json", "x", std::filesystem::perms(0666));
    const std::string fifo = Fifo(root / "A" / "b" / "fifo");
    WriteFile(root / "A" / "b" / ".hidden", "x", kGroupWritable);  // never examined
    // One byte over the limit, and sparse, so the 10 GiB need not be on disk.
    const std::string zDb = SparseFile(root / "A" / "z.db", 10 * kGiB + 1);
    const std::string missing = (root / "missing").string();

    const WalkOutcome outcome = Walk({a, missing});
    EXPECT_FALSE(outcome.clean);
    // The later code 3 for `z.db` does not replace it.
    EXPECT_EQ(outcome.result, 2) << "the code of the first finding";
    // `missing` is given after `A` but reported first: the children of `A` queue behind both data
    // paths. Layer 1 then holds `a.csv`, `b` and `z.db`, and the children of `b` follow in layer
    // 2.
    const std::vector<Finding> expected = {
        {0, 2, missing, kMissing},
        {1, 2, aCsv, kGroupWritableReason},
        {1, 3, zDb, "The file size exceeds the limit."},
        {2, 2, cJson, kGroupWritableReason},
        {2, 2, fifo, kNotFileOrFolder},
    };
    EXPECT_EQ(outcome.findings, expected);
}

TEST(ProjectValidityWalk, NothingBelowAFailingFolderIsExamined)
{
    TempDir root("pendrask-check");
    const std::string open = MakeFolder(root / "open", std::filesystem::perms(0775));
    // This file would give a finding of its own if it were examined, so its absence from the
    // result shows that the walk stopped at the folder.
    WriteFile(root / "open" / "bad.csv", "x", kGroupWritable);
    const WalkOutcome outcome = Walk({open});
    EXPECT_EQ(outcome.findings, (std::vector<Finding>{{0, 2, open, kGroupWritableReason}}));
}

TEST(ProjectValidityWalk, SizeLimitsDependOnTheExactExtension)
{
    TempDir root("pendrask-check");
    struct Case {
        std::string name;
        uintmax_t size;
        bool allowed;
    };
    // The limits are inclusive: 2 GiB passes for `.csv` and one byte more fails. The match is
    // case-sensitive, so `upper.CSV` passes at 3 GiB. A file named just `.csv` passes as well;
    // `std::filesystem` also sees no extension in such a name.
    const std::vector<Case> cases = {
        {"at.csv", 2 * kGiB, true},         {"over.csv", 2 * kGiB + 1, false}, {"upper.CSV", 3 * kGiB, true},
        {"DATA.CSV", 3 * kGiB, true},       {"data", 3 * kGiB, true},          {".csv", 3 * kGiB, true},
        {"a.b.CSV", 3 * kGiB, true},        {"t.json", 10 * kGiB + 1, false},  {"t.bin", 10 * kGiB, true},
        {"t.db", 10 * kGiB + 1, false},     {"t.txt", 20 * kGiB, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string path = SparseFile(root / item.name, item.size);
        const WalkOutcome outcome = Walk({path});
        EXPECT_EQ(outcome.clean, item.allowed);
        if (!item.allowed) {
            EXPECT_EQ(outcome.findings, (std::vector<Finding>{{0, 3, path, "The file size exceeds the limit."}}));
        }
    }
}

TEST(ProjectValidityWalk, OverLongPathsAreRefusedByThePathCheck)
{
    TempDir root("pendrask-check");
    // The last component has 256 + 4 = 260 bytes. Neither path in this test is created, yet the
    // findings speak of length and not of a missing path, so length is checked first.
    const std::string longName = (root / std::string(256, 'n')).string() + ".csv";
    std::string deep = root.Path().string();
    // Each component stays at 200 bytes, below the 255 limit, so only the total length can be at
    // fault.
    while (deep.size() <= 4096) {
        deep += "/" + std::string(200, 'd');
    }
    const WalkOutcome outcome = Walk({longName, deep});
    ASSERT_EQ(outcome.findings.size(), 2u);
    EXPECT_EQ(outcome.findings[0], (Finding{0, 2, longName, "a path component is longer than 255 bytes"}));
    EXPECT_EQ(outcome.findings[1], (Finding{0, 2, deep, "path is longer than 4096 bytes"}));
}

TEST(ProjectValidityWalk, BoundsEndTheWalkWithOneFinding)
{
    TempDir root("pendrask-check");
    const std::string folder = MakeFolder(root / "f");
    const std::string first = WriteFile(root / "f" / "1", "x", kGroupWritable);
    const std::string second = WriteFile(root / "f" / "2", "x");
    const std::string third = WriteFile(root / "f" / "3", "x");
    const std::string missing = (root / "missing").string();

    // Too many data paths: refused while seeding, nothing examined.
    const WalkOutcome seeded = Walk({missing, second, third}, ProjectWalkLimits{2, 100});
    // `missing` has no finding here, which shows that the walk never began. The first limit bounds
    // the queue, the second the entries examined.
    EXPECT_EQ(seeded.findings, (std::vector<Finding>{{0, 2, third, kTooMany}}));

    // A folder whose children overflow the queue: the walk ends at the refused child.
    const WalkOutcome queued = Walk({folder}, ProjectWalkLimits{2, 100});
    // With the folder itself taken off the queue, `1` and `2` fill its two places and `3` is
    // refused. `1` is group-writable but goes unreported, as the walk ends before it is examined.
    EXPECT_EQ(queued.findings, (std::vector<Finding>{{1, 2, third, kTooMany}}));

    // The examination budget: the entry taken beyond it is named, the rest dropped.
    const WalkOutcome examined = Walk({folder}, ProjectWalkLimits{100, 2});
    // The folder and `1` use up the budget of 2, so `2` is the entry named and `3` is dropped. The
    // finding already made for `1` is kept.
    EXPECT_EQ(examined.findings,
              (std::vector<Finding>{{1, 2, first, kGroupWritableReason}, {1, 2, second, kTooMany}}));
    EXPECT_EQ(examined.result, 2);
}

// Links are followed only in non-strict mode (what the shell runs); strict mode refuses them.
class NonStrictPaths {
public:
    NonStrictPaths() { Vorn::FileUtil::SetStrictMode(false); }
    // Sets strict mode on rather than restoring an earlier value, so nested guards would end
    // non-strict mode too early.
    ~NonStrictPaths() { Vorn::FileUtil::SetStrictMode(true); }
    // A copy would switch strict mode back on when destroyed, while the first guard is still in
    // scope.
    NonStrictPaths(const NonStrictPaths&) = delete;
    NonStrictPaths& operator=(const NonStrictPaths&) = delete;
};

TEST(ProjectValidityWalk, LinksBackUpTheTreeAreReportedOnceAndNotFollowed)
{
    NonStrictPaths nonStrict;
    TempDir root("pendrask-check");
    const std::string data = MakeFolder(root / "data");
    MakeFolder(root / "data" / "inner");
    WriteFile(root / "data" / "inner" / "trace.json", "[]");
    // A relative target is resolved from the folder holding the link, so `..` in `inner` leads to
    // `data`. The next link reaches the same folder by an absolute path.
    std::filesystem::create_directory_symlink("..", root / "data" / "inner" / "up");
    std::filesystem::create_directory_symlink(data, root / "data" / "inner" / "abs");

    const WalkOutcome outcome = Walk({data});
    const std::string kLink = "The path is a link to a folder that was already checked.";
    // The findings name the links, not their target, and come in name order.
    EXPECT_EQ(outcome.findings, (std::vector<Finding>{{2, 2, data + "/inner/abs", kLink},
                                                      {2, 2, data + "/inner/up", kLink}}));
    EXPECT_EQ(outcome.result, 2);
}

TEST(ProjectValidityWalk, EachFolderIsListedOnceHoweverManyPathsLeadToIt)
{
    NonStrictPaths nonStrict;
    TempDir root("pendrask-check");
    const std::string data = MakeFolder(root / "data");
    MakeFolder(root / "data" / "x");
    const std::string bad = WriteFile(root / "data" / "x" / "big.csv");
    std::filesystem::resize_file(bad, 2 * kGiB + 1);
    // Sorted: "a" (a link, entered first), "b" (a link to the same folder), "x" (the folder).
    std::filesystem::create_directory_symlink("x", root / "data" / "a");
    std::filesystem::create_directory_symlink(root / "data" / "x", root / "data" / "b");

    const WalkOutcome outcome = Walk({data});
    // `a` is entered first, so `big.csv` is reported once, under the path through `a`. `b` is then
    // a repeated link and gets a finding, while the real folder `x` is passed over silently.
    EXPECT_EQ(outcome.findings,
              (std::vector<Finding>{{1, 2, data + "/b", "The path is a link to a folder that was already checked."},
                                    {2, 3, data + "/a/big.csv", "The file size exceeds the limit."}}));

    // A data path inside another one is not a link: its folder is listed once, no finding.
    const std::string x = (root / "data" / "x").string();
    // With the file small again and both links gone, a finding could come only from meeting `x`
    // twice.
    std::filesystem::resize_file(bad, 1);
    std::filesystem::remove(root / "data" / "a");
    std::filesystem::remove(root / "data" / "b");
    EXPECT_TRUE(Walk({data, x}).clean);
    EXPECT_TRUE(Walk({x, x}).clean);
}

TEST(ProjectValidityCheck, PassingPathsAreMadeRealThenJudgedForTheProject)
{
    TempDir root("pendrask-check");
    // The temporary folder may itself lie behind a link, so the expected path must be canonical to
    // equal the converted ones.
    const std::string data = std::filesystem::canonical(MakeFolder(root / "data")).string();
    WriteFile(root / "data" / "trace.json", "[]");
    ProjectExplorerManager manager((root / "system_memory.db").string());
    auto held = Project("held", data, 0, File(data, 0, data));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(held, false));
    CheckProjectValidHandler handler(manager);

    struct Case {
        std::string projectName;
        std::vector<std::string> paths;
        int32_t result;
    };
    // The first two paths are spelled differently from the stored one, so they match `data` only
    // after conversion. The codes 4 and -1 come with no findings: they judge the project, not the
    // tree.
    const std::vector<Case> cases = {
        {"fresh", {root.Path().string() + "/./data"}, 0},
        {"held", {root.Path().string() + "/data/../data"}, 4},
        {"", {data}, -1},
    };
    // Taken by value because the call rewrites `paths` in place.
    for (auto item : cases) {
        SCOPED_TRACE(item.projectName);
        int32_t result = 0;
        std::vector<ProjectCheckErrorDetail> findings;
        handler.CheckProjectValid(item.projectName, item.paths, result, findings);
        EXPECT_EQ(result, item.result);
        EXPECT_TRUE(findings.empty());
        EXPECT_EQ(item.paths, std::vector<std::string>{data}) << "converted to the real path";
    }

    int32_t result = 0;
    std::vector<std::string> none;
    std::vector<ProjectCheckErrorDetail> findings;
    // The same name gave 4 above; with no paths the result is 6, so the empty list is judged
    // before the name.
    handler.CheckProjectValid("held", none, result, findings);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(Simplify(findings), (std::vector<Finding>{{0, 6, "", "File not exist."}}));
}
