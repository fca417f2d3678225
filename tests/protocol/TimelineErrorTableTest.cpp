/*
 * Sets timeline errors by code and compares what lands in the request context error, a slot that
 * ModuleRequestHandler keeps behind static calls. The setters fill the slot, then RecordedError
 * reads and empties it, so a comparison sees just the error set before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/BaseModule.h"
#include "protocol/TimelineErrorTable.h"

namespace {

using Vorn::Module::ModuleRequestHandler;
using namespace Vorn::Module::Timeline;

std::pair<int32_t, std::string> RecordedError()
{
    const auto error = ModuleRequestHandler::GetRequestContextError();
    ModuleRequestHandler::ClearRequestContextError();
    if (!error.has_value()) {
        // The text marks an empty slot; the number alone could not, since -1 is also a code tested
        // below.
        return {-1, "<none>"};
    }
    return {error->code, error->message};
}

TEST(TimelineErrorTable, CodesRecordTheirTexts)
{
    // Codes without a text of their own are still recorded as given: 9999 and -1 keep their
    // numbers and share one text.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, ""},
        {1101, "Request parameter exception"},
        {2002, "Failed to get baseline id: no baseline is set (an import, a window reset or a cancel ends it): "
               "set the baseline again"},
        {2101, "Project explorer info is not existed"},
        {2102, "Project type invalid"},
        {3101, "Failed to query communication kernel info Please ensure that timeline data has been fully "
               "parsed and then try again"},
        {3118, "Failed to query thread traces summary data"},
        {3305, "Failed to query kernel MFU"},
        {4101, "Import file path is empty"},
        {4102, "Import path is empty folder"},
        {4103, "File not exist"},
        {4110, "The path is writeable by other user"},
        {9113, "Failed to query system view overall"},
        {9999, "Unknown error code"},
        {-1, "Unknown error code"},
    };
    for (const auto& [code, text] : cases) {
        SetRequestError(code);
        EXPECT_EQ(RecordedError(), std::make_pair(code, text)) << code;
    }
}

TEST(TimelineErrorTable, UnitCounterNamesTheSecondEntryOf3118)
{
    // SetRequestError(3118) records the thread traces text, so the second text under that code
    // needs its own setter.
    SetUnitCounterError();
    EXPECT_EQ(RecordedError(), std::make_pair(int32_t{3118}, std::string("Failed to query unit counter")));
    EXPECT_STREQ(GetErrorText(9999, ErrorEntryChoice::UNIT_COUNTER), "Unknown error code");
}

TEST(TimelineErrorTable, LaterErrorReplacesEarlierOne)
{
    SetRequestError(3001);
    // Zero is recorded too: it replaces 3001 instead of leaving it in place.
    SetRequestError(0);
    EXPECT_EQ(RecordedError(), std::make_pair(int32_t{0}, std::string()));
}

}  // namespace
