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
    // The first curve alone first, so that nothing of ours slows the curve asked first; then the
    // rest, as many at once as the scheduler reads.
    std::vector<std::shared_ptr<ReadAhead::Read>> later;
    for (size_t at = 0; at < views.size(); ++at) {
        const std::string view = views[at];
        if (at > 0) {
            later.push_back(ahead.Hold({dbPath, view, CURVE}, [fileId, dbPath, view](const std::atomic<bool>& stopped) {
                ReadAhead::ReadsFrom(dbPath);
                CurveRepo().PrepareCurve(fileId, view, stopped);
            }));
        }
        later.push_back(ahead.Hold({dbPath, view, ROWS}, [fileId, dbPath, view](const std::atomic<bool>& stopped) {
            ReadAhead::ReadsFrom(dbPath);
            CurveRepo().PrepareTable(fileId, view, stopped);
        }));
    }
    const std::string first = views.front();
    ahead.Queue({dbPath, first, CURVE}, [fileId, dbPath, first, later, scheduler = std::weak_ptr(ahead.Reads())](
                                            const std::atomic<bool>& stopped) {
        ReadAhead::ReadsFrom(dbPath);
        CurveRepo().PrepareCurve(fileId, first, stopped);
        const auto reads = scheduler.lock();
        // Stopped, the later reads were stopped with it: queued, they never start.
        for (const auto& read : later) {
            if (reads) {
                reads->Queue(read);
            }
        }
    });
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
