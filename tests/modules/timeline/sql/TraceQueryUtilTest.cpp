// Meta types given as text, duration totals, binding in argument order, and the import's
// path test.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "protocol/TimelineRequests.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/TempDir.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::TraceQueryUtil;

TEST(TraceQueryUtil, ParseMetaTypeByNameOrLeadingNumber)
{
    // A known name gives its number. Otherwise leading blanks and a sign are read, then digits up
    // to the first other character, so "7abc" is 7. Whatever cannot be read gives 0, which is also
    // the number of "Zorbel Hardware", so a caller cannot tell the two apart by the result.
    // 4294967301 is 2^32 + 5, hence the 5 that cutting it to 32 bits would leave.
    const std::vector<std::pair<std::string, int32_t>> cases{
        {"TEXT", 27},
        {"Zorbel Hardware", 0},
        {"PYTORCH_API", 5},
        {"UB", 35},
        {"text", 0},  // names match byte for byte
        {"7", 7},
        {"7abc", 7},
        {"  +12", 12},
        {"\t-3x", -3},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648},
        {"2147483648", 0},            // beyond 32 bits: 0, not the narrowed value
        {"4294967301", 0},            // would read as 5 when narrowed
        {"99999999999999999999", 0},  // beyond 64 bits
    };
    for (const auto& [text, metaType] : cases) {
        EXPECT_EQ(TraceQueryUtil::ParseMetaType(text), metaType) << '"' << text << '"';
    }
}

// The second MatMul adds to the first instead of replacing it: 5 + 7 = 12.
TEST(TraceQueryUtil, AddDurationKeepsOneTotalPerKey)
{
    TraceQueryUtil::DurationMap durations;
    TraceQueryUtil::AddDuration(durations, "MatMul", 5);
    TraceQueryUtil::AddDuration(durations, "Add", 2);
    TraceQueryUtil::AddDuration(durations, "MatMul", 7);
    EXPECT_EQ(durations, (TraceQueryUtil::DurationMap{{"Add", 2}, {"MatMul", 12}}));
}

// SetUp opens a new sample database before each test. The ids, counts and times expected below
// rest on those sample rows.
class ExecuteQuery : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().SampleRows()); }
};

TEST_F(ExecuteQuery, BindsTextsAndIntegersInArgumentOrder)
{
    // The member shapes in use: (text), (text, 64, 64), (text, text, 64, 64), (64, 64, text, 64, 64).
    auto one = Prepare("SELECT id FROM STRING_IDS WHERE value = ?");
    // The result goes into one variable that is used again below, while each statement keeps a
    // variable of its own.
    auto rows = TraceQueryUtil::ExecuteQuery(*one, std::string("Enqueue"));
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt64("id"), 2);

    // The casts make the comparison numeric even if the columns hold text; compared as text, '900'
    // would come after '5000'.
    auto three = Prepare("SELECT count(*) AS n FROM PYTORCH_API p JOIN STRING_IDS s ON p.name = s.id "
                         "WHERE s.value = ? AND CAST(p.startNs AS INTEGER) >= ? AND CAST(p.endNs AS INTEGER) <= ?");
    // Signed and unsigned 64-bit values can be mixed in one call.
    rows = TraceQueryUtil::ExecuteQuery(*three, std::string("aten::add"), int64_t{1000}, uint64_t{5000});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt64("n"), 1);

    // Both results depend on the order of the binds: swapped values would give "ba" and -14
    // instead of "ab" and 10 - (-4) = 14.
    auto four = Prepare("SELECT ? || ? AS joined, ? - ? AS difference");
    // A string literal is bound as text in the same way as a std::string.
    rows = TraceQueryUtil::ExecuteQuery(*four, std::string("a"), "b", int64_t{10}, int64_t{-4});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetStringByName("joined"), "ab");
    EXPECT_EQ(rows->GetInt64("difference"), 14);

    auto five = Prepare("SELECT startNs - ? AS s, endNs - ? AS e FROM TASK WHERE deviceId = ? AND endNs >= ? AND "
                        "startNs <= ? ORDER BY startNs");
    // The offset is passed twice because the statement has a placeholder for it in each of two
    // columns. The start of 3400 is 3500 less that offset of 100.
    rows = TraceQueryUtil::ExecuteQuery(*five, uint64_t{100}, uint64_t{100}, std::string("0"), int64_t{3000},
                                        int64_t{3600});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt64("s"), 3400);
    EXPECT_FALSE(rows->Next());
}

TEST_F(ExecuteQuery, ThrowsWhenTheStatementDoesNotRun)
{
    auto statement = Prepare("SELECT ? AS a");
    try {
        // The statement has one placeholder and prepares without trouble, so the failure arises
        // only when the second value is bound.
        TraceQueryUtil::ExecuteQuery(*statement, std::string("x"), int64_t{1});  // one value too many
        // Without this line the test would pass if nothing were thrown.
        FAIL() << "no exception";
    } catch (const Vorn::Module::DatabaseException& exception) {
        EXPECT_STREQ(exception.what(), "Failed to ExecuteQuery.");
    }
}

TEST(ImportPath, UnsafeWhenTheSecurityCheckRefusesIt)
{
    Vorn::Test::TempDir folder;
    const std::filesystem::path file = folder / "trace.json";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before its path is tested.
    std::ofstream(file) << "[]";
    EXPECT_FALSE(Vorn::Module::Timeline::IsImportPathUnsafe(file.string()));
    // A folder is accepted as well as a file; what is refused below is a path that does not exist
    // and an empty one.
    EXPECT_FALSE(Vorn::Module::Timeline::IsImportPathUnsafe(folder.Path().string()));
    EXPECT_TRUE(Vorn::Module::Timeline::IsImportPathUnsafe((folder / "missing").string()));
    EXPECT_TRUE(Vorn::Module::Timeline::IsImportPathUnsafe(""));
}

}  // namespace
}  // namespace SqlBuilderTest
