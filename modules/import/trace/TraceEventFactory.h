#pragma once
// The phase table: from an event's phase text to the builder of its record.
//
//   Create(event, "X")  -> BuildSliceEvent(event)      Create(event, "B") -> null (no row)
//   Create(event, "SX") -> BuildSimulationSlice(event) Create(event, "")  -> null
//
// One process-wide table, built on first use and never changed afterwards, so any number of
// parse threads read it without a lock. The event parser puts "S" in front of every phase in
// simulation mode, which selects the "S" rows.

#include <map>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "database/TraceEvents.h"

namespace Vorn::Module::Timeline {

class TraceEventFactory {
public:
    using Builder = Trace::Event* (*)(const rapidjson::Value& event);

    static TraceEventFactory& Instance();

    TraceEventFactory(const TraceEventFactory&) = delete;
    TraceEventFactory& operator=(const TraceEventFactory&) = delete;

    // Adds a row; a phase already present keeps its first builder.
    void Register(const std::string& phase, Builder builder);
    // The phase's builder, or null.
    Builder Find(std::string_view phase) const;
    // The record built for the event, or null when the phase is empty or has no row.
    Trace::Event* Create(const rapidjson::Value& event, std::string_view phase) const;

private:
    TraceEventFactory();

    std::map<std::string, Builder, std::less<>> builders;
};

}  // namespace Vorn::Module::Timeline
