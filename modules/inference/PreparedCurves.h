#pragma once
// Curves built when their service database is announced ("parse/statisticCompleted"), so that
// the first "QLV/usage/view" a user asks finds its curve kept: reading a curve view of 10^6 rows
// takes longer than a first answer may.
//
//   PreparedCurves::Instance().Prepare("run1_0", "/x/grevlo_service_parsed.db");  // at the event
//   PreparedCurves::Instance().Wait("/x/grevlo_service_parsed.db", "usage_curve");  // a request
//
// The first views the database lists (as "QLV/group" lists them) are read in the background on
// the shared scheduler of reads ahead, two reads a view: the sorted read for its curve (one
// read, whether or not rows tie on the curve's time) and the read in its own order for its table
// (the rows and their orders). The views' curves are read first, side by side, and their rows
// once every curve is read: a curve is asked first, and a read of rows beside it would slow it.
// The rows a curve's read brings are ordered as soon as it ends, for the table's orders until the
// rows in the view's own order are kept. Each keeps what the request would keep, in the kept
// curves and within their budget. A request for a read still queued runs it at once; one that
// comes while it runs waits for it rather than reading the view again. A new merge of the
// database, a new curve view and a reset stop what is queued or running.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "common/ReadAhead.h"

namespace Vorn::Module::QLV {

class PreparedCurves {
public:
    // More views' rows than this would push each other out of the kept curves.
    static constexpr size_t VIEWS_PREPARED = 2;

    static PreparedCurves& Instance();
    explicit PreparedCurves(std::shared_ptr<ReadAhead::Scheduler> reads) : ahead(std::move(reads)) {}

    // Queues the curves of the first views of the database `dbPath` registered under `fileId`,
    // in place of any queued before for it.
    void Prepare(const std::string& fileId, const std::string& dbPath);
    // Return once the view's curve, or its table's rows, if queued, are prepared (read here
    // when their read had not begun).
    void WaitForCurve(const std::string& dbPath, const std::string& view) { ahead.Wait({dbPath, view, CURVE}); }
    void WaitForRows(const std::string& dbPath, const std::string& view) { ahead.Wait({dbPath, view, ROWS}); }
    // A read of the view's rows is queued or running, for a page that must not wait for it.
    // Read ahead but not kept (over what reads ahead may keep, or dropped since), they are read
    // again for the user, once, and that read is under way; false when the view has no read of
    // its rows or the user's has ended (the page reads them itself).
    bool RowsUnderWay(const std::string& fileId, const std::string& dbPath, const std::string& view);
    // No read of the view is queued or running.
    bool Ready(const std::string& dbPath, const std::string& view)
    {
        return ahead.Done({dbPath, view, CURVE}) && ahead.Done({dbPath, view, ORDERS}) &&
               ahead.Done({dbPath, view, ROWS}) && ahead.Done({dbPath, view, USER_ROWS});
    }
    // Stops the database's preparations and waits for a running one to end.
    void Forget(const std::string& dbPath)
    {
        ahead.ForgetIf([&dbPath](const Key& key) { return std::get<0>(key) == dbPath; });
    }
    // The same for every database.
    void ForgetAll()
    {
        ahead.ForgetAll();
    }

private:
    enum Part { CURVE, ORDERS, ROWS, USER_ROWS };
    using Key = std::tuple<std::string, std::string, Part>;  // database, view, what of it
    ReadAhead::KeyedReads<Key> ahead;
    std::mutex userRowsLock;  // one read of a view's rows for the user, whatever the pages at once
};

}  // namespace Vorn::Module::QLV
