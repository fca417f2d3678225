// The NUMA overview assembled from metric rows: the row pass and socket totals, the
// connections inside a socket, the traffic between sockets, and the module's registrations.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "modules/numa/NumaMetricItems.h"
#include "modules/numa/NumaModule.h"
#include "modules/numa/NumaOverviewBuilder.h"
#include "modules/numa/NumaProtocolUtil.h"
#include "modules/numa/NumaSocketLinks.h"
#include "modules/numa/NumaTopology.h"

namespace {

using namespace Vorn::Module::Numa;

// The largest finite double. Adding it to itself overflows to infinity, which the sums below must
// not pass on.
constexpr double HUGE_VALUE = std::numeric_limits<double>::max();

// A row with a value of the unit "u" (a plain average) unless `value` is negative.
NumaMetricRow Row(int64_t level, int32_t depth, const std::string& socket, const std::string& numa,
                  const std::string& metric, double value = -1, uint64_t minTs = 0, uint64_t maxTs = 0)
{
    NumaMetricRow row;
    row.levelId = level;
    row.hierarchyDepth = depth;
    row.socketName = socket;
    row.numaName = numa;
    row.metricName = metric;
    // Derived from the metric name, so a test can tell which row a total took its description
    // from.
    row.description = metric + " text";
    row.measurementUnit = "u";
    // Zero counts as a value; a negative argument is what marks a row without one.
    row.hasValue = value >= 0;
    row.sampleCount = row.hasValue ? 2 : 0;
    row.metricValue = row.hasValue ? value : 0;
    row.minTs = minTs;
    row.maxTs = maxTs;
    return row;
}

// Joins the metrics in their order as "key=value", or the bare key without a value. std::to_string
// writes six decimals, hence "power=10.000000" in the expectations.
std::string Keys(const std::vector<NumaMetricItem>& metrics)
{
    std::string keys;
    for (const auto& metric : metrics) {
        keys += (keys.empty() ? "" : " ") + metric.key + (metric.hasValue ? "=" + std::to_string(metric.value) : "");
    }
    return keys;
}

// Keeps the order of the list, so comparing the result also checks the order in which connections
// are appended.
std::string Ids(const std::vector<NumaConnectionItem>& connections)
{
    std::string ids;
    for (const auto& connection : connections) {
        ids += (ids.empty() ? "" : " ") + connection.id;
    }
    return ids;
}

// Starts from a placeholder in "GOps" and fills in the value. The label sets the description as
// well, so the source of a merged metric can be recognised.
NumaMetricItem Valued(const std::string& key, double value, const std::string& label = "L")
{
    NumaMetricItem metric = MakePlaceholderMetric(key, label, "GOps");
    metric.description = label + " text";
    metric.value = value;
    metric.hasValue = true;
    return metric;
}

// The metrics are matched to the nodes by position. A shorter metrics list leaves the remaining
// nodes with none, which is how tests build a node that lacks a metric.
NumaSocketGroup Group(const std::vector<std::pair<int32_t, std::string>>& nodes,
                      const std::vector<std::vector<NumaMetricItem>>& metrics = {})
{
    NumaSocketGroup group;
    for (size_t i = 0; i < nodes.size(); ++i) {
        NumaNodeItem node;
        node.id = nodes[i].first;
        node.name = nodes[i].second;
        if (i < metrics.size()) {
            node.metrics = metrics[i];
        }
        group.numas.push_back(node);
    }
    return group;
}

TEST(NumaOverview, RowPassFilesEachRowWhereItBelongs)
{
    // Level ids are deliberately out of order: the pass has to work by level id, not by input
    // position. The two DRAM rows of N1 show it, as level 8 (value 5) ends up ahead of level 9
    // (value 4).
    const std::vector<NumaMetricRow> rows = {
        Row(9, 2, "S", "N1", "DRAM Read Bandwidth", 4, 300, 900),
        Row(1, 0, "S", "", "Power", 10, 100, 200),
        Row(8, 2, "S", "N1", "DRAM Read Bandwidth", 5),       // the same key twice: both stay
        Row(7, 1, "S", "Socket Metric", "Socket Metric", 2),  // depth 1: a socket metric
        Row(6, 2, "S", "N0", "Cross Socket Read Bandwidth"),  // first crossSocketRead, no value
        Row(10, 2, "S", "N0", "Cross Socket Read Bandwidth", 99),
        Row(5, 2, "S", "N1", "Cross Socket Read Bandwidth", 3),
        Row(4, 2, "S", "Cross Socket Bandwidth", "Outgoing To T", 1),
        Row(3, 2, "S", "", "Lost", 1),                        // no NUMA name: dropped
        Row(2, 2, "", "N9", "Lost", 1, 50, 1000),             // no socket: dropped, still widens
        Row(11, 2, "T", "N0", "LLC Bandwidth", 6),
    };
    const auto overview = BuildNumaOverview(rows);
    EXPECT_EQ(overview.startTime, 0U);  // the rows without times sit at 0
    EXPECT_EQ(overview.endTime, 1000U);
    // The depth 0 row becomes an overall metric. In both totals a node counts with its first
    // metric of a key: N1 gives 5 of DRAM, not 5 + 4, and N0 gives nothing to the cross-socket sum
    // because its first entry has no value, so the 99 behind it is not used.
    EXPECT_EQ(Keys(overview.totalMetrics), "power=10.000000 totalCrossSocketRead=3.000000 totalDramTraffic=5.000000");
    ASSERT_EQ(overview.sockets.size(), 2U);
    const auto& s = overview.sockets[0];
    EXPECT_EQ(s.name, "S");
    // The socket's own metrics come first and its computed total last, which is why back() finds
    // the total.
    EXPECT_EQ(Keys(s.metrics), "socketmetric=2.000000 totalCrossSocketRead=3.000000");
    EXPECT_EQ(s.metrics.back().label, "Total Cross Socket Read Traffic");
    // The description is taken over from the nodes' metric, while the label is the total's own.
    EXPECT_EQ(s.metrics.back().description, "Cross Socket Read Bandwidth text");
    ASSERT_EQ(s.numas.size(), 2U);
    // N0 is listed first although N1 has the lower level id among the cross-socket rows. Missing
    // metrics are appended as placeholders after the node's own ones, and a key that is already
    // there, with or without a value, gets none.
    EXPECT_EQ(Keys(s.numas[0].metrics), "crossSocketRead crossSocketRead=99.000000 llcTraffic innerRead totalRead");
    EXPECT_EQ(Keys(s.numas[1].metrics),
              "crossSocketRead=3.000000 dramRead=5.000000 dramRead=4.000000 llcTraffic innerRead totalRead");
    // T has no cross-socket row, yet its total is listed without a value, so the sockets keep the
    // same entry.
    EXPECT_EQ(Keys(overview.sockets[1].metrics), "totalCrossSocketRead");
    // Node ids run on across sockets: S uses 0 and 1, so T's node is 2 although it shares the name
    // N0. Connection ids depend on that uniqueness.
    EXPECT_EQ(overview.sockets[1].numas[0].id, 2);
    // Each socket appends its memory links and then its node link; the links between sockets
    // follow once the sockets are done.
    EXPECT_EQ(Ids(overview.connections), "memory-0 memory-1 numa-link-0-1 memory-2 socket-link-0-1");
    // The row titled "Outgoing To T" under "Cross Socket Bandwidth" turns into traffic from S to T
    // instead of a node of S. Nothing reports the way back, so it stays without a value.
    EXPECT_EQ(Keys(overview.connections.back().metrics), "sourceToTarget=1.000000 targetToSource");
}

TEST(NumaOverview, EdgesOfTheSpanPlaceholdersAndSocketTotals)
{
    // No row with a value: the span stays 0 to 0; a node no metric reaches has the four
    // placeholders; the socket total has no value, unit "GOps" and no description.
    auto overview = BuildNumaOverview({Row(1, 2, "S", "N0", "DRAM Read Bandwidth"), Row(2, 1, "T", "M", "M")});
    EXPECT_EQ(overview.startTime + overview.endTime, 0U);
    ASSERT_EQ(overview.sockets.size(), 2U);
    // A depth 1 row is enough to create a socket, which then has no nodes at all.
    EXPECT_EQ(Keys(overview.sockets[1].metrics), "m totalCrossSocketRead");
    EXPECT_TRUE(overview.sockets[1].numas.empty());
    const auto& placeholders = overview.sockets[0].numas[0].metrics;
    // The DRAM row without a value is the node's own metric and comes first; the other four
    // entries are the placeholders.
    EXPECT_EQ(Keys(placeholders), "dramRead llcTraffic innerRead totalRead crossSocketRead");
    EXPECT_EQ(placeholders[1].unit, "GB");
    EXPECT_EQ(placeholders[4].label, "Cross Socket Read Traffic");
    const auto& total = overview.sockets[0].metrics.back();
    EXPECT_EQ(total.unit, "GOps");
    EXPECT_EQ(total.description, "");
    EXPECT_FALSE(total.hasValue);

    // A sum past the largest double has no value.
    overview = BuildNumaOverview({Row(1, 2, "S", "N0", "Cross Socket Read Bandwidth", HUGE_VALUE),
                                  Row(2, 2, "S", "N1", "Cross Socket Read Bandwidth", HUGE_VALUE)});
    EXPECT_FALSE(overview.sockets[0].metrics.back().hasValue);
    // The overflowed sum is reset to 0 instead of being left at infinity, which JSON has no number
    // for.
    EXPECT_EQ(overview.sockets[0].metrics.back().value, 0);
    // No rows is a valid input and gives an empty overview.
    EXPECT_TRUE(BuildNumaOverview({}).sockets.empty());
}

TEST(NumaTopology, MemoryAndNodeLinksOfOneSocket)
{
    // One socket and what it should yield. An empty linkLabel means that no node link is expected;
    // linkMetric is the link's metric as Keys prints it, followed by its label.
    struct Case {
        NumaSocketGroup group;
        std::string ids;
        std::string linkLabel;
        std::string linkMetric;
    };
    // Its label "own" differs from the placeholder's, so the cases can show that a metric without
    // a value does not lend its label to the link.
    NumaMetricItem noValue = MakePlaceholderMetric("crossScclRead", "own", "MB");
    const std::string placeholder = "crossScclRead Cross SCCL Read Traffic";
    // A node link needs exactly two nodes; one or three give memory links alone. The link's metric
    // adds both sides, 3 + 4 = 7, under the label of the first node with a value, so with a value
    // on one side it is 5 and "B's". When the sum overflows the label "L" stays but the value is
    // gone.
    const std::vector<Case> cases = {
        {Group({}), "", "", ""},
        {Group({{0, "A"}}), "memory-0", "", ""},
        {Group({{0, "A"}, {1, "B"}, {2, "C"}}), "memory-0 memory-1 memory-2", "", ""},
        // From the lesser name, not the smaller id; equal names by id.
        {Group({{0, "B"}, {1, "A"}}), "memory-0 memory-1 numa-link-1-0", "A <-> B", placeholder},
        {Group({{5, "A"}, {3, "A"}}), "memory-5 memory-3 numa-link-3-5", "A <-> A", placeholder},
        {Group({{-1, "A"}, {1, "B"}}), "memory--1 memory-1 numa-link--1-1", "A <-> B", placeholder},
        {Group({{0, "A"}, {1, "B"}}, {{Valued("crossScclRead", 3, "A's")}, {Valued("crossScclRead", 4, "B's")}}),
         "memory-0 memory-1 numa-link-0-1", "A <-> B", "crossScclRead=7.000000 A's"},
        {Group({{0, "A"}, {1, "B"}}, {{noValue}, {Valued("crossScclRead", 5, "B's")}}),
         "memory-0 memory-1 numa-link-0-1", "A <-> B", "crossScclRead=5.000000 B's"},
        {Group({{0, "A"}, {1, "B"}}, {{noValue}}), "memory-0 memory-1 numa-link-0-1", "A <-> B", placeholder},
        {Group({{0, "A"}, {1, "B"}},
               {{Valued("crossScclRead", HUGE_VALUE)}, {Valued("crossScclRead", HUGE_VALUE)}}),
         "memory-0 memory-1 numa-link-0-1", "A <-> B", "crossScclRead L"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<NumaConnectionItem> connections;
        BuildNumaTopology(cases[i].group, connections);
        EXPECT_EQ(Ids(connections), cases[i].ids) << i;
        // Cases without a node link end here, since the last connection would be a memory link.
        if (cases[i].linkLabel.empty()) {
            continue;
        }
        // The node link is appended after the memory links, so it is the last one.
        const auto& link = connections.back();
        EXPECT_EQ(link.type, "numa") << i;
        EXPECT_EQ(link.label, cases[i].linkLabel) << i;
        ASSERT_EQ(link.metrics.size(), 1U) << i;
        EXPECT_EQ(Keys(link.metrics) + " " + link.metrics[0].label, cases[i].linkMetric) << i;
        // The source must agree with the id, so it is cut from between the prefix and the last
        // dash. "numa-link-1-0" gives "1", and "numa-link--1-1" gives "-1", because the search
        // from the end skips the sign of the first id.
        EXPECT_EQ(link.source, "numa-" + link.id.substr(std::string("numa-link-").size(),
                                                       link.id.rfind('-') - std::string("numa-link-").size()))
            << i;
    }
}

TEST(NumaTopology, MemoryLinksCopyTheNodesDramMetrics)
{
    // A metric that is present but has no value. The link must carry it over with its own label
    // and description, not swap it for the default.
    NumaMetricItem readWithout = MakePlaceholderMetric("dramRead", "own read", "MB");
    readWithout.description = "kept";
    std::vector<NumaConnectionItem> connections;
    BuildMemoryLinks(Group({{4, "NUMA 4"}}, {{readWithout}}), connections);
    ASSERT_EQ(connections.size(), 1U);
    const auto& memory = connections[0];
    EXPECT_EQ(memory.type, "memory");
    EXPECT_EQ(memory.source, "numa-4");
    EXPECT_EQ(memory.target, "memory-4");
    EXPECT_EQ(memory.label, "NUMA 4 <-> DRAM");
    ASSERT_EQ(memory.metrics.size(), 2U);
    EXPECT_EQ(memory.metrics[0].label, "own read");
    EXPECT_EQ(memory.metrics[0].description, "kept");
    // The node has no write metric, so the link fills the gap with a placeholder. Its unit is the
    // default GB, not the MB of the read metric beside it.
    EXPECT_EQ(memory.metrics[1].key, "dramWrite");
    EXPECT_EQ(memory.metrics[1].label, "DRAM Write Traffic");
    EXPECT_EQ(memory.metrics[1].unit, "GB");
    EXPECT_FALSE(memory.metrics[1].hasValue);
}

TEST(NumaSocketLinks, TitlesOfTheTwoDirections)
{
    // A title with what each direction's pattern should capture from it.
    struct Case {
        std::string title;
        std::string outgoing;  // the capture, "-" for no match
        std::string incoming;
    };
    // Case is ignored and blanks or tabs may surround the words, but blanks after the name belong
    // to the capture, as in "socket_1 ". The second word needs a blank behind it, so "Toronto"
    // does not count as "to", and a title that ends there names no socket. A newline inside the
    // name prevents a match, while a single one at the end is kept.
    const std::vector<Case> cases = {
        {"Outgoing To Socket 1", "Socket 1", "-"},
        {"  OUTGOING\t\tto  socket_1 ", "socket_1 ", "-"},
        {"Incoming From Socket 0", "-", "Socket 0"},
        {"Outgoing Toronto", "-", "-"},
        {"Outgoing To ", "-", "-"},
        {"Outgoing To   ", "-", "-"},
        {"Outgoing To A\nB", "-", "-"},
        {"Outgoing To A\n", "A\n", "-"},
        {"Outgoing To 'x'; --", "'x'; --", "-"},
        {"Going To A", "-", "-"},
        {"", "-", "-"},
    };
    for (const auto& c : cases) {
        // Each title is tried against both patterns, so a title of one direction that also matched
        // the other would be noticed.
        EXPECT_EQ(MatchTrafficTitle(c.title, "outgoing", "to").value_or("-"), c.outgoing) << c.title;
        EXPECT_EQ(MatchTrafficTitle(c.title, "incoming", "from").value_or("-"), c.incoming) << c.title;
    }
    // One pass, no recursion per character: a title of a million bytes is matched.
    const std::string longTitle = "Outgoing To " + std::string(1000000, 'a');
    // The first 12 bytes are the words and blanks of the pattern; the remaining million are the
    // capture, checked here by length.
    EXPECT_EQ(MatchTrafficTitle(longTitle, "outgoing", "to").value_or("-").size(), 1000000U);
}

TEST(NumaSocketLinks, EachDirectionKeepsItsBestRow)
{
    // Builds the row together with the metric made from it, then overwrites the label so the
    // winner can be recognised. The level id is 1 throughout, which leaves the recording order as
    // the one thing that can settle a tie.
    const auto traffic = [](const std::string& socket, const std::string& title, double value,
                            const std::string& label) {
        NumaMetricRow row = Row(1, 2, socket, "Cross Socket Bandwidth", title, value);
        NumaMetricItem metric = BuildMetricFromRow(row);
        metric.label = label;
        return std::make_pair(row, metric);
    };
    // Rows are recorded in the order given, and label names the one that should remain for traffic
    // from socket 0 to socket 1.
    struct Case {
        std::vector<std::pair<NumaMetricRow, NumaMetricItem>> rows;
        std::string label;  // of (socket0, socket1); "-" for none
    };
    // An incoming row is stored under the socket that sends: "Incoming From Socket 0" on Socket 1
    // describes the same direction as "Outgoing To Socket 1" on Socket 0, so the two compete for
    // one entry. The size of a value plays no part: 2 stays when 5 follows.
    const std::vector<Case> cases = {
        {{traffic("Socket 0", "Outgoing To socket_1", 1, "out")}, "out"},
        // A value beats none, whichever came first.
        {{traffic("Socket 0", "Outgoing To Socket 1", -1, "none"), traffic("Socket 0", "Outgoing To Socket 1", 2, "v")},
         "v"},
        {{traffic("Socket 0", "Outgoing To Socket 1", 2, "v"), traffic("Socket 0", "Outgoing To Socket 1", -1, "none")},
         "v"},
        // Incoming beats outgoing at equal value presence; the first stays on a tie.
        {{traffic("Socket 1", "Incoming From Socket 0", 3, "in"), traffic("Socket 0", "Outgoing To Socket 1", 2, "out")},
         "in"},
        {{traffic("Socket 0", "Outgoing To Socket 1", 2, "out"), traffic("Socket 1", "Incoming From Socket 0", 3, "in")},
         "in"},
        {{traffic("Socket 0", "Outgoing To Socket 1", 2, "first"), traffic("Socket 0", "Outgoing To Socket 1", 5, "2nd")},
         "first"},
        {{traffic("Socket 0", "Outgoing To Socket 1", -1, "none")}, "none"},
        // Its own socket, a name without letters or digits, another pattern: ignored.
        {{traffic("Socket 0", "Outgoing To socket-0", 1, "own"), traffic("Socket 0", "Outgoing To --", 1, "dash"),
          traffic("Socket 0", "Towards Socket 1", 1, "other")},
         "-"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SocketLinks links;
        for (const auto& [row, metric] : cases[i].rows) {
            RecordSocketTraffic(row, metric, links);
        }
        // Looked up with a different case and separator than was recorded. Names are reduced to
        // lower-case letters and digits first, so "SOCKET 0" and "Socket_1" become socket0 and
        // socket1.
        const NumaMetricItem* found = FindSocketTraffic(links, "SOCKET 0", "Socket_1");
        EXPECT_EQ(found != nullptr ? found->label : "-", cases[i].label) << i;
        if (found != nullptr) {
            // The stored metric gets a common key in place of the one derived from its title.
            EXPECT_EQ(found->key, "socketTraffic") << i;
        }
        // Spellings of one pair share a single entry, and ignored rows must leave none behind.
        EXPECT_LE(links.size(), 1U) << i;
    }
}

TEST(NumaSocketLinks, OneConnectionPerPairOfSockets)
{
    // Sockets with ids 0 to count - 1 and matching names, without metrics or nodes, since links
    // are built from ids and names.
    const auto sockets = [](size_t count) {
        std::vector<NumaSocketItem> list;
        for (size_t i = 0; i < count; ++i) {
            NumaSocketItem socket;
            socket.id = static_cast<int32_t>(i);
            socket.name = "Socket " + std::to_string(i);
            list.push_back(socket);
        }
        return list;
    };
    // Filled by hand with keys in reduced form, source first, because BuildSocketLinks looks them
    // up that way.
    SocketLinks links;
    NumaMetricItem stored = MakePlaceholderMetric("socketTraffic", "stored label", "MB");
    stored.description = "stored text";
    links[{"socket0", "socket2"}] = {stored, true};
    links[{"socket2", "socket9"}] = {Valued("socketTraffic", 8), true};  // no such socket
    // Each unordered pair gives one connection, so three sockets give three and fewer than two
    // give none. The entry towards socket9 must not add a connection.
    for (const auto& [count, ids] : std::vector<std::pair<size_t, std::string>>{
             {0, ""}, {1, ""}, {3, "socket-link-0-1 socket-link-0-2 socket-link-1-2"}}) {
        std::vector<NumaConnectionItem> connections;
        BuildSocketLinks(sockets(count), links, connections);
        EXPECT_EQ(Ids(connections), ids) << count;
    }
    std::vector<NumaConnectionItem> connections;
    BuildSocketLinks(sockets(3), links, connections);
    // Nothing is stored for sockets 0 and 1, so both directions are placeholders with the default
    // unit and an empty description.
    const auto& pair01 = connections[0];
    EXPECT_EQ(pair01.type, "socket");
    EXPECT_EQ(pair01.source, "socket-0");
    EXPECT_EQ(pair01.target, "socket-1");
    EXPECT_EQ(pair01.label, "Socket 0 <-> Socket 1");
    ASSERT_EQ(pair01.metrics.size(), 2U);
    EXPECT_EQ(pair01.metrics[0].key, "sourceToTarget");
    EXPECT_EQ(pair01.metrics[0].label, "From Socket 0 to Socket 1");
    EXPECT_EQ(pair01.metrics[0].unit, "GB");
    EXPECT_EQ(pair01.metrics[0].description, "");
    EXPECT_FALSE(pair01.metrics[0].hasValue);
    EXPECT_EQ(pair01.metrics[1].label, "From Socket 1 to Socket 0");
    // A stored entry without value is copied, not replaced by a placeholder.
    const auto& pair02 = connections[1];
    EXPECT_EQ(pair02.metrics[0].description, "stored text");
    EXPECT_EQ(pair02.metrics[0].unit, "MB");
    // The label is always rebuilt from the pair's names, so "stored label" does not survive the
    // copy, while description and unit do.
    EXPECT_EQ(pair02.metrics[0].label, "From Socket 0 to Socket 2");
    EXPECT_FALSE(connections[2].metrics[1].hasValue);  // towards socket 9: shown nowhere
}

TEST(NumaModule, FilesOneSynchronousHandlerAndOneReaderAndWriter)
{
    NumaModule module;
    module.RegisterHandlers();
    // Registering again must not add a second handler for the same command. The protocol is tested
    // the same way below.
    module.RegisterHandlers();
    ASSERT_EQ(module.requestHandlerMap.size(), 1U);
    auto& handler = *module.requestHandlerMap.at("numa/overview");
    EXPECT_EQ(handler.moduleName, "numa");
    EXPECT_EQ(handler.command, "numa/overview");
    // The handler declares itself synchronous, so a change to asynchronous handling would fail
    // here.
    EXPECT_FALSE(handler.IsAsync());

    Vorn::Protocol::NumaProtocolUtil protocol;
    protocol.Register();
    protocol.Register();
    EXPECT_EQ(protocol.RequestCommands(), std::vector<std::string>{"numa/overview"});
    EXPECT_EQ(protocol.ResponseWriterCount(), 1U);
    // The module answers requests and sends no events of its own.
    EXPECT_EQ(protocol.EventWriterCount(), 0U);
}

}  // namespace
