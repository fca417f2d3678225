// The line curve's view statement and its reading back from the text SQLite keeps of it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "database/SqliteHandle.h"
#include "modules/inference/LineCurveView.h"
#include "modules/timeline/handler/CreateCurveHandler.h"

namespace {

using Vorn::Module::QLV::LineCurveSelect;
using Vorn::Module::QLV::ReadLineCurveView;

// The view as the curve command defines it, read back from sqlite_master.
std::string StoredViewText(const std::string& statement)
{
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // Declared before the statement handle, so it is destroyed after it: SQLite won't fully close
    // a connection that still has an unfinalized statement.
    const Vorn::Module::SqliteConnectionHandle db(raw);
    EXPECT_EQ(sqlite3_exec(raw, "CREATE TABLE slice(timestamp, duration, track_id, name);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_stmt* read = nullptr;
    // The in-memory database starts empty and gets one view, so the first row is the text wanted.
    EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT sql FROM sqlite_master WHERE type = 'view'", -1, &read, nullptr),
              SQLITE_OK);
    const Vorn::Module::SqliteStatementHandle statementHandle(read);
    EXPECT_EQ(sqlite3_step(read), SQLITE_ROW);
    // The column's text belongs to the statement; the returned string copies it before the handles
    // go out of scope.
    return reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
}

TEST(LineCurveViewTest, TheCurveCommandsViewIsKnownAgain)
{
    // The view's name differs from the slice name, so the name check below can't pass on the
    // view's own title.
    const std::string stored = StoredViewText(Vorn::Module::Timeline::CreateCurveHandler::LineCurveStatement(
        "mat.mul@1_7_curve", "mat.mul@1", 7, 1700000000000000000ULL));
    const auto view = ReadLineCurveView(stored);
    ASSERT_TRUE(view) << stored;
    EXPECT_EQ(view->offset, 1700000000000000000LL);
    EXPECT_EQ(view->trackId, 7);
    EXPECT_EQ(view->name, "mat.mul@1");
    // SQLite keeps the statement without its closing semicolon; one added back is still accepted,
    // while two are refused in the next test.
    EXPECT_TRUE(ReadLineCurveView(stored + ";"));
    // The bubble curve's view is another statement.
    EXPECT_FALSE(ReadLineCurveView(StoredViewText(Vorn::Module::Timeline::CreateCurveHandler::BubbleCurveStatement(
        "x_bubble_7_curve", "x", 7, 0))));
}

TEST(LineCurveViewTest, OtherTextsAreNotTheView)
{
    const std::string head = "CREATE VIEW 'v' AS ";
    const std::string select = LineCurveSelect("x", 7, 5);
    // The unchanged text must be read first, or the refusals below could come from the head alone.
    ASSERT_TRUE(ReadLineCurveView(head + select));
    // "SELECT timestamp - " is 19 characters long, so index 19 is the offset's digit 5 and
    // substr(20) is what follows it. 9223372036854775808 is one more than the largest int64.
    for (const std::string& other : {
             head + select + " LIMIT 3",
             head + select + ";;",
             head + LineCurveSelect("x", 7, 5).replace(19, 1, "05"),           // another spelling of 5
             head + "SELECT timestamp - 9223372036854775808" + select.substr(20),  // past int64
             head + LineCurveSelect("x' OR name = 'y", 7, 5),
             "CREATE TEMP VIEW 'v' AS " + select,
             head + select.substr(0, select.size() - 1),
         }) {
        EXPECT_FALSE(ReadLineCurveView(other)) << other;
    }
}

}  // namespace
