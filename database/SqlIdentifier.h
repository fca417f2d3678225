#pragma once
// Identifiers written into SQL text. A quoted identifier can never end early, whatever the
// name holds:  a"b  ->  "a""b"

#include <string>
#include <string_view>

namespace Vorn::Module {

// The name enclosed in double quotes, every double quote inside it doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace Vorn::Module
