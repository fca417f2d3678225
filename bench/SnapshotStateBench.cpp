// "Memory/snapshot/state" at the last event of a generated 500 000-event slice with 10 000
// segment events, run through its handler in process, against a bare SELECT COUNT(*) over the
// same segment-event condition in the same run; and the blocks list mode without paging
// against a bare SELECT of the same rows, with the answer's size. Median of 5 rounds.
//
//   bench_SnapshotStateBench [--events=500000]
//
// Goal: the state at most 3x the bare count.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotHandlers.h"
#include "protocol/SnapshotMessages.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Adds up the first column of all rows. For a COUNT(*) there is one row, so the sum is the count;
// for a SELECT of whole rows the sum means nothing and only makes the loop use each row.
int64_t Bare(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    int64_t value = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        value += sqlite3_column_int64(statement, 0);
    }
    // Finalized first, because a connection closed with sqlite3_close_v2 lives on until its
    // statements are gone.
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace Vorn::Module::MemSnapshot;
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const int64_t events = Bench::ArgNumber<int64_t>(argc, argv, "events", 500000);
    Vorn::Test::TempDir dir{"pendrask-bench-snapshot-state"};
    const std::string snapshot = (dir / "s.pickle").string();
    // Generated() writes one segment event every 50 entries: 10 000 at 500 000 events.
    Vorn::Test::SnapshotSliceDbBuilder::Generated("0", 0, events).Write(snapshot + ".quorlet/slice.db");
    // One slice holds all events. Its last id is inclusive, so 500000 events end at 499999. The
    // file name is relative to the ".quorlet" folder the slice was written to.
    Vorn::Test::ManifestDevice device{events, {{0, 0, events - 1, "slice.db", true}}, {}};
    Vorn::Test::WriteSliceManifest(snapshot, Vorn::Test::SliceManifestJson({{"0", device}}, "complete", "", events));
    const std::string slicePath = snapshot + ".quorlet/slice.db";
    // The scope must outlive all requests below: the answers are collected in its session and read
    // from there at the end.
    Vorn::Test::SessionScope scope;

    // The snapshot's path serves as the project name. It is set while the request still has its
    // own type; the request then moves into a pointer to the base class, which HandleRequest
    // takes. Each call gets a handler of its own.
    const auto ask = [&](auto handler, auto request) {
        request->projectName = snapshot;
        std::unique_ptr<Vorn::Protocol::Request> base = std::move(request);
        handler.HandleRequest(base);
    };
    // Building the request is part of each round. The event asked for is the last one, so the
    // state has the whole slice behind it.
    const double state = Bench::MedianMs(5, [&] {
        auto request = std::make_unique<Vorn::Protocol::MemSnapshotStateRequest>();
        request->deviceId = "0";
        request->eventId = static_cast<uint64_t>(events - 1);
        ask(QueryMemSnapshotStateHandler(), std::move(request));
    });
    const std::string last = std::to_string(events - 1);
    // At the last event the id condition admits every row, so the action range alone decides what
    // is counted. BETWEEN includes both ends: actions 0, 1, 2 and 3.
    const double count = Bench::MedianMs(5, [&] {
        Bare(slicePath, "SELECT COUNT(*) FROM \"trace_entry_0\" WHERE id <= " + last + " AND action BETWEEN 0 AND 3");
    });
    std::cout << "state at the last event of " << events << " events: " << state << " ms, bare count " << count
              << " ms, ratio " << state / count << " (goal at most 3)\n";

    // These requests must stay the last ones sent, because the size below is taken from the last
    // recorded response.
    const double blocks = Bench::MedianMs(5, [&] {
        auto request = std::make_unique<Vorn::Protocol::MemSnapshotBlocksRequest>();
        request->params.deviceId = "0";
        request->params.eventType = "x";
        ask(QueryMemSnapshotBlockHandler(), std::move(request));
    });
    // The same block table in order of allocEventId, read by a bare statement as the baseline for
    // the list.
    const double select =
        Bench::MedianMs(5, [&] { Bare(slicePath, "SELECT * FROM \"block_0\" ORDER BY allocEventId"); });
    size_t answerBytes = 0;
    {
        // The size is worked out after the timing, so turning the answer into text here does not
        // count in the blocks figure. With no response, one of another type or one without JSON,
        // the size stays 0.
        auto responses = std::move(scope.session->responses);
        if (!responses.empty()) {
            const auto* typed = dynamic_cast<const Vorn::Protocol::JsonResponse*>(responses.back().get());
            if (const auto json = typed != nullptr ? typed->ToJson() : std::nullopt) {
                std::string text;
                Vorn::JsonUtil::WriteCompact(*json, text);
                answerBytes = text.size();
            }
        }
    }
    // The division is between integers and rounds down: an answer of 1.9 MiB is printed as 1.
    std::cout << "blocks list mode, every block: " << blocks << " ms, bare select " << select << " ms, ratio "
              << blocks / select << ", answer " << answerBytes / (1024 * 1024) << " MiB\n";
    // Runs while the temporary folder still exists; dir is destroyed only when main returns.
    Vorn::Module::FullDb::MemSnapshotDatabase::Reset();
    return 0;
}
