#pragma once
// Traffic between sockets. The platform reports it per socket, as the metrics of a group whose
// title normalizes to "crosssocketbandwidth", each titled after its direction and the other
// socket: "Outgoing To <socket>" or "Incoming From <socket>" (any case, any run of blanks
// between the words). Sockets are told apart by the NormalizeTitle form of their names.
//   row of "Socket 0", metric "Outgoing To socket_1" -> traffic (socket0 -> socket1)
//   row of "Socket 1", metric "Incoming From Socket 0" -> traffic (socket0 -> socket1)
// Each pair of sockets of the overview gets one "socket-link-<i>-<j>" connection carrying both
// directions.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/NumaOverviewRecords.h"

namespace Vorn::Module::Numa {

using SocketLinks = std::map<std::pair<std::string, std::string>, SocketTrafficEntry>;

// Files the row's traffic (its metric, keyed "socketTraffic") under its direction. Per
// direction, a metric with a value beats one without, then an incoming row an outgoing one;
// otherwise the first filed stays. Rows of neither pattern, naming their own socket or a name
// without letters or digits are ignored.
void RecordSocketTraffic(const NumaMetricRow& row, NumaMetricItem metric, SocketLinks& socketLinks);
// The stored metric of the direction between the two socket names, or null.
const NumaMetricItem* FindSocketTraffic(const SocketLinks& socketLinks, const std::string& sourceName,
                                        const std::string& targetName);
// A copy of the stored metric (a "GB" placeholder when there is none) under the key and label.
NumaMetricItem MakeSocketTrafficMetric(const NumaMetricItem* stored, const std::string& key, const std::string& label);
// One connection per pair of sockets, in the order (0,1), (0,2) ... (1,2) ..., with the
// directions "sourceToTarget" and "targetToSource".
void BuildSocketLinks(const std::vector<NumaSocketItem>& sockets, const SocketLinks& socketLinks,
                      std::vector<NumaConnectionItem>& connections);

// Visible for testing: `title` as a whole against "^\s*<first>\s+<second>\s+(.+)\s*$"
// (ECMAScript, case-insensitive); the capture, or none. Scanned by hand in one pass: the
// library's matcher recurses once per character and overflows the stack on long titles.
std::optional<std::string> MatchTrafficTitle(std::string_view title, std::string_view first, std::string_view second);

}  // namespace Vorn::Module::Numa
