#pragma once
// The JSON the front end gets for an event the import sent, written by the timeline protocol's
// writers (and the all-pages writer).

#include <string>

#include <rapidjson/document.h>

#include "protocol/ProtocolMessage.h"

namespace ImportTest {

// The whole event message; a null document when no writer takes it.
rapidjson::Document EventJson(const Vorn::Protocol::Event& event);
// The text of a string member of the event's body; "<missing>" when absent.
std::string BodyText(const rapidjson::Document& json, const char* member);

}  // namespace ImportTest
