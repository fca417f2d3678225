// Readers of the system-view, events-view, table-data, kernel and memcpy commands, with
// the string-encoded filter list and the custom classification rules they share.

#include "modules/timeline/protocol/TimelineProtocol.h"

#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {

namespace {

// Passed to NewRequest as a third argument by the readers that have a message of their own; the
// other readers call it with the JSON and `error` alone. This one serves two commands, the
// overview and its "more details" list, so it cannot tell which of them failed.
constexpr char kOverallFailure[] = "Failed to set request base info for system view overall command.";
constexpr char kFtraceStatFailure[] = "Failed to set request base info for system view ftrace stat command.";
constexpr char kKernelMfuFailure[] = "Failed to set request base info for kernel MFU list command.";
constexpr char kMemcpyOverallFailure[] = "Failed to set request base info for memcpy overall command.";
constexpr char kKernelOverallFailure[] = "Failed to set request base info for kernel overall command.";

// The rule messages are fixed texts that name neither the rule's position nor its category.
// Reading stops at the first problem, so a list with several bad rules reports just the earliest
// one.
constexpr char kRulesNotArray[] = "Custom classification rules must be an array.";
constexpr char kInvalidRule[] = "Invalid custom classification rule.";
constexpr char kSplitNotBoolean[] = "Custom classification splitByDirection must be a boolean.";
constexpr char kKeywordsNotStrings[] = "Custom classification keywords must be strings.";

// One "filterconditions" or "equalConditions" element: {"col": ..., "content": ...}.
void ReadTableDataCondition(const rapidjson::Value& element, TableDataCondition& condition)
{
    // Nothing is reported from here, since the function returns void. The length of a filter's
    // content is checked afterwards by ReadTableDataDetailRequest, once the whole list has been
    // read.
    TimelineProtocol::ReadTextMember(element, "col", condition.col);
    TimelineProtocol::ReadTextMember(element, "content", condition.content);
}

// One rule: {"category": text, "keywords": [text, ...], "splitByDirection": bool}. False
// with the reason in `error` when it is malformed.
bool ReadCustomClassificationRule(const rapidjson::Value& element, CustomClassificationRule& rule, std::string& error)
{
    // Both keys are required, and a missing key and one of the wrong type give the same message.
    // Emptiness is not refused: {"category": "", "keywords": []} passes, because only the types
    // are tested and the keyword loop then runs zero times.
    const rapidjson::Value* category = Json::FindMember(element, "category");
    const rapidjson::Value* keywords = Json::FindMember(element, "keywords");
    if (category == nullptr || !category->IsString() || keywords == nullptr || !keywords->IsArray()) {
        error = kInvalidRule;
        return false;
    }
    rule.category = Json::TextOf(*category);
    // Set before the lookup so that a rule without the key splits by direction; only an explicit
    // false turns it off.
    rule.splitByDirection = true;
    if (const rapidjson::Value* split = Json::FindMember(element, "splitByDirection"); split != nullptr) {
        // Tested before GetBool, which rapidjson allows only on a boolean. A number is not
        // converted: "splitByDirection": 1 is refused.
        if (!split->IsBool()) {
            error = kSplitNotBoolean;
            return false;
        }
        rule.splitByDirection = split->GetBool();
    }
    // One bad keyword refuses the whole rule. For ["a", 3], "a" is already in `rule.keywords` when
    // the 3 is met, so a rule must not be used after a false return; ReadCustomClassificationRules
    // drops it.
    for (const auto& keyword : keywords->GetArray()) {
        if (!keyword.IsString()) {
            error = kKeywordsNotStrings;
            return false;
        }
        rule.keywords.push_back(Json::TextOf(keyword));
    }
    return true;
}

// "current", "pageSize" (32-bit), "startTime", "endTime": the page and window of the
// overviews.
template <typename OverviewParams>
void ReadOverviewPageAndWindow(const rapidjson::Value& params, OverviewParams& fields)
{
    // A template because the system-view, memcpy and kernel overviews keep these four fields in
    // separate parameter types. The two page fields go through the 32-bit reader here, whereas
    // other commands read "current" and "pageSize" with the 64-bit one, so a type used here needs
    // 32-bit page fields. The order of start and end is not looked at; that is left to the window
    // check declared in TimelineRequestChecks.h.
    TimelineProtocol::ReadUint32Member(params, "current", fields.current);
    TimelineProtocol::ReadUint32Member(params, "pageSize", fields.pageSize);
    TimelineProtocol::ReadUint64Member(params, "startTime", fields.startTime);
    TimelineProtocol::ReadUint64Member(params, "endTime", fields.endTime);
}

// The keys "systemView/overall" and the two detail commands share after their own.
bool ReadOverallParams(const rapidjson::Value& params, SystemViewOverallParams& fields, std::string& error)
{
    // The page and window step cannot refuse, so the result is that of the classification rules
    // alone. On false the page and window are already filled in, which does no harm as both
    // callers then discard the request.
    ReadOverviewPageAndWindow(params, fields);
    return TimelineProtocol::ReadCustomClassificationRules(params, fields.customClassificationRules, error);
}

}  // namespace

// Works in two steps: the parse turns the "filterCondition" texts into column conditions in
// `filters`, then the length check goes over what was collected, and its result is the one
// returned. `command` is needed by the parse step only. Callers drop their request on false, so a
// partly filled `filters` does not get out. Whether the column names are valid is a separate
// question, which the handlers' checks answer for the events view and the ftrace statistics.
bool TimelineProtocol::ReadFilterConditions(const rapidjson::Value& params, const std::string& command,
                                            std::vector<ColumnCondition>& filters, std::string& error)
{
    ReadColumnFilterTexts(params, "filterCondition", command, filters, error);
    return CheckColumnFilterLengths(filters, error);
}

// Appends the request's rules to `rules` in their given order and stops at the first malformed
// one. The rules before it stay in the vector: with three rules of which the second is bad, one is
// left there and the result is false. Callers must therefore discard the output on false, as
// ReadOverallParams does by passing the result on.
bool TimelineProtocol::ReadCustomClassificationRules(const rapidjson::Value& params,
                                                     std::vector<CustomClassificationRule>& rules, std::string& error)
{
    const rapidjson::Value* list = Json::FindMember(params, "customClassificationRules");
    // The key is optional. Without it the call succeeds and `rules` stays as it was, while a value
    // that is present but no array, such as a single rule object, is refused rather than taken as
    // a list of one.
    if (list == nullptr) {
        return true;
    }
    if (!list->IsArray()) {
        error = kRulesNotArray;
        return false;
    }
    for (const auto& element : list->GetArray()) {
        // Declared inside the loop so that each element starts with no keywords.
        // ReadCustomClassificationRule appends to `keywords`, so a rule reused between passes
        // would carry the previous rule's keywords along.
        CustomClassificationRule rule;
        if (!ReadCustomClassificationRule(element, rule, error)) {
            return false;
        }
        rules.push_back(std::move(rule));
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// System view, events view, table data

std::unique_ptr<Request> TimelineProtocol::ReadSystemViewRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<SystemViewRequest>(json, error);
    // Later lines write through `request`, so a failed creation has to leave at once. `error` was
    // handed to NewRequest, and nothing is added to it here.
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    // A reference into the request, not a copy: filling `fields` fills the object that is
    // returned.
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "type", fields.type);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    ReadTextMember(params, "order", fields.order);
    // The handler's check lets a page value of this command go up to 10000000000, more than the
    // 4294967295 that 32 bits can hold, so both are read as 64-bit numbers. The ranges themselves
    // are not tested here.
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadFlagMember(params, "isQueryTotal", fields.isQueryTotal);
    ReadTextMember(params, "layer", fields.layer);
    ReadTextMember(params, "searchName", fields.searchName);
    // Has to come after the text is read. On a refusal the half-built request is destroyed with
    // its pointer, and the caller gets null with the reason in `error`.
    if (!CheckFilterTextLength("searchName", fields.searchName, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSystemViewOverallRequest(const rapidjson::Value& json,
                                                                        std::string& error)
{
    auto request = NewRequest<SystemViewOverallRequest>(json, error, kOverallFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    ReadTextMember(params, "rankId", request->params.rankId);
    // Only the classification rules can fail at this point. A zero page or a reversed window
    // passes through and is refused later by CheckSystemViewOverallParams.
    if (!ReadOverallParams(params, request->params, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSystemViewOverallMoreDetailsRequest(const rapidjson::Value& json,
                                                                                   std::string& error)
{
    auto request = NewRequest<SystemViewOverallMoreDetailsRequest>(json, error, kOverallFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    // Only strings are categories.
    Json::ReadTextList(params, "categoryList", fields.categoryList, Json::NonText::SKIP);
    ReadTextMember(params, "name", fields.name);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    // The name is checked first, and the `||` skips the shared keys when it is too long. A request
    // with both a too long name and a malformed rule therefore reports the name.
    if (!CheckFilterTextLength("name", fields.name, error) || !ReadOverallParams(params, fields, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadSystemViewFtraceStatRequest(const rapidjson::Value& json,
                                                                           std::string& error)
{
    auto request = NewRequest<SystemViewFtraceStatRequest>(json, error, kFtraceStatFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "layer", fields.layer);
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    // The command name is taken from the request itself, so this can run only once NewRequest has
    // succeeded. It is the one step after creation that can refuse; the zero-page and orderBy
    // tests belong to CheckFtraceStatParams.
    if (!ReadFilterConditions(params, request->command, fields.filterCondition, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadEventsViewRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<EventsViewRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // Called without a mode for elements that are not text, unlike "categoryList" above, which
    // asks explicitly for them to be skipped.
    ReadTextList(params, "threadIdList", fields.threadIdList);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    // The page key is "currentPage" here and in the table-data detail, but "current" in the
    // system-view and kernel commands. The key must match the command, as each reader looks for
    // one spelling only.
    ReadUint64Member(params, "currentPage", fields.currentPage);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "rankId", fields.rankId);
    // Its presence is not enforced while reading: the demand for a process id is made by
    // CheckEventsViewParams, together with the page range and the window.
    ReadTextMember(params, "pid", fields.pid);
    ReadTextMember(params, "processName", fields.processName);
    ReadTextMember(params, "tid", fields.tid);
    ReadTextMember(params, "threadName", fields.threadName);
    ReadTextMember(params, "metaType", fields.metaType);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    if (!ReadFilterConditions(params, request->command, fields.filterCondition, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadTableDataNameListRequest(const rapidjson::Value& json,
                                                                        std::string& error)
{
    auto request = NewRequest<TableDataNameListRequest>(json, error);
    // Nothing after creation can refuse, so one return serves both outcomes: the filled request,
    // or the null pointer that NewRequest gave.
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        ReadTextMember(params, "rankId", request->params.rankId);
        ReadFlagMember(params, "isZh", request->params.isZh);
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadTableDataDetailRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<TableDataDetailRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    // Objects here, unlike the string-encoded "filterCondition".
    Json::ReadObjectList(params, "filterconditions", fields.filterconditions, ReadTableDataCondition);
    Json::ReadObjectList(params, "equalConditions", fields.equalConditions, ReadTableDataCondition);
    // Runs over the list in request order and stops at the first content that is refused. The
    // column name is passed as the label of the text, in the place where other readers pass a
    // fixed key such as "searchName".
    for (const auto& condition : fields.filterconditions) {
        if (!CheckFilterTextLength(condition.col, condition.content, error)) {
            return nullptr;
        }
    }
    ReadTextMember(params, "rankId", fields.rankId);
    ReadUint64Member(params, "selectKey", fields.selectKey);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadUint64Member(params, "currentPage", fields.currentPage);
    ReadTextMember(params, "order", fields.order);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "type", fields.type);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadExpAnaAICoreFreqRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<ExpAnaAICoreFreqRequest>(json, error);
    // The same shape as the name list reader: a failed creation falls through, and the null
    // pointer is returned as it is.
    if (request != nullptr) {
        ReadTextMember(Json::ParamsOf(json), "rankId", request->params.rankId);
    }
    return request;
}

// ---------------------------------------------------------------------------------------
// Kernels and memcpy

std::unique_ptr<Request> TimelineProtocol::ReadKernelDetailsRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<KernelDetailsRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    // Read at 64 bits and not range-checked here. CheckKernelDetailParams refuses a zero in either
    // page field before it looks at the window.
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadTextMember(params, "coreType", fields.coreType);
    ReadTextMember(params, "searchName", fields.searchName);
    ReadFlagMember(params, "computingOnly", fields.computingOnly);
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    // Read last, after the plain members, none of which can refuse. A filter that is too long thus
    // discards a request that is otherwise complete.
    if (!ReadFilterConditions(params, request->command, fields.filterCondition, error)) {
        return nullptr;
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadKernelE2ETimeRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<KernelE2ETimeRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    // The window and page are stored as sent; no step after NewRequest returns null in this
    // reader. Sorting arrives under "sortField" and "sortOrder" here, not under the "orderBy" and
    // "order" of the neighbouring kernel commands.
    ReadUint64Member(params, "startTime", fields.startTime);
    ReadUint64Member(params, "endTime", fields.endTime);
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadTextMember(params, "pathType", fields.pathType);
    ReadTextMember(params, "opName", fields.opName);
    ReadTextMember(params, "sortField", fields.sortField);
    ReadTextMember(params, "sortOrder", fields.sortOrder);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadKernelRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<KernelRequest>(json, error);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadTextMember(params, "dbPath", fields.dbPath);
    ReadTextMember(params, "name", fields.name);
    // This command carries one start and a length instead of a "startTime" and "endTime" pair, so
    // the reader for the shared page and window keys does not fit it.
    ReadUint64Member(params, "timestamp", fields.timestamp);
    ReadUint64Member(params, "duration", fields.duration);
    ReadTextMember(params, "threadId", fields.threadId);
    ReadTextMember(params, "processId", fields.processId);
    ReadTextMember(params, "metaType", fields.metaType);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadCommunicationKernelRequest(const rapidjson::Value& json,
                                                                          std::string& error)
{
    auto request = NewRequest<CommunicationKernelRequest>(json, error);
    // The three texts are copied without a length check, so creation is the only step that can
    // yield null.
    if (request != nullptr) {
        const auto& params = Json::ParamsOf(json);
        ReadTextMember(params, "rankId", request->params.rankId);
        ReadTextMember(params, "name", request->params.name);
        ReadTextMember(params, "clusterPath", request->params.clusterPath);
    }
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadKernelMfuListRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<KernelMfuListRequest>(json, error, kKernelMfuFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "clusterPath", fields.clusterPath);
    ReadUint64Member(params, "current", fields.current);
    ReadUint64Member(params, "pageSize", fields.pageSize);
    ReadTextMember(params, "opName", fields.opName);
    ReadTextMember(params, "kernelName", fields.kernelName);
    // Both texts are read before either is checked, and "opName" comes first: if both are too
    // long, the message is about "opName". The sort keys and rank ids are not read in that case,
    // as the request is dropped.
    if (!CheckFilterTextLength("opName", fields.opName, error) ||
        !CheckFilterTextLength("kernelName", fields.kernelName, error)) {
        return nullptr;
    }
    // Any text is accepted at this stage. CheckKernelMfuListParams later compares both keys with
    // fixed lists and wants them given together, so one without the other gets through the reader
    // but not the handler.
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    ReadTextList(params, "rankIds", fields.rankIds);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadMemcpyOverallRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<MemcpyOverallRequest>(json, error, kMemcpyOverallFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    // Fills 32-bit page fields, so "current" and "pageSize" must not be read again with the 64-bit
    // reader used elsewhere. No later step can refuse, hence the plain return.
    ReadOverviewPageAndWindow(params, fields);
    return request;
}

std::unique_ptr<Request> TimelineProtocol::ReadKernelOverallRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = NewRequest<KernelOverallRequest>(json, error, kKernelOverallFailure);
    if (request == nullptr) {
        return nullptr;
    }
    const auto& params = Json::ParamsOf(json);
    auto& fields = request->params;
    ReadTextMember(params, "rankId", fields.rankId);
    ReadOverviewPageAndWindow(params, fields);
    // These two follow the shared keys because the memcpy overview, which uses the same helper,
    // has no sorting. Their values are compared with fixed lists in CheckKernelOverallParams,
    // where an empty order passes whatever "orderBy" holds.
    ReadTextMember(params, "orderBy", fields.orderBy);
    ReadTextMember(params, "order", fields.order);
    // Shares the parse and length check of the kernel details command, and passes this request's
    // own command name so that the parse step knows which command the filters belong to.
    if (!ReadFilterConditions(params, request->command, fields.filterCondition, error)) {
        return nullptr;
    }
    return request;
}

}  // namespace Vorn::Protocol
