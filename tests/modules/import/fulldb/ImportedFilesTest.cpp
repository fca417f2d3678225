// The record of a profiler database imported to the end holds only while the file is exactly the
// one imported: any write since (its bytes, its size, its time, another file copied over it)
// makes it a file to walk again, and so does another backend's cache folder.

#include "modules/import/fulldb/ImportedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::FullDb::DbTraceSideIndex;
using Vorn::Module::FullDb::ImportedFiles;

class ImportedFilesTest : public ::testing::Test {
protected:
    void SetUp() override { DbTraceSideIndex::Instance().SetFolder(folder.Path() / "cache"); }
    void TearDown() override { DbTraceSideIndex::Instance().SetFolder({}); }

    fs::path Built(const std::string& name)
    {
        const fs::path path = folder.Path() / name;
        Vorn::Test::WriteSqlDatabase(path.string(), "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);");
        return path;
    }

    Vorn::Test::TempDir folder{"pendrask-imported-files"};
};

TEST_F(ImportedFilesTest, HoldsUntilTheFileChangesInAnyWay)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
        bool stillAsImported;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const fs::path&) {}, true},
        {"its time moved", [](const fs::path& path) {
             Vorn::Test::SetModifiedNs(path.string(), Vorn::Test::ModifiedNs(path.string()) + 1000);
         }, false},
        {"a row added", [](const fs::path& path) {
             Vorn::Test::WriteSqlDatabase(path.string(), "INSERT INTO t VALUES (3);");
         }, false},
        {"its change counter moved, its time set back", [](const fs::path& path) {
             const int64_t modified = Vorn::Test::ModifiedNs(path.string());
             Vorn::Test::GarbleLastPage(path.string());
             Vorn::Test::SetModifiedNs(path.string(), modified);
         }, false},
        {"a copy of it renamed over it", [](const fs::path& path) {
             const fs::path copy = path.string() + ".copy";
             fs::copy_file(path, copy);
             Vorn::Test::SetModifiedNs(copy.string(), Vorn::Test::ModifiedNs(path.string()));
             fs::rename(copy, path);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Built(std::to_string(&c - cases.data()) + ".db");
        EXPECT_FALSE(ImportedFiles::Instance().IsAsImported(path.string()));
        ASSERT_TRUE(ImportedFiles::Instance().Record(path.string()));
        c.change(path);
        EXPECT_EQ(ImportedFiles::Instance().IsAsImported(path.string()), c.stillAsImported);
    }
}

TEST_F(ImportedFilesTest, IsKeptInTheCacheFolderAndForgotten)
{
    const fs::path path = Built("kept.db");
    ASSERT_TRUE(ImportedFiles::Instance().Record(path.string()));
    EXPECT_TRUE(ImportedFiles::Instance().IsAsImported(path.string()));
    DbTraceSideIndex::Instance().SetFolder(folder.Path() / "another-cache");
    EXPECT_FALSE(ImportedFiles::Instance().IsAsImported(path.string()));
    DbTraceSideIndex::Instance().SetFolder(folder.Path() / "cache");
    EXPECT_TRUE(ImportedFiles::Instance().IsAsImported(path.string()));
    ImportedFiles::Instance().Forget(path.string());
    EXPECT_FALSE(ImportedFiles::Instance().IsAsImported(path.string()));
}

// A file whose import writes into it (an ftrace database) is that import's file while it is
// written, whatever the writes change, until another file takes its place; once its import has
// recorded it, only the record tells, and no stamp the file carries does.
TEST_F(ImportedFilesTest, AFileBeingImportedIsTheSameFileUntilAnotherTakesItsPlace)
{
    auto& files = ImportedFiles::Instance();
    const fs::path path = Built("being.db");
    const fs::path other = Built("other.db");
    EXPECT_FALSE(files.IsTheImportedFile(path.string()));
    files.BeginImport(path.string());
    Vorn::Test::WriteSqlDatabase(path.string(), "PRAGMA user_version = 7; INSERT INTO t VALUES (3);");
    EXPECT_TRUE(files.IsTheImportedFile(path.string())) << "its own import's writes";
    EXPECT_FALSE(files.IsAsImported(path.string())) << "nothing recorded yet";
    const fs::path copy = path.string() + ".copy";
    fs::copy_file(other, copy);
    fs::rename(copy, path);
    EXPECT_FALSE(files.IsTheImportedFile(path.string())) << "another file renamed over it";

    files.BeginImport(path.string());
    ASSERT_TRUE(files.Record(path.string()));
    EXPECT_TRUE(files.IsTheImportedFile(path.string()));
    Vorn::Test::WriteSqlDatabase(other.string(), "PRAGMA user_version = 7;");
    fs::copy_file(other, path, fs::copy_options::overwrite_existing);
    EXPECT_FALSE(files.IsTheImportedFile(path.string())) << "another stamped file copied over it in place";
}

}  // namespace
