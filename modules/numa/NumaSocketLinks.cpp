/*
 * Collects directed traffic between sockets from row titles and later turns it into one connection
 * per socket pair. RecordSocketTraffic parses a title into source and target, normalizes both
 * names into a map key and keeps the best metric for that direction. BuildSocketLinks looks up
 * both directions under the same normalized form, so the rows have to be recorded before it runs.
 * A direction that no row reported appears as a placeholder.
 */
#include "modules/numa/NumaSocketLinks.h"

#include <utility>

#include "modules/numa/NumaMetricItems.h"

namespace Vorn::Module::Numa {

namespace {

constexpr const char* SOCKET_TRAFFIC_KEY = "socketTraffic";
constexpr const char* SOCKET_ENDPOINT = "socket-";

// What "\s" matches for narrow characters.
bool IsPatternSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What "." does not match.
bool IsLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Consumes `word` (lower-case) at `at`, ignoring case.
bool ConsumeWord(std::string_view text, size_t& at, std::string_view word)
{
    // The position never passes the end of the text, so the subtraction cannot wrap.
    if (text.size() - at < word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if (LowerAscii(text[at + i]) != word[i]) {
            return false;
        }
    }
    at += word.size();
    return true;
}

// Consumes a run of blanks; its length.
size_t ConsumeSpaces(std::string_view text, size_t& at)
{
    const size_t start = at;
    while (at < text.size() && IsPatternSpace(text[at])) {
        ++at;
    }
    return at - start;
}

// 2 for a value, plus 1 for an incoming row.
int RankOf(const NumaMetricItem& metric, bool isOutgoing)
{
    // Ranks run from 0 to 3: an outgoing row with a value (2) beats an incoming one without (1),
    // so the value decides before the direction does.
    return (metric.hasValue ? 2 : 0) + (isOutgoing ? 0 : 1);
}

NumaConnectionItem SocketConnection(const NumaSocketItem& source, const NumaSocketItem& target,
                                    const SocketLinks& socketLinks)
{
    NumaConnectionItem connection;
    connection.id = "socket-link-" + std::to_string(source.id) + "-" + std::to_string(target.id);
    connection.type = "socket";
    connection.source = SOCKET_ENDPOINT + std::to_string(source.id);
    connection.target = SOCKET_ENDPOINT + std::to_string(target.id);
    connection.label = source.name + " <-> " + target.name;
    connection.description = "Directional socket traffic reported by the platform Cross Socket Bandwidth counters.";
    connection.metrics.push_back(MakeSocketTrafficMetric(FindSocketTraffic(socketLinks, source.name, target.name),
                                                         "sourceToTarget",
                                                         "From " + source.name + " to " + target.name));
    connection.metrics.push_back(MakeSocketTrafficMetric(FindSocketTraffic(socketLinks, target.name, source.name),
                                                         "targetToSource",
                                                         "From " + target.name + " to " + source.name));
    return connection;
}

}  // namespace

// Walks the title once from left to right: optional blanks, first word, blanks, second word,
// blanks, then the rest. For the words outgoing and to, "Outgoing To socket_1" leaves the position
// at 12 and returns "socket_1", while "OutgoingTo socket_1" fails because no blank follows the
// first word.
std::optional<std::string> MatchTrafficTitle(std::string_view title, std::string_view first, std::string_view second)
{
    size_t at = 0;
    ConsumeSpaces(title, at);
    if (!ConsumeWord(title, at, first) || ConsumeSpaces(title, at) == 0 || !ConsumeWord(title, at, second) ||
        ConsumeSpaces(title, at) == 0) {
        return std::nullopt;
    }
    // Two views of the same text: the core loses its trailing blanks for the checks below, while
    // the capture is returned with them.
    std::string_view capture = title.substr(at);
    std::string_view core = capture;
    while (!core.empty() && IsPatternSpace(core.back())) {
        core.remove_suffix(1);
    }
    // A capture of blanks alone (the pattern allows it) names no socket either.
    if (core.empty()) {
        return std::nullopt;
    }
    for (const char c : core) {
        if (IsLineBreak(c)) {
            return std::nullopt;
        }
    }
    return std::string(capture);
}

void RecordSocketTraffic(const NumaMetricRow& row, NumaMetricItem metric, SocketLinks& socketLinks)
{
    std::string sourceName;
    std::string targetName;
    bool isOutgoing = true;
    if (auto other = MatchTrafficTitle(row.metricName, "outgoing", "to")) {
        sourceName = row.socketName;
        targetName = std::move(*other);
    } else if (auto from = MatchTrafficTitle(row.metricName, "incoming", "from")) {
        sourceName = std::move(*from);
        targetName = row.socketName;
        isOutgoing = false;
    } else {
        return;
    }
    std::string sourceKey = NormalizeTitle(sourceName);
    std::string targetKey = NormalizeTitle(targetName);
    // Equal keys mean a socket that names itself, even if spelled differently, such as "Socket 0"
    // and "socket_0".
    if (sourceKey.empty() || targetKey.empty() || sourceKey == targetKey) {
        return;
    }
    metric.key = SOCKET_TRAFFIC_KEY;
    SocketTrafficEntry candidate{std::move(metric), isOutgoing};
    auto key = std::make_pair(std::move(sourceKey), std::move(targetKey));
    const auto stored = socketLinks.find(key);
    if (stored == socketLinks.end()) {
        socketLinks.emplace(std::move(key), std::move(candidate));
    } else if (RankOf(candidate.metric, candidate.isOutgoing) >
               RankOf(stored->second.metric, stored->second.isOutgoing)) {
        // Reached only by a strictly higher rank, so a tie keeps the earlier entry. An outgoing
        // value (2) gives way to an incoming value (3), and a second incoming value (3) changes
        // nothing.
        stored->second = std::move(candidate);
    }
}

const NumaMetricItem* FindSocketTraffic(const SocketLinks& socketLinks, const std::string& sourceName,
                                        const std::string& targetName)
{
    const auto found = socketLinks.find({NormalizeTitle(sourceName), NormalizeTitle(targetName)});
    // The pointer leads into the map, so it is valid only while the entry stays there.
    return found != socketLinks.end() ? &found->second.metric : nullptr;
}

NumaMetricItem MakeSocketTrafficMetric(const NumaMetricItem* stored, const std::string& key, const std::string& label)
{
    // Works on a copy, so the stored entry keeps its own key and label; the placeholder's empty
    // label is replaced below.
    NumaMetricItem metric = stored != nullptr ? *stored : MakePlaceholderMetric(SOCKET_TRAFFIC_KEY, "", "GB");
    metric.key = key;
    metric.label = label;
    return metric;
}

void BuildSocketLinks(const std::vector<NumaSocketItem>& sockets, const SocketLinks& socketLinks,
                      std::vector<NumaConnectionItem>& connections)
{
    for (size_t i = 0; i < sockets.size(); ++i) {
        // Starting at i + 1 leaves out a socket paired with itself and the reverse of a pair
        // already made. Three sockets give three connections, and fewer than two give none.
        for (size_t j = i + 1; j < sockets.size(); ++j) {
            connections.push_back(SocketConnection(sockets[i], sockets[j], socketLinks));
        }
    }
}

}  // namespace Vorn::Module::Numa
