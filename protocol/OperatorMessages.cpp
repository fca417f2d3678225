/*
 * Holds the table of operator groups, the column names a request may sort or filter by, and the
 * parameter checks built on both. Each check stops at the first failure, leaves its text in
 * `error` and returns false, so the order of the tests decides which message the caller sees.
 * Group names are looked up through FindGroup, and column names are compared with fixed sets
 * through InAny. ReadOperatorFilters fills the filter list whose columns CheckFilterColumns
 * judges.
 */
#include "protocol/OperatorMessages.h"

#include "common/ParamCheck.h"
#include "protocol/JsonFields.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {

namespace {

using Module::CheckParamText;
using Module::CheckPathParamText;
using Module::CheckParamTextAllowEmpty;
using Module::CheckParamTextPrefixed;

// Lowest accepted value: -1 and 0 pass, -2 is refused.
constexpr int64_t MIN_TOP_K = -1;
constexpr const char kTopKInvalid[] = "topK must be greater than or equal to -1.";
constexpr const char kOrderByInvalid[] = "orderBy is invalid.";
constexpr const char kFilterColumnInvalid[] = "filter column is invalid.";

// An empty device passes: the handler fills it later.
bool CheckDevice(std::string_view deviceId, std::string_view prefix, std::string& error)
{
    return CheckParamTextPrefixed(CheckParamTextAllowEmpty, deviceId, prefix, error);
}

// `second` may be null, for checks that allow a single set of columns.
bool InAny(const OperatorColumnSet& first, const OperatorColumnSet* second, std::string_view column)
{
    return first.contains(column) || (second != nullptr && second->contains(column));
}

// An empty orderBy passes, as no order was asked for; any other text must match a column name
// exactly, including case.
bool CheckOrderBy(const std::string& orderBy, const OperatorColumnSet& first, const OperatorColumnSet* second,
                  std::string& error)
{
    if (!orderBy.empty() && !InAny(first, second, orderBy)) {
        error = kOrderByInvalid;
        return false;
    }
    return true;
}

// Unlike orderBy, an empty column name is refused, since a filter has to name what it filters. An
// empty list passes.
bool CheckFilterColumns(const std::vector<OperatorColumnFilter>& filters, const OperatorColumnSet& first,
                        const OperatorColumnSet* second, std::string& error)
{
    for (const auto& filter : filters) {
        if (filter.columnName.empty() || !InAny(first, second, filter.columnName)) {
            error = kFilterColumnInvalid;
            return false;
        }
    }
    return true;
}

// Null for a name outside the table. The pointer may be kept, because the table is a const static
// that lives until the program ends.
const OperatorGroupInfo* FindGroup(std::string_view group)
{
    const auto& table = GetOperatorGroupTable();
    const auto it = table.find(group);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Groups and columns

const std::map<std::string, OperatorGroupInfo, std::less<>>& GetOperatorGroupTable()
{
    // The first number is the kind that OperatorMoreInfoParams::CheckParams compares with
    // literals, so renumbering a group means changing that test too. std::less<> lets find take a
    // string_view without building a string.
    static const std::map<std::string, OperatorGroupInfo, std::less<>> table = {
        {"Operator Type", {0, false}},         {"Operator", {1, false}},
        {"Input Shape", {2, false}},           {"Communication Operator Type", {3, true}},
        {"Communication Operator", {4, true}},
    };
    return table;
}

std::string NormalizeOperatorGroup(std::string_view group)
{
    // The condition covers the whole "or": "" stays "", "Operator" stays "Operator", and
    // "operator" becomes "unknown" because case counts.
    return group.empty() || FindGroup(group) != nullptr ? std::string(group) : "unknown";
}

// An empty or unknown name counts as not being a communication group.
bool IsCommunicationOperatorGroup(std::string_view group)
{
    const OperatorGroupInfo* info = FindGroup(group);
    return info != nullptr && info->isCommunication;
}

int GetOperatorGroupKind(std::string_view group)
{
    const OperatorGroupInfo* info = FindGroup(group);
    return info == nullptr ? UNKNOWN_OPERATOR_GROUP_KIND : info->kind;
}

const OperatorColumnSet& OperatorStatisticOrderColumns()
{
    static const OperatorColumnSet columns = {"opType",  "count",   "totalTime", "avgTime",   "maxTime",
                                              "minTime", "accCore", "opName",    "inputShape"};
    return columns;
}

const OperatorColumnSet& OperatorDetailOrderColumns()
{
    static const OperatorColumnSet columns = {"name",        "type",       "accCore",     "startTime", "duration",
                                              "waitTime",    "blockNum",   "inputShape",  "inputType", "inputFormat",
                                              "outputShape", "outputType", "outputFormat"};
    return columns;
}

// Each of these columns is also in OperatorStatisticOrderColumns, but not the reverse: "count" can
// be sorted by, not filtered by.
const OperatorColumnSet& OperatorStatisticFilterColumns()
{
    static const OperatorColumnSet columns = {"opType", "opName", "accCore", "inputShape"};
    return columns;
}

const OperatorColumnSet& OperatorDetailFilterColumns()
{
    static const OperatorColumnSet columns = {"name", "type", "accCore"};
    return columns;
}

// ---------------------------------------------------------------------------------------
// Checks

bool CheckOperatorQueryParams(const OperatorCategoryReqParams& params, std::string& error)
{
    // The group is tested only as text here, without a look in the group table;
    // NormalizeOperatorGroup is what maps unknown names.
    if (!CheckParamTextPrefixed(CheckPathParamText, params.rankId, "rankId is invalid. ", error) ||
        !CheckDevice(params.deviceId, "deviceId is invalid. ", error) ||
        !CheckParamTextPrefixed(CheckParamText, params.group, "group is invalid. ", error)) {
        return false;
    }
    if (params.topK < MIN_TOP_K) {
        error = kTopKInvalid;
        return false;
    }
    return true;
}

bool CheckOperatorExportParams(const OperatorExportParams& params, std::string& error)
{
    if (!CheckParamTextPrefixed(CheckPathParamText, params.rankId, "[Operator]Failed to check rankId in export op detail.",
                                error) ||
        !CheckDevice(params.deviceId, "[Operator]Failed to check deviceId in export op detail.", error) ||
        !CheckParamTextPrefixed(CheckParamText, params.group, "[Operator]Failed to check group in export op detail.",
                                error)) {
        return false;
    }
    if (params.topK < MIN_TOP_K) {
        // No test left a detail here: whatever the caller's text held follows the prefix.
        error = "[Operator]Failed to check topK in export op detail." + error;
        return false;
    }
    return true;
}

bool OperatorStatisticReqParams::CheckParams(std::string& error) const
{
    // Tested before the page and the names, so a bad topK is the one reported when several values
    // are wrong. Of the columns, "inputType" passes as orderBy, being a detail order column, but
    // is refused as a filter, being in neither filter set.
    if (topK < MIN_TOP_K) {
        error = kTopKInvalid;
        return false;
    }
    // The statistic and detail commands share this check, so either accepts both views' columns.
    return CheckPageParams(pageSize, current, error) &&
           CheckParamTextPrefixed(CheckPathParamText, rankId, "rankId is invalid. ", error) &&
           CheckDevice(deviceId, "deviceId is invalid. ", error) &&
           CheckOrderBy(orderBy, OperatorStatisticOrderColumns(), &OperatorDetailOrderColumns(), error) &&
           CheckFilterColumns(filters, OperatorStatisticFilterColumns(), &OperatorDetailFilterColumns(), error);
}

bool OperatorMoreInfoParams::CheckParams(std::string& error) const
{
    if (!CheckParamTextPrefixed(CheckPathParamText, rankId, "rankId is invalid. ", error) ||
        !CheckDevice(deviceId, "deviceId is invalid. ", error)) {
        return false;
    }
    // One of the two names is enough; a refused opName leaves its detail in `error`.
    if (!CheckParamText(opName, error) &&
        !CheckParamTextPrefixed(CheckParamText, opType, "opName and opType are invalid. ", error)) {
        return false;
    }
    const int kind = GetOperatorGroupKind(group);
    // Lets through "Operator Type" (0), "Input Shape" (2) and "Communication Operator Type" (3);
    // "Operator" (1) and "Communication Operator" (4) are refused.
    if (kind != 0 && kind != 2 && kind != 3) {
        error = "group is not supported for more-info queries.";
        return false;
    }
    // Only the detail columns count here, hence the null second set: orderBy "totalTime" passes
    // the statistic check but is refused in this one.
    return CheckOrderBy(orderBy, OperatorDetailOrderColumns(), nullptr, error) &&
           CheckFilterColumns(filters, OperatorDetailFilterColumns(), nullptr, error);
}

// `filters` is filled before the lengths are tested, so after false it may already hold entries
// and should not be used.
bool ReadOperatorFilters(const Request& request, const rapidjson::Value& message,
                         std::vector<OperatorColumnFilter>& filters, std::string& error)
{
    // A filter that parses to something other than an object is as bad as one that does not parse.
    ReadColumnFilterTexts(Json::ParamsOf(message), "filters", request.command, filters, error, true);
    return CheckColumnFilterLengths(filters, error);
}

}  // namespace Vorn::Protocol
