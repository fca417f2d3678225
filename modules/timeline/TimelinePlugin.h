/*
 * Ties the timeline module to its protocol in one plugin type, constructed with the same name the
 * module gives itself.
 */
#pragma once

#include "modules/timeline/protocol/TimelineProtocol.h"
#include "modules/timeline/TimelineModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Timeline {

class TimelinePlugin : public Vorn::Server::ModulePlugin<Vorn::Module::TimelineModule, Vorn::Protocol::TimelineProtocol> {
public:
    TimelinePlugin() : ModulePlugin(MODULE_TIMELINE) {}
};

}  // namespace Vorn::Module::Timeline
