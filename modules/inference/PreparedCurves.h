#pragma once
// Curves built when their service database is announced ("parse/statisticCompleted"), so that
// the first "QLV/usage/view" a user asks finds its curve kept: reading a curve view of 10^6 rows
// takes longer than a first answer may.
//
//   PreparedCurves::Instance().Prepare("run1_0", "/x/grevlo_service_parsed.db");  // at the event
//   PreparedCurves::Instance().Wait("/x/grevlo_service_parsed.db", "usage_curve");  // a request
//
// The first views the database lists (as "QLV/group" lists them) are read in the background on
// the shared scheduler of background reads, one read a view, each keeping what the request would
// keep (the curve, the view's rows and their table orders) in the kept curves and within their
// budget. A request for a view still queued runs its read at once; one that comes while it runs
// waits for it rather than reading the view again. A new merge of the database, a new curve view
// and a reset stop what is queued or running.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "modules/operator/BackgroundReads.h"

namespace Vorn::Module::QLV {

class PreparedCurves {
public:
    // More views' rows than this would push each other out of the kept curves.
    static constexpr size_t VIEWS_PREPARED = 2;

    static PreparedCurves& Instance();
    explicit PreparedCurves(std::shared_ptr<Summary::BackgroundReads> reads) : ahead(std::move(reads)) {}

    // Queues the curves of the first views of the database `dbPath` registered under `fileId`,
    // in place of any queued before for it.
    void Prepare(const std::string& fileId, const std::string& dbPath);
    // Returns once the view's preparation, if one was queued, has ended (run here when it had
    // not begun).
    void Wait(const std::string& dbPath, const std::string& view) { ahead.Wait({dbPath, view}); }
    // Stops the database's preparations and waits for a running one to end.
    void Forget(const std::string& dbPath)
    {
        ahead.ForgetIf([&dbPath](const Key& key) { return key.first == dbPath; });
    }
    // The same for every database.
    void ForgetAll()
    {
        ahead.ForgetIf([](const Key&) { return true; });
    }

private:
    using Key = std::pair<std::string, std::string>;  // database, view
    Summary::KeyedBackgroundReads<Key> ahead;
};

}  // namespace Vorn::Module::QLV
