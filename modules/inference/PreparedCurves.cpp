#include "modules/inference/PreparedCurves.h"

#include <atomic>
#include <vector>

#include "modules/inference/CurveRepo.h"

namespace Vorn::Module::QLV {

PreparedCurves& PreparedCurves::Instance()
{
    static PreparedCurves prepared(Summary::BackgroundReads::Shared());
    return prepared;
}

void PreparedCurves::Prepare(const std::string& fileId, const std::string& dbPath)
{
    Forget(dbPath);
    std::vector<std::string> views = CurveRepo().QueryAllViews(fileId);
    if (views.size() > VIEWS_PREPARED) {
        views.resize(VIEWS_PREPARED);
    }
    for (const std::string& view : views) {
        ahead.Queue({dbPath, view}, [fileId, view](const std::atomic<bool>& stopped) {
            CurveRepo().PrepareCurve(fileId, view, stopped);
        });
    }
}

}  // namespace Vorn::Module::QLV
