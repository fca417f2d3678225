#pragma once
// The builders of slice records and the two readers that every builder shares.
//
//   {"ph":"X","ts":"1.5","dur":2.5,"pid":1,"tid":"7","name":"add"}
//     BuildSliceEvent -> Slice{ph "X", timestamp 1500 (+ the thread's offset), duration 2500,
//                              pid "1", tid "7", name "add"}
//   simulation form "SX" {"ts":10,"dur":5,"pid":"core0","tid":"VECTOR","name":"mul"}
//     BuildSimulationSlice -> Slice{ph "SX", timestamp 10000, endTime 15000, duration 5000,
//                                   processName "core0", threadName "VECTOR"}
//
// Each builder fills the calling thread's record of its own (database/TraceEvents.h) and
// returns it: the fields it does not write keep what the previous build left there.

#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "database/TraceEvents.h"

namespace Vorn::Module::Timeline {

// A string member's characters (up to the first NUL); any other member as compact JSON text
// (12 -> "12", 12.5 -> "12.5", 1500.0 -> "1500.0", null -> "null"); "" when missing.
std::string GetMemberText(const rapidjson::Value& event, const char* key);

// Microseconds written in decimal to nanoseconds, with integer arithmetic unless the text has
// an exponent. Up to three fraction digits count, a fourth rounds:
//   "1.5" -> 1500   "1.2345" -> 1235   "12." -> 12000   ".5" -> 500   "1e3" -> 1000000
//   "" "-3" "12abc" "1.2.3" "+5" "9223372036854775" -> 0
int64_t ParseMicrosecondText(std::string_view text);

// The event's "ts" in nanoseconds plus the thread's timestamp offset. A sum that would
// overflow keeps the plain value (with a warning); a zero time gets the offset only when "ts"
// really says zero.
int64_t GetEventTimestamp(const rapidjson::Value& event);

// later - earlier in nanoseconds when later is later, else 0; a difference past the signed
// 64-bit range is the largest value. The duration of a simulation slice and of a paired one.
int64_t PositiveDifference(int64_t later, int64_t earlier);

// "X" and "I".
Trace::Event* BuildSliceEvent(const rapidjson::Value& event);
// "SX": a complete slice of a simulation trace, whose "pid" and "tid" are names.
Trace::Event* BuildSimulationSlice(const rapidjson::Value& event);
// "SB" and "SE": the two halves of a slice paired by their "id".
Trace::Event* BuildSimulationBegin(const rapidjson::Value& event);
Trace::Event* BuildSimulationEnd(const rapidjson::Value& event);

}  // namespace Vorn::Module::Timeline
