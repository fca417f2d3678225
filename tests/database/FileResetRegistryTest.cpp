// The resets of the caches kept per file: each registered reset runs once per replaced file,
// is told which file, and goes with its registration.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/FileResetRegistry.h"

namespace {

using Vorn::Module::FileResetRegistration;
using Vorn::Module::FileResetRegistry;
using Vorn::Module::ReplacedFile;

TEST(ReplacedFile, NamesItsIdsAndItsPathHoweverWritten)
{
    const ReplacedFile file("/runs/a/rank.db", {"host 0", "host 1"});
    EXPECT_EQ(file.Path(), "/runs/a/rank.db");
    // The path itself counts as an id, though only the two hosts were passed in.
    EXPECT_EQ(file.Ids(), (std::set<std::string>{"/runs/a/rank.db", "host 0", "host 1"}));
    // Paths are compared in normalized form, so "." and ".." segments make no difference; "host 1"
    // matches as an id.
    for (const char* name : {"/runs/a/rank.db", "/runs/a/../a/rank.db", "/runs/a/./rank.db", "host 1"}) {
        EXPECT_TRUE(file.Names(name)) << name;
    }
    // Only whole names match: "host" is merely the start of an id, and "rank.db-wal" merely begins
    // with the path.
    for (const char* name : {"", "/runs/b/rank.db", "/runs/a/rank.db-wal", "host 2", "host"}) {
        EXPECT_FALSE(file.Names(name)) << name;
    }
}

TEST(FileResetRegistry, EachResetRunsOncePerFileInRegistrationOrder)
{
    auto& registry = FileResetRegistry::Instance();
    std::vector<std::string> calls;
    {
        // The registration lasts as long as this object, so the enclosing block decides when both
        // resets go.
        const FileResetRegistration first("first", [&calls](const ReplacedFile& file) {
            calls.push_back("first " + file.Path());
        });
        const FileResetRegistration second("second", [&calls](const ReplacedFile& file) {
            calls.push_back("second " + file.Path() + (file.Names("host 0") ? " with host 0" : ""));
        });
        const auto names = registry.Names();
        // The registry is shared by the whole process and may already hold other resets, so only
        // the last two names are compared. Stepping back two from the end needs at least two
        // entries, hence the assertion that stops the test.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ((std::vector<std::string>(names.end() - 2, names.end())),
                  (std::vector<std::string>{"first", "second"}));

        registry.ResetFile(ReplacedFile("/runs/a.db", {"host 0"}));
        // No ids this time, so the second reset's question about "host 0" is answered with no.
        registry.ResetFile(ReplacedFile("/runs/b.db", {}));
        EXPECT_EQ(calls, (std::vector<std::string>{"first /runs/a.db", "second /runs/a.db with host 0",
                                                   "first /runs/b.db", "second /runs/b.db"}));
    }
    // Gone with their registrations.
    calls.clear();
    // Repeats a file that both resets recorded above; one that outlived its registration would add
    // to the emptied list.
    registry.ResetFile(ReplacedFile("/runs/a.db", {"host 0"}));
    EXPECT_TRUE(calls.empty());
    for (const auto& name : registry.Names()) {
        EXPECT_NE(name, "first");
        EXPECT_NE(name, "second");
    }
}

// A reset may make another cache, which registers while the resets run: no deadlock, and the
// new reset runs from the next file on.
TEST(FileResetRegistry, AResetMayRegisterAnother)
{
    auto& registry = FileResetRegistry::Instance();
    std::vector<std::string> calls;
    // Held outside the reset, so the new registration survives the call that creates it.
    std::unique_ptr<FileResetRegistration> made;
    const FileResetRegistration maker("maker", [&](const ReplacedFile& file) {
        calls.push_back("maker " + file.Path());
        // Registers on the first file only; the second run finds it already made.
        if (!made) {
            made = std::make_unique<FileResetRegistration>(
                "made", [&calls](const ReplacedFile& later) { calls.push_back("made " + later.Path()); });
        }
    });
    // Yields only "maker", since "made" joins during this run; the next file reaches both, in
    // registration order.
    registry.ResetFile(ReplacedFile("/runs/a.db", {}));
    registry.ResetFile(ReplacedFile("/runs/b.db", {}));
    made.reset();
    EXPECT_EQ(calls, (std::vector<std::string>{"maker /runs/a.db", "maker /runs/b.db", "made /runs/b.db"}));
}

}  // namespace
