// The window of a failed import's take-back: a later import of the file waits for it, since the
// take-back's own writes would otherwise read as another program writing the file.

#include "modules/import/fulldb/ImportUndo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using Vorn::Module::FullDb::ImportUndo;
using namespace std::chrono_literals;

TEST(ImportUndoTakeBack, ALaterImportWaitsUntilEveryTakeBackOfItsFileHasEnded)
{
    auto& undo = ImportUndo::Instance();
    const std::string path = "/tmp/pendrask-undo-window/a.db";
    EXPECT_TRUE(undo.WaitForTakeBack(path, 0ms));

    auto first = undo.TakeBackBegins(path);
    auto second = undo.TakeBackBegins(path);
    EXPECT_FALSE(undo.WaitForTakeBack(path, 20ms));
    EXPECT_TRUE(undo.WaitForTakeBack("/tmp/pendrask-undo-window/other.db", 0ms));

    auto waiting = std::async(std::launch::async, [&] { return undo.WaitForTakeBack(path, 10s); });
    first.reset();
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // the second still runs
    second.reset();
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(undo.WaitForTakeBack(path, 0ms));
}

}  // namespace
