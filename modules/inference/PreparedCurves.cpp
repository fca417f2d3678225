#include "modules/inference/PreparedCurves.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/inference/CurveRepo.h"
#include "modules/inference/KeptCurves.h"

namespace Vorn::Module::QLV {

PreparedCurves& PreparedCurves::Instance()
{
    // What the reads fill is made first, so that it outlives them at the end of the process.
    KeptCurves::Instance();
    static PreparedCurves prepared(ReadAhead::Scheduler::Shared());
    return prepared;
}

void PreparedCurves::Prepare(const std::string& fileId, const std::string& dbPath)
{
    Forget(dbPath);
    std::vector<std::string> views = CurveRepo().QueryAllViews(fileId);
    if (views.size() > VIEWS_PREPARED) {
        views.resize(VIEWS_PREPARED);
    }
    if (views.empty()) {
        return;
    }
    // Every curve first, side by side in listing order: a curve is asked before any table page,
    // and a read of rows beside it slows it. The rows once the last curve is read.
    std::vector<std::shared_ptr<ReadAhead::Read>> rows;
    for (const std::string& view : views) {
        rows.push_back(ahead.Hold({dbPath, view, ROWS}, [fileId, dbPath, view](const std::atomic<bool>& stopped) {
            ReadAhead::ReadsFrom(dbPath);
            CurveRepo().PrepareTable(fileId, view, stopped);
        }));
    }
    const auto curvesLeft = std::make_shared<std::atomic<size_t>>(views.size());
    for (const std::string& view : views) {
        // The orders of the rows the curve read, worked out as soon as the curve is read: a few
        // passes over memory, no read of the file beside the next curve.
        const auto orders = ahead.Hold({dbPath, view, ORDERS}, [fileId, view](const std::atomic<bool>& stopped) {
            CurveRepo().PrepareCurveRowsOrders(fileId, view, stopped);
        });
        ahead.Queue({dbPath, view, CURVE}, [fileId, dbPath, view, rows, orders, curvesLeft,
                                            scheduler = std::weak_ptr(ahead.Reads())](const std::atomic<bool>& stopped) {
            ReadAhead::ReadsFrom(dbPath);
            CurveRepo().PrepareCurve(fileId, view, stopped);
            const auto reads = scheduler.lock();
            // Stopped, the reads after it were stopped with it: queued, they never start.
            if (!reads) {
                return;
            }
            reads->Queue(orders);
            if (curvesLeft->fetch_sub(1) != 1) {
                return;
            }
            for (const auto& read : rows) {
                reads->Queue(read);
            }
        });
    }
}

bool PreparedCurves::RowsUnderWay(const std::string& fileId, const std::string& dbPath, const std::string& view)
{
    const std::lock_guard<std::mutex> guard(userRowsLock);
    if (!ahead.Done({dbPath, view, ROWS}) || !ahead.Done({dbPath, view, USER_ROWS})) {
        return true;
    }
    if (ahead.Find({dbPath, view, ROWS}) == nullptr || ahead.Find({dbPath, view, USER_ROWS}) != nullptr) {
        return false;
    }
    // Named by no input: what the user asked for keeps within the budget alone.
    ahead.QueueFirst({dbPath, view, USER_ROWS}, [fileId, view](const std::atomic<bool>& stopped) {
        CurveRepo().PrepareTable(fileId, view, stopped);
    });
    return true;
}

}  // namespace Vorn::Module::QLV
