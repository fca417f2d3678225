// The one place that registers every module plug-in, before main runs.

#include <memory>

#include "framework/Plugin.h"
#include "modules/advisor/AdvisorPlugin.h"
#include "modules/global/GlobalPlugin.h"
#include "modules/memory/MemoryPlugin.h"
#include "modules/operator/OperatorPlugin.h"
#include "modules/source/SourcePlugin.h"
#include "modules/summary/SummaryPlugin.h"
#include "modules/timeline/TimelinePlugin.h"
#include "modules/communication/CommunicationPlugin.h"
#include "modules/inference/QLVPlugin.h"
#include "modules/leaks/LodrinPlugin.h"
#include "modules/rl/RLPlugin.h"
#include "modules/triton/TritonPlugin.h"
#include "modules/numa/NumaPlugin.h"

namespace {

const Vorn::Core::PluginRegister advisorPluginRegister(std::make_unique<Vorn::Module::Advisor::AdvisorPlugin>());
const Vorn::Core::PluginRegister globalPluginRegister(std::make_unique<Vorn::Module::Global::GlobalPlugin>());
const Vorn::Core::PluginRegister memoryPluginRegister(std::make_unique<Vorn::Module::Memory::MemoryPlugin>());
const Vorn::Core::PluginRegister operatorPluginRegister(std::make_unique<Vorn::Module::Operator::OperatorPlugin>());
const Vorn::Core::PluginRegister sourcePluginRegister(std::make_unique<Vorn::Module::Source::SourcePlugin>());
const Vorn::Core::PluginRegister summaryPluginRegister(std::make_unique<Vorn::Module::Summary::SummaryPlugin>());
const Vorn::Core::PluginRegister timelinePluginRegister(std::make_unique<Vorn::Module::Timeline::TimelinePlugin>());
const Vorn::Core::PluginRegister communicationPluginRegister(std::make_unique<Vorn::Module::Communication::CommunicationPlugin>());
const Vorn::Core::PluginRegister qLVPluginRegister(std::make_unique<Vorn::Module::QLV::QLVPlugin>());
const Vorn::Core::PluginRegister lodrinPluginRegister(std::make_unique<Vorn::Module::Lodrin::LodrinPlugin>());
const Vorn::Core::PluginRegister rLPluginRegister(std::make_unique<Vorn::Module::RL::RLPlugin>());
const Vorn::Core::PluginRegister tritonPluginRegister(std::make_unique<Vorn::Module::Triton::TritonPlugin>());
const Vorn::Core::PluginRegister numaPluginRegister(std::make_unique<Vorn::Module::Numa::NumaPlugin>());

}  // namespace
