#pragma once
// Splitting one line of a CSV file into its fields.
//
//   a,b,c          -> [a] [b] [c]
//   a,,b           -> [a] [] [b]
//   a,b,           -> [a] [b]            (an empty last field is dropped)
//   x,"a,b",y      -> [x] ["a,b"] [y]    (a quoted field ended by a comma keeps one pair
//   x,"a,b"        -> [x] [a,b]           of quotes; the last field never does)
//   ""x""          -> quotes never reach a field otherwise
// The line ends at the first carriage return or line feed, whatever the quoting.

#include <string>
#include <vector>

namespace Vorn::StringUtil {

std::vector<std::string> SplitCsvLine(const std::string& line);

}  // namespace Vorn::StringUtil
