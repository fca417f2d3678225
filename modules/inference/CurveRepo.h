#pragma once
// The queries behind the curve commands. A merged service database holds views whose names end
// in "_curve"; the first column of such a view orders its rows (and carries the range of the
// table view), every further column is one series.
//
//   views a_curve, b_Curve, x_curve_old -> QueryAllViews = {"a_curve"}
//   rows (1, 5), (2, NULL), (2, NULL) -> QueryDataByColumn = {{"1","5"}, {"2","0"}}
//
// Every operation borrows one connection of the rank's pool, runs one statement and gives the
// connection back before it returns. Nothing fails to the caller: a missing connection,
// statement or result logs one warning and gives the empty result. Names from a request are
// never pasted unchecked: a view must be one of the database's own views (its columns are then
// read from the database), an order column one of those columns, and range bounds are bound.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/KeptOrders.h"
#include "database/TableQueryParams.h"
#include "modules/inference/CurveReduction.h"
#include "modules/inference/CurveRows.h"

namespace Vorn::Module::QLV {

class ServitizationContext;

class CurveRepo {
public:
    using Row = std::map<std::string, std::string>;  // column key -> text
    using Line = std::vector<std::string>;           // one text per column, in column order
    // Visible for testing: runs while an operation holds its borrowed connection.
    using HoldHook = std::function<void(const std::string& operation)>;

    CurveRepo();
    virtual ~CurveRepo() = default;
    CurveRepo(const CurveRepo&) = delete;
    CurveRepo& operator=(const CurveRepo&) = delete;

    // True when a service database is open under the rank id.
    bool HasRank(const std::string& rankId);
    // Changes with every reset of the service databases (ServitizationContext::ResetCount).
    uint64_t ResetCount();
    // The views whose names end in "_curve" (case-sensitive), in the database's listing order.
    virtual std::vector<std::string> QueryAllViews(const std::string& rankId);
    // The columns of the view; none when the name is no view of the database.
    virtual std::vector<TableColumn> QueryTableInfoByName(const std::string& rankId, const std::string& view);
    // The view's text in `translate` (value_zh, or value_en when `isZh` is false); empty when none.
    virtual std::string QueryTableNameDesc(const std::string& rankId, const std::string& view, bool isZh);
    // Every row of the view ordered by its first column, as lines of texts (NULL and empty
    // cells read "0"). A row equal to the line before it is dropped while reading.
    virtual std::vector<Line> QueryDataByColumn(const std::string& rankId, const std::string& view,
                                                const std::vector<TableColumn>& columns);
    // One page of `query.tableName`, optionally ranged on the first column and ordered.
    virtual std::vector<Row> QueryDataByColumnPage(const TableQueryParams& query,
                                                   const std::vector<TableColumn>& columns);
    // The usage view's lines of `QueryDataByColumn` reduced by `ReduceCurve`, kept per
    // database, view and columns once no merge writes into the database. The view's rows are
    // read once, in its own order, and kept for the table's pages too; they are ordered in
    // memory where that lands them as the sorted read would. A curve being prepared is waited
    // for.
    std::shared_ptr<const std::vector<Line>> QueryReducedCurve(const std::string& rankId, const std::string& view,
                                                               const std::vector<TableColumn>& columns);
    // What QueryReducedCurve keeps of the view, and what the table's pages keep of it (its rows
    // and their orders), each built ahead of a request; given up once `stopped` is set.
    void PrepareCurve(const std::string& rankId, const std::string& view, const std::atomic<bool>& stopped);
    void PrepareTable(const std::string& rankId, const std::string& view, const std::atomic<bool>& stopped);
    // The orders of the rows the curve's sorted read kept, worked out ahead of the table's pages.
    void PrepareCurveRowsOrders(const std::string& rankId, const std::string& view, const std::atomic<bool>& stopped);
    // The page of `QueryDataByColumnPage` and in `total` the rows of its range, cut from every
    // row of the range, kept once no merge writes into the database, in each order asked.
    std::vector<Row> QueryKeptPage(const TableQueryParams& query, const std::vector<TableColumn>& columns,
                                   uint64_t& total);
    // The rows the page query's range selects, on `rangeColumn`.
    virtual uint64_t QueryCountByTableName(const TableQueryParams& query, const std::string& rangeColumn);

    static void SetHoldHook(HoldHook hook);

    // Visible for testing: a bound text that reads as a decimal number ("-12", "1.5", "1e3").
    enum class BoundKind { INTEGER, REAL, TEXT };
    static BoundKind ClassifyBound(const std::string& text);

private:
    // The kept curve, else built from the kept rows where they tell its order (or by
    // `sortedRead`, the sorted read alone).
    std::shared_ptr<const std::vector<Line>> ReducedCurveOf(const std::string& rankId, const std::string& view,
                                                            const std::vector<TableColumn>& columns,
                                                            const std::atomic<bool>* stopped, bool sortedRead);
    // The curve of the sorted read; none when stopped.
    std::optional<std::vector<Line>> SortedCurve(const std::string& rankId, const std::string& view,
                                                 const std::vector<TableColumn>& columns,
                                                 const std::atomic<bool>* stopped);
    // What QueryDataByColumn reads, as one flat list of texts.
    CurveCells ReadCurveCells(const std::string& rankId, const std::string& view,
                              const std::vector<TableColumn>& columns);
    // The page query's SELECT without its LIMIT; empty when a name is unusable.
    static std::string RowsSql(const TableQueryParams& query, const std::vector<TableColumn>& columns);
    static Row RowOf(const Line& line, const std::vector<TableColumn>& columns);
    // Runs `sql` with the query's range bound and hands the executed statement, not yet
    // stepped, to `step`; false (logged) when no connection, statement or result can be had.
    bool StepRows(const TableQueryParams& query, const std::string& sql, const std::string& operation,
                  const std::function<void(sqlite3_stmt*)>& step,
                  const std::string& logText = "Query data by column page");
    // The same, each row as `width` texts.
    bool ReadRows(const TableQueryParams& query, const std::string& sql, const std::string& operation, size_t width,
                  const std::function<void(Line&&)>& take);

    // How the rows of a view (of the query's range) are read once for every order: the key
    // they are kept under, the statement and the read.
    struct RowsReading {
        std::string key;
        std::string sql;
        std::function<std::optional<CurveRows>()> build;
    };
    RowsReading RowsRead(const TableQueryParams& query, const std::vector<TableColumn>& columns,
                         const std::string& dbPath, const std::atomic<bool>* stopped = nullptr);
    // The query's range in its order, worked out from the kept rows; null where they cannot tell
    // that order (the statement sorts then).
    std::shared_ptr<const OrderedRows<CurveRows>> KeptTableOrder(const TableQueryParams& query,
                                                                 const std::vector<TableColumn>& columns,
                                                                 const std::string& dbPath);
    // The query's order of the whole view from the rows the curve's sorted read kept; null where
    // they are not kept or cannot tell it.
    std::shared_ptr<const OrderedRows<CurveRows>> CurveRowsOrder(const TableQueryParams& query,
                                                                 const std::vector<TableColumn>& columns,
                                                                 const std::string& dbPath);
    // The query's range in its order, cut from the kept rows of the whole view (as read, or the
    // curve's); null where they are not kept or cannot tell the range: a bound that is no number,
    // or texts in the first column, which the view's affinities compare.
    std::shared_ptr<const OrderedRows<CurveRows>> KeptRangeOrder(const TableQueryParams& query,
                                                                 const std::vector<TableColumn>& columns,
                                                                 const std::string& dbPath);
    static std::string TableOrderKey(size_t column, bool descending);
    // Rows of each end of the table's order by the first column kept from the curve's read (the
    // rows ascending by it, `sorted` or as read): the first pages after the curve, either way,
    // and the last.
    static constexpr size_t TABLE_END_ROWS = 200;
    static std::string TableEndsKey(const std::string& dbPath, const std::string& view,
                                    const std::vector<TableColumn>& columns);
    static void KeepTableEnds(const std::string& dbPath, const std::string& view,
                              const std::vector<TableColumn>& columns, const CurveRows& rows,
                              const std::vector<uint32_t>* sorted);
    // The kept ends of the view when they hold the page's rows.
    static std::shared_ptr<const CurveTableEnds> EndsHolding(const TableQueryParams& query,
                                                             const std::vector<TableColumn>& columns,
                                                             const std::string& dbPath);
    // The rows of the view ascending by the first column, as the curve's sorted read gives them:
    // kept beside its curve, they answer the table's orders (and count the view) until the rows
    // in the view's own order are kept.
    static std::string SortedRowsKey(const std::string& dbPath, const std::string& view,
                                     const std::vector<TableColumn>& columns);
    static void KeepSortedRows(const std::string& dbPath, const std::string& view,
                               const std::vector<TableColumn>& columns, CurveRows rows);
    // The rows the page is cut from are kept (in its order, or as read).
    bool RowsAtHand(const TableQueryParams& query, const std::vector<TableColumn>& columns,
                    const std::string& dbPath);

    std::shared_ptr<ServitizationContext> context;
};

}  // namespace Vorn::Module::QLV
