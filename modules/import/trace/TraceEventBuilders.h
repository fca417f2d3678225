#pragma once
// The builders of flow points, counter samples and metadata events. Like the slice builders
// (SliceEventBuilders.h) each fills the calling thread's record of its own and returns it.
//
//   {"ph":"s","id":5,"pid":1,"tid":2,"ts":3,"name":"f"}  -> Flow{ph "s", id "5", pid "1", tid "2"}
//   {"ph":"C","name":"mem","id":3,"args":{"a":1}}        -> Counter{name "mem[3]", tid "mem",
//                                                                   args {"a":1}}
//   {"ph":"I","name":"[memory]","args":{"Total Allocated":1024}}
//       BuildMemoryCounter -> Counter{name "CPU Tensor Allocated", args {"Allocated (B)":1024}}
//   {"ph":"M","name":"thread_name","args":{"name":"worker"}} -> MetaData{name "thread_name",
//                                                                        argName "worker"}

#include <rapidjson/document.h>

#include "database/TraceEvents.h"

namespace Vorn::Module::Timeline {

// "s", "t", "f" (and the simulation forms "Ss", "St").
Trace::Event* BuildFlowEvent(const rapidjson::Value& event);
// "C" (and "SC"): one record per event, all "args" values together.
Trace::Event* BuildCounterEvent(const rapidjson::Value& event);
// An "I" or "i" event named exactly "[memory]" whose "args" object holds "Total Allocated"
// (and "Device Type" 0 when it has one); null, with the record untouched, for anything else.
Trace::Counter* BuildMemoryCounter(const rapidjson::Value& event);
// "M" (and "SM"). "args" that is missing or not an object reads as an empty object.
Trace::Event* BuildMetaDataEvent(const rapidjson::Value& event);

}  // namespace Vorn::Module::Timeline
