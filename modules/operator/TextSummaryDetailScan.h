#pragma once
// What the detail pages, the export walk, one side of a comparison and the more-info pages of an
// imported rank share over "kernel_detail": the detail statement's select lists, a cell's text as
// the rows show it, and the id scan of the table in ranges side by side, then ordered in memory.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/PartedRead.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/KeptPages.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/TextSummaryParts.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary::TextDetail {

// A column name as an SQL identifier, inner quotes doubled.
std::string QuotedIdentifier(const std::string& name);
// The outer select of every detail statement: positions 0-14, then the counters, then the row id.
std::string DetailSelect(const std::string& stepSpacing, const std::set<std::string>& pmuNames, bool withRowId = false);
// The columns the outer select reads, for the subquery: sorting whole rows of every kernel of a
// device costs twice as much as sorting these.
std::string SourceColumns(const std::set<std::string>& pmuNames, bool withRowId = false, const std::string& extra = "");

// How a detail statement's cell is written: its text as SQLite gives it, a real with three
// decimals (as a stream writes it) or a 32-bit integer.
enum class CellForm { TEXT, FIXED3, INT32 };

// Room for the longest fixed text of a double: the largest one's 309 digits, sign and decimals.
using CellScratch = std::array<char, 400>;

// The cell's text, valid until the next step or the next use of `scratch`; "" for NULL.
std::string_view CellText(sqlite3_stmt* statement, int column, CellForm form, CellScratch& scratch);

// The rows one range of the id scan read, with the texts their values point into.
struct DetailScanPart {
    std::vector<DetailScanRow> rows;
    SortTexts texts;
    bool opened = true;
    bool failed = false;
};

// Ranges of the id scan read side by side at most.
inline constexpr size_t MAX_SCAN_PARTS = 4;

// A scan of the kernel table (`sql`, its id range bound by `scan`) in ranges of at least
// `partIds` ids, each on a read-only connection of its own to the file at `path`, each range's
// rows read by `scan.ReadRange` into its Part (which tells whether it `opened` and `failed`);
// none when the table is too small to split or a connection does not open (the caller then
// reads it whole on the shared connection). The ranges are the parted read's, the outer ends
// open so that no row is missed.
template <typename Part, typename Scan>
std::vector<Part> ScanInRanges(Database& shared, const std::string& path, int64_t partIds, const std::string& sql,
                               const Scan& scan, const std::string& context)
{
    const std::optional<RowIdRange> bounds = ReadRowIdBounds(shared, TextSummarySql::KERNEL_TABLE);
    if (!bounds) {
        return {};
    }
    const RowIdPartBudget budget{MAX_SCAN_PARTS, static_cast<uint64_t>(std::max<int64_t>(partIds, 1))};
    std::vector<RowIdRange> ranges = SplitRowIds(*bounds, budget);
    if (ranges.size() < 2) {
        return {};
    }
    const size_t room = RowIdPartRoom(ranges.front());
    OpenOuterEnds(ranges);
    std::vector<Part> parts(ranges.size());
    ReadPartsOnOwnConnections(path, sql, {"QueryDetail", "the detail id scan", context}, parts,
                              [&scan, &ranges, room](OperatorStatement& statement, size_t at, Part& part) {
                                  if constexpr (requires { part.rows.Reserve(size_t{}); }) {
                                      part.rows.Reserve(room);
                                  } else {
                                      (void)room;  // a part that cannot reserve
                                  }
                                  scan.ReadRange(statement, ranges[at].first, ranges[at].last, part);
                              });
    if (!std::all_of(parts.begin(), parts.end(), [](const Part& part) { return part.opened; })) {
        return {};
    }
    return parts;
}

// The rows of every part one after another, each part's texts moved behind the ones before.
std::vector<DetailScanRow> JoinScanParts(std::vector<DetailScanPart>& parts, SortTexts& texts);

// The kept ids of a scan: its rows read in ranges side by side, or (no ranges to read) by
// `readWhole` into one part, then ordered as `order` asks. Nothing after a failed read.
template <typename Scan, typename ReadWhole>
std::optional<KeptDetailResult> ScanAndOrderIds(Database& shared, const std::string& path, int64_t partIds,
                                                const std::string& sql, const Scan& scan, const std::string& context,
                                                const DetailOrder& order, const ReadWhole& readWhole)
{
    std::vector<DetailScanPart> parts = ScanInRanges<DetailScanPart>(shared, path, partIds, sql, scan, context);
    if (parts.empty()) {
        parts.emplace_back();
        if (!readWhole(parts.back())) {
            return std::nullopt;
        }
    }
    if (std::any_of(parts.begin(), parts.end(), [](const DetailScanPart& part) { return part.failed; })) {
        return std::nullopt;
    }
    SortTexts texts;
    std::vector<DetailScanRow> rows = JoinScanParts(parts, texts);
    KeptDetailResult kept;
    kept.rows = OrderDetailIds(std::move(rows), texts, order);
    kept.total = static_cast<int64_t>(kept.rows.size());
    return kept;
}

}  // namespace Vorn::Module::Summary::TextDetail
