// The one place that registers every module plug-in, and the factory of every module's
// database classes, before main runs.

#include <memory>

#include "database/DatabaseFactories.h"
#include "framework/Plugin.h"
#include "modules/advisor/AdvisorPlugin.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/global/GlobalPlugin.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryPlugin.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/operator/OperatorPlugin.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/snapshot/MemSnapshotDatabases.h"
#include "modules/source/SourcePlugin.h"
#include "modules/summary/SummaryPlugin.h"
#include "modules/timeline/TimelinePlugin.h"
#include "modules/communication/CommunicationPlugin.h"
#include "modules/inference/QLVPlugin.h"
#include "modules/leaks/LodrinPlugin.h"
#include "modules/rl/RLPlugin.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "modules/triton/TritonPlugin.h"
#include "modules/numa/NumaPlugin.h"

namespace {

// Nothing refers to these objects by name; they exist for what their constructors do. The object
// file therefore has to be linked in directly: from a static library a linker takes it only when
// something else needs a symbol in it.
const Vorn::Core::PluginRegister advisorPluginRegister(std::make_unique<Vorn::Module::Advisor::AdvisorPlugin>());
const Vorn::Core::PluginRegister globalPluginRegister(std::make_unique<Vorn::Module::Global::GlobalPlugin>());
const Vorn::Core::PluginRegister memoryPluginRegister(std::make_unique<Vorn::Module::Memory::MemoryPlugin>());
const Vorn::Core::PluginRegister operatorPluginRegister(std::make_unique<Vorn::Module::Operator::OperatorPlugin>());
const Vorn::Core::PluginRegister sourcePluginRegister(std::make_unique<Vorn::Module::Source::SourcePlugin>());
const Vorn::Core::PluginRegister summaryPluginRegister(std::make_unique<Vorn::Module::Summary::SummaryPlugin>());
// These constructors run before main, so an exception thrown while a plug-in is built finds no
// handler and ends the process through std::terminate.
const Vorn::Core::PluginRegister timelinePluginRegister(std::make_unique<Vorn::Module::Timeline::TimelinePlugin>());
const Vorn::Core::PluginRegister communicationPluginRegister(std::make_unique<Vorn::Module::Communication::CommunicationPlugin>());
// The variable's name has no effect at run time: ProtocolManager files a converter under the name
// that the plug-in list gives.
const Vorn::Core::PluginRegister qLVPluginRegister(std::make_unique<Vorn::Module::QLV::QLVPlugin>());
const Vorn::Core::PluginRegister lodrinPluginRegister(std::make_unique<Vorn::Module::Lodrin::LodrinPlugin>());
const Vorn::Core::PluginRegister rLPluginRegister(std::make_unique<Vorn::Module::RL::RLPlugin>());
const Vorn::Core::PluginRegister tritonPluginRegister(std::make_unique<Vorn::Module::Triton::TritonPlugin>());
// A new plug-in needs its include and a line in this group. ProtocolManager reads the plug-in list
// once, on its first use, so one registered after that would get no converter.
const Vorn::Core::PluginRegister numaPluginRegister(std::make_unique<Vorn::Module::Numa::NumaPlugin>());

// The database manager makes every database through these: it knows none of their classes.
using Vorn::Module::Timeline::DatabaseFactoryRegistration;
using Vorn::Module::Timeline::DatabaseKind;
// Objects of one source file are initialized from top to bottom, so the plug-ins above are built
// before any factory is registered, and their constructors cannot count on one. The function
// itself is passed, not a database made by it.
const DatabaseFactoryRegistration traceDatabases(DatabaseKind::TRACE, Vorn::Module::Timeline::MakeTraceDatabase);
const DatabaseFactoryRegistration clusterDatabases(DatabaseKind::CLUSTER, Vorn::Module::Timeline::MakeClusterDatabase);
const DatabaseFactoryRegistration summaryDatabases(DatabaseKind::SUMMARY, Vorn::Module::Timeline::MakeSummaryDatabase);
const DatabaseFactoryRegistration memoryDatabases(DatabaseKind::MEMORY, Vorn::Module::Timeline::MakeMemoryDatabase);
const DatabaseFactoryRegistration platformDatabases(DatabaseKind::PLATFORM,
                                                    Vorn::Module::Timeline::MakePlatformDatabase);
const DatabaseFactoryRegistration lodrinDatabases(DatabaseKind::LODRIN, Vorn::Module::Timeline::MakeLodrinDatabase);
// A new kind of database needs its own line in this group, pairing the kind with the function that
// makes it.
const DatabaseFactoryRegistration memSnapshotDatabases(DatabaseKind::MEM_SNAPSHOT,
                                                       Vorn::Module::Timeline::MakeMemSnapshotDatabase);

}  // namespace
