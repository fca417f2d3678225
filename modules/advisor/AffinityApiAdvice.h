#pragma once
// Affinity-API advice: runs of framework operators on one thread that one fused call
// replaces. The trace database hands over, per thread, the outermost "aten::"/"npu::" calls
// in start order and the positions of the calls that can begin a rule; the rules are matched
// here, in memory.
//
//   outermost calls "aten::rsqrt", "aten::mul", "aten::type_as"
//     -> two rows at the "aten::rsqrt" call: rule 33 ("aten::rsqrt, aten::mul") and
//        rule 41 ("aten::rsqrt, aten::mul, aten::type_as"), both "plusket.npu_rms_norm"
//
// Only positions count: a pause between two calls of a run does not break it, another
// outermost call between them does.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/KeptOrders.h"
#include "modules/advisor/AdvisorErrorCodes.h"
#include "modules/timeline/sql/AffinityCallTable.h"
#include "protocol/AdvisorMessages.h"

namespace Vorn::Module::Advisor {

// One rule: the calls of a run in order and the call that replaces them. An element names one
// call or several alternatives joined by "|"; it accepts a call whose name equals one of them.
class AffinityApiRule {
public:
    AffinityApiRule(std::vector<std::string> originApis, std::string replaceApi, std::string note);

    // The alternatives of the first element.
    const std::vector<std::string>& FirstApiNames() const { return alternatives.front(); }
    // Per element, the names it accepts.
    const std::vector<std::vector<std::string>>& Elements() const { return alternatives; }
    // The elements joined by ", " as they are written: "aten::reshape|aten::view, aten::permute|aten::transpose".
    const std::string& OriginApiText() const { return originText; }
    const std::string& ReplaceApi() const { return replaceApi; }
    const std::string& Note() const { return note; }

private:
    std::vector<std::vector<std::string>> alternatives;  // per element, split once
    std::string originText;
    std::string replaceApi;
    std::string note;
};

// The 55 rules, in the order they are tried at one position (rule n is index n - 1).
const std::vector<AffinityApiRule>& AffinityApiRules();
// "startTime", "duration", "pid", "tid", "name".
const std::vector<std::string>& AffinityApiSortColumns();
// The eight titles of the export's header line.
const std::vector<std::string>& AffinityApiExportTitles();

// One advice row: the first call of a matched run and the rule's texts. Times are ns from the
// minimum timestamp; `end` may lie before `start` in a damaged file.
struct AffinityApiMatch {
    std::string id;
    std::string pid;
    std::string tid;
    std::string name;
    int32_t depth = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    std::string originApi;
    std::string replaceApi;
    std::string note;

    // end - start, 0 when the end lies before the start.
    uint64_t Duration() const { return end < start ? 0 : end - start; }
};

// Every alternative of every rule's first element.
std::set<std::string> CollectFirstApiNames(const std::vector<AffinityApiRule>& rules);
// What the request asks of the matching: orderBy and order as the request has them (an
// unknown column sorts by duration; anything but "ascend" is descending); equal start and end
// mean no time window.
struct AffinityApiQuery {
    std::string rankId;
    std::string orderBy;
    std::string order;
    uint64_t current = 1;
    uint64_t pageSize = 0;
    uint64_t startTime = 0;
    uint64_t endTime = 0;
};

// One advice row as kept: a call of the table and the rule (index into AffinityApiRules())
// whose run starts there.
struct AffinityAdviceRow {
    uint32_t call = 0;
    uint32_t rule = 0;
};

// Every advice row of a rank over the calls they point into, in matching order (group,
// position, rule): the texts of a row are built only when it is answered or exported. One
// matching serves every order.
struct AffinityMatches {
    Timeline::AffinityCallTable table;
    std::vector<AffinityAdviceRow> rows;
};

// The rows in one asked order (indices into `base->rows`).
using AffinityAdvice = OrderedRows<AffinityMatches>;

// Row `index` of the asked order.
const AffinityAdviceRow& RowAt(const AffinityAdvice& advice, size_t index);
AffinityApiMatch MatchAt(const AffinityAdvice& advice, size_t index);

// One row per rule matching at each listed call of each group of `table`, in group, position
// and rule order; names compared by text id. Only positions count: another outermost call
// inside a run breaks it.
std::vector<AffinityAdviceRow> MatchAffinityApiRules(const Timeline::AffinityCallTable& table);
// The rows' order by `orderBy` (one of the sort columns; anything else sorts by duration, a
// call ending before it starts lasting 0), ascending only for `order` "ASC": texts in byte
// order, equal rows in their matching order, so one page reads the same from request to request.
std::vector<uint32_t> SortAffinityAdviceRows(const AffinityMatches& matches, const std::string& orderBy,
                                             const std::string& order);

// Every advice row of the rank, sorted, shared with the kept copy of an earlier query of the
// same rank, order and window: pages, repeats and exports sort only once, and a new order of
// the same rank and window sorts the kept matches without reading again. Null on failure with
// `errorCode` 3001 (no trace database) or 9102 (the trace query failed), after a log line.
// `dbPath` receives the rank's database path.
std::shared_ptr<const AffinityAdvice> SharedAffinityApiAdvice(const AffinityApiQuery& query, int32_t& errorCode,
                                                              std::string* dbPath = nullptr);

// The answer's row of row `index` of the kept rows. False (after the log line) when it ends
// before it starts.
bool ToAffinityApiItem(const AffinityAdvice& advice, size_t index, const std::string& rankId,
                       Protocol::AffinityAPIItem& item);
// False (after the same log line, once) when a row's call ends before it starts: the check
// ToAffinityApiItem makes, for every row at once.
bool EveryRowEndsAfterItStarts(const AffinityAdvice& advice);

// The page `query.current` of the rank's rows into `response` (count of all rows, dbPath).
// False with `errorCode` 3001, 9102 or 3103 (a row of the page ends before it starts).
bool QueryAffinityApi(const AffinityApiQuery& query, Protocol::AffinityAPIResponse& response, int32_t& errorCode);

}  // namespace Vorn::Module::Advisor
