#pragma once
// A kept answer body written as pieces, for answers of tens of MB that are repeated.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Protocol {

// The text WriteWithKeptBody writes (the base fields, then "body" as the kept text), as pieces
// of at most KEPT_BODY_PIECE_BYTES copied side by side: a kept body of tens of MB is then neither
// one allocation mapped afresh on every repeat (pages the copy faults in one by one) nor copied
// on one thread. Each cut lies between two ASCII bytes, so that the pieces read as the whole
// text does, one by one, whatever they hold.
inline constexpr size_t KEPT_BODY_PIECE_BYTES = size_t{4} << 20U;
bool WriteWithKeptBodyPieces(const Response& response, std::vector<std::string>& pieces, const std::string& body);

// The base fields as an object without its closing brace, then the body's key: what comes before
// a body's text.
bool WriteBaseBeforeBody(const Response& response, std::string& text);

// Logs how long the text of an answer of a MB or more took to write since `began`: how fast a
// large answer leaves the backend, apart from how fast the client reads it.
void NoteLargeAnswer(const Response& response, size_t bytes, std::chrono::steady_clock::time_point began);

}  // namespace Vorn::Protocol
