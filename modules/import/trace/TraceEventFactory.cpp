/*
 * Fills the phase table in the constructor and answers each event by looking its phase up and
 * calling the builder found. Several phases share a builder, as the flow phases do; the builder
 * reads the phase from the event itself, so the records still differ in it.
 */
#include "modules/import/trace/TraceEventFactory.h"

#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/TraceEventBuilders.h"

namespace Vorn::Module::Timeline {

TraceEventFactory& TraceEventFactory::Instance()
{
    static TraceEventFactory factory;
    return factory;
}

TraceEventFactory::TraceEventFactory()
{
    Register("M", &BuildMetaDataEvent);
    Register("X", &BuildSliceEvent);
    Register("I", &BuildSliceEvent);
    Register("SX", &BuildSimulationSlice);
    Register("SB", &BuildSimulationBegin);
    Register("SE", &BuildSimulationEnd);
    Register("Ss", &BuildFlowEvent);
    Register("St", &BuildFlowEvent);
    Register("SM", &BuildMetaDataEvent);
    Register("s", &BuildFlowEvent);
    Register("f", &BuildFlowEvent);
    Register("t", &BuildFlowEvent);
    Register("C", &BuildCounterEvent);
    Register("SC", &BuildCounterEvent);
}

void TraceEventFactory::Register(const std::string& phase, Builder builder)
{
    builders.emplace(phase, builder);
}

TraceEventFactory::Builder TraceEventFactory::Find(std::string_view phase) const
{
    // The map's transparent comparator takes the string_view directly, without building a string
    // per event.
    const auto found = builders.find(phase);
    return found == builders.end() ? nullptr : found->second;
}

Trace::Event* TraceEventFactory::Create(const rapidjson::Value& event, std::string_view phase) const
{
    if (phase.empty()) {
        return nullptr;
    }
    const Builder builder = Find(phase);
    return builder == nullptr ? nullptr : builder(event);
}

}  // namespace Vorn::Module::Timeline
