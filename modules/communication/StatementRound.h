#pragma once
// ROUND(value, 4) of the statements worked out here, the same double SQLite gives: SQLite prints
// the value to four places (adding half a unit of the last place and a nudge of 3e-16 of the
// value) and reads that text back. A read of a million links spends a good part of its time in
// the statement's rounding, most of it in printing and reading texts.
//
//   RoundFourLikeStatement(0.12344)  -> 0.1234
//   RoundFourLikeStatement(2.00005)  -> nullopt: too near a half to tell here; ask the statement

#include <optional>

namespace Vorn::Module::Communication {

std::optional<double> RoundFourLikeStatement(double value);

}  // namespace Vorn::Module::Communication
