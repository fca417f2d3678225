/*
 * Maps the timeline module's error codes to their texts and attaches the pair to the current
 * request. Both setters look the text up through GetErrorText and hand code and text to
 * ModuleRequestHandler. The table is constant, so lookups share no changing state. One code
 * appears twice, which is why the lookup takes a choice and the unit-counter failure has a setter
 * of its own.
 */
#include "protocol/TimelineErrorTable.h"

#include <array>

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Timeline {

namespace {

struct ErrorEntry {
    int32_t code;
    const char* text;
};

// Lookup is a linear scan, so entries with different codes may stand in any order. The two entries
// of QUERY_THREAD_TRACES_SUMMARY_FAILED may not: the thread traces text must come before the unit
// counter text. Keep the size equal to the number of entries; a larger one would leave trailing
// entries with code 0 and a null text.
constexpr std::array<ErrorEntry, 38> ERROR_TABLE = {{
    {NO_ERROR_CODE, ""},
    {REQUEST_PARAMS_ERROR, "Request parameter exception"},
    {GET_DEVICE_ID_FAILED, "Failed to get device id"},
    {BASELINE_NOT_SET, NO_BASELINE_TEXT},
    {PROJECT_EXPLORER_NOT_EXIST, "Project explorer info is not existed"},
    {PROJECT_TYPE_INVALID, "Project type invalid"},
    {PROJECT_NOT_CLUSTER, "Project is not cluster data"},
    {CONNECT_DATABASE_FAILED, "Failed to connect to database"},
    {QUERY_COMMUNICATION_KERNEL_FAILED,
     "Failed to query communication kernel info Please ensure that timeline data has been fully parsed and "
     "then try again"},
    {GET_EVENTS_VIEW_FAILED, "Failed to get events view table response data"},
    {GET_AICORE_FREQ_FAILED, "Failed to get system view AI core freq table response data"},
    {QUERY_FLOW_EVENTS_FAILED, "Failed to query flow events"},
    {FLOW_CATEGORY_NOT_FINISHED, "The connection category parse unit is not finish"},
    {QUERY_FLOW_CATEGORY_FAILED, "Failed to query flow category"},
    {QUERY_UNIT_FLOWS_FAILED, "Failed to query unit flows"},
    {QUERY_KERNEL_DETAIL_FAILED, "Failed to query kernel detail data"},
    {QUERY_KERNEL_DEPTH_FAILED, "Failed to query kernel depth and thread"},
    {GET_OVERALL_DETAILS_FAILED, "Failed to get any overall metrics details"},
    {QUERY_SYSTEM_VIEW_FAILED, "Failed to query system view data"},
    {OVERLAP_NOT_FINISHED, "The overlap analysis data is not parse finish"},
    {QUERY_SYSTEM_VIEW_OVERALL_FAILED, "Failed to query system view overall"},
    {QUERY_THREAD_DETAIL_FAILED, "Failed to query thread detail"},
    {QUERY_THREAD_FAILED, "Failed to query thread"},
    {QUERY_SAME_OPERATORS_FAILED, "Failed to query thread same operators details"},
    {QUERY_THREAD_TRACES_FAILED, "Failed to query thread traces"},
    {QUERY_THREAD_TRACES_SUMMARY_FAILED, "Failed to query thread traces summary data"},
    {QUERY_THREAD_TRACES_SUMMARY_FAILED, "Failed to query unit counter"},
    {SEARCH_SLICE_DETAILS_FAILED, "Failed to search slice details"},
    {SEARCH_SLICE_NAME_FAILED, "Failed to search slice name"},
    {SET_CARD_ALIAS_FAILED, "Failed to set card alias"},
    {QUERY_MEMCPY_OVERALL_FAILED, "Failed to query memcpy overall"},
    {QUERY_MEMCPY_DETAIL_FAILED, "Failed to query memcpy detail"},
    {QUERY_KERNEL_OVERALL_FAILED, "Failed to query kernel overall"},
    {QUERY_KERNEL_MFU_FAILED, "Failed to query kernel MFU"},
    {IMPORT_FILE_PATH_EMPTY, "Import file path is empty"},
    {IMPORT_PATH_EMPTY_FOLDER, "Import path is empty folder"},
    {PATH_WRITEABLE_BY_OTHERS, "The path is writeable by other user"},
    {FILE_NOT_EXIST, "File not exist"},
}};

}  // namespace

// The returned text has static storage, so callers may keep the pointer and must not free it.
// NO_ERROR_CODE is in the table and gives an empty text, not the unknown-code one.
const char* GetErrorText(int32_t code, ErrorEntryChoice choice)
{
    bool skipFirst = choice == ErrorEntryChoice::UNIT_COUNTER;
    for (const auto& entry : ERROR_TABLE) {
        if (entry.code != code) {
            continue;
        }
        // For 3118 with UNIT_COUNTER the first match is passed over and the second returns "Failed
        // to query unit counter". A code with a single entry must be asked for with FIRST; with
        // UNIT_COUNTER its one match is skipped and the scan ends at "Unknown error code".
        if (skipFirst) {
            skipFirst = false;
            continue;
        }
        return entry.text;
    }
    return "Unknown error code";
}

// Uses the default choice, so passing 3118 here records the thread traces summary text; a
// unit-counter failure goes through SetUnitCounterError. A code absent from the table is still
// recorded as given, with the unknown-code text.
void SetRequestError(int32_t code)
{
    ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{code, GetErrorText(code)});
}

void SetUnitCounterError()
{
    ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{
        QUERY_THREAD_TRACES_SUMMARY_FAILED,
        GetErrorText(QUERY_THREAD_TRACES_SUMMARY_FAILED, ErrorEntryChoice::UNIT_COUNTER)});
}

}  // namespace Vorn::Module::Timeline
