/*
 * Ties the communication module and its JSON protocol into one server plugin, registered under the
 * communication module's name when a CommunicationPlugin is constructed.
 */
#pragma once

#include "modules/communication/CommunicationProtocol.h"
#include "modules/communication/CommunicationModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Communication {

class CommunicationPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::CommunicationModule, Vorn::Protocol::CommunicationProtocol> {
public:
    CommunicationPlugin() : ModulePlugin(MODULE_COMMUNICATION) {}
};

}  // namespace Vorn::Module::Communication
