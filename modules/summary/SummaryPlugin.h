/*
 * Ties the summary module to the summary protocol in one plugin, registered under the same name
 * the module uses.
 */
#pragma once

#include "modules/summary/SummaryProtocol.h"
#include "modules/summary/SummaryModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Summary {

class SummaryPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::SummaryModule, Vorn::Protocol::SummaryProtocol> {
public:
    SummaryPlugin() : ModulePlugin(MODULE_SUMMARY) {}
};

}  // namespace Vorn::Module::Summary
