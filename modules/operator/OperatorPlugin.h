/*
 * Binds the operator module and its JSON protocol into one plugin and hands the base the module
 * name they share.
 */
#pragma once

#include "modules/operator/OperatorProtocol.h"
#include "modules/operator/OperatorModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

class OperatorPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::OperatorModule, Vorn::Protocol::OperatorProtocol> {
public:
    OperatorPlugin() : ModulePlugin(MODULE_OPERATOR) {}
};

}  // namespace Vorn::Module::Operator
