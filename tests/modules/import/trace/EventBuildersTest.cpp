// The decimal time converter, the event timestamp with the thread's offset, the slice, flow,
// counter, memory-counter and metadata builders, and the phase table.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/TraceEventBuilders.h"
#include "modules/import/trace/TraceEventFactory.h"
#include "modules/import/trace/TraceValueReaders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;
using Vorn::Test::ParseValidJson;

namespace {

// Sets the calling thread's timestamp offset for one scope.
class OffsetScope {
public:
    explicit OffsetScope(int64_t offset) { SetTimestampOffset(offset); }
    OffsetScope(const OffsetScope&) = delete;
    OffsetScope& operator=(const OffsetScope&) = delete;
    ~OffsetScope() { SetTimestampOffset(0); }
};

Trace::Slice& AsSlice(Trace::Event* event)
{
    return dynamic_cast<Trace::Slice&>(*event);
}

TEST(SliceEventBuilders, ParseMicrosecondText)
{
    const std::pair<std::string, int64_t> cases[] = {
        {"1.5", 1500},
        {"1.2345", 1235},
        {"1.23449", 1234},
        {"1.23456789", 1235},
        {"12.", 12000},
        {".5", 500},
        {"7", 7000},
        {"0.0", 0},
        {"", 0},
        {"-3", 0},
        {"12abc", 0},
        {"1.2.3", 0},
        {"+5", 0},
        {" 5", 0},
        {"9223372036854775", 0},
        {"9223372036854774", 9223372036854774000},
        {"9223372036854774.9995", 9223372036854775000},
        {"1e3", 1000000},
        {"2e12", 2000000000000000},
        {"1.5E1", 15000},
        {"e5", 0},
        {"1e999999", 0},
        {"1712195495519695.8", 1712195495519695800},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseMicrosecondText(text), expected) << text;
    }
}

TEST(SliceEventBuilders, GetMemberTextWritesNumbersAsTheWriterDoes)
{
    const auto event = ParseValidJson(R"({"i":12,"d":12.5,"w":1500.0,"e":1e21,"n":-3,"u":18446744073709551615,
                                 "t":true,"z":null,"o":{"a" : [1, 2]},"s":"x"})");
    const std::pair<const char*, std::string> cases[] = {
        {"i", "12"}, {"d", "12.5"}, {"w", "1500.0"}, {"e", "1e21"}, {"n", "-3"}, {"u", "18446744073709551615"},
        {"t", "true"}, {"z", "null"}, {"o", R"({"a":[1,2]})"}, {"s", "x"}, {"missing", ""},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(GetMemberText(event, key), expected) << key;
    }
}

TEST(SliceEventBuilders, GetEventTimestampAddsTheThreadOffset)
{
    EXPECT_EQ(GetEventTimestamp(ParseValidJson(R"({"ts":"1.5"})")), 1500);
    EXPECT_EQ(GetEventTimestamp(ParseValidJson(R"({"ts":1.5})")), 1500);
    const OffsetScope offset(1000);
    const std::pair<const char*, int64_t> cases[] = {
        {R"({"ts":"5"})", 6000},  {R"({"ts":0})", 1000},  {R"({"ts":0.0})", 1000}, {R"({"ts":"0"})", 1000},
        {R"({"ts":"0.0"})", 1000}, {R"({})", 0},          {R"({"ts":"-1"})", 0},    {R"({"ts":null})", 0},
        {R"({"ts":"x"})", 0},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(GetEventTimestamp(ParseValidJson(json)), expected) << json;
    }
}

TEST(SliceEventBuilders, OffsetOverflowKeepsThePlainTimeAndWarns)
{
    const OffsetScope offset(1000);
    LogCapture log;
    EXPECT_EQ(GetEventTimestamp(ParseValidJson(R"({"ts":"9223372036854774.9995"})")), 9223372036854775000);
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, Vorn::LogLevel::WARN);
    EXPECT_EQ(records[0].parts, (std::vector<std::string>{"Skip timestamp offset due to overflow. ts:",
                                                          "9223372036854775000", ", offset:", "1000"}));
}

TEST(SliceEventBuilders, BuildSliceEvent)
{
    const auto event = ParseValidJson(R"({"ph":"X","ts":"1.5","dur":2.5,"name":"add","tid":7,"pid":{"p":1},
                                 "cat":"op","args":{"a" : 1},"group_id":"g"})");
    Trace::Slice& slice = AsSlice(BuildSliceEvent(event));
    EXPECT_EQ(slice.ph, "X");
    EXPECT_EQ(slice.timestamp, 1500);
    EXPECT_EQ(slice.duration, 2500);
    EXPECT_EQ(slice.endTime, 0);  // the handler sets it
    EXPECT_EQ(slice.name, "add");
    EXPECT_EQ(slice.tid, "7");
    EXPECT_EQ(slice.pid, R"({"p":1})");
    EXPECT_EQ(slice.cat, std::optional<std::string>("op"));
    EXPECT_EQ(slice.args, std::optional<std::string>(R"({"a":1})"));
    EXPECT_EQ(slice.groupId, "g");

    const Trace::Slice copy = slice;
    Trace::Slice& again = AsSlice(BuildSliceEvent(ParseValidJson(R"({"ph":"I","ts":3,"name":"mark"})")));
    EXPECT_EQ(&again, &slice);  // one record per thread
    EXPECT_EQ(again.duration, 0);
    EXPECT_EQ(again.tid, "");
    EXPECT_EQ(again.cat, std::nullopt);
    EXPECT_EQ(again.args, std::nullopt);
    EXPECT_EQ(copy.name, "add");
}

TEST(SliceEventBuilders, SimulationSlice)
{
    struct Case {
        const char* json;
        int64_t timestamp;
        int64_t endTime;
        int64_t duration;
        const char* logged;
    } cases[] = {
        {R"({"ts":10,"dur":5})", 10000, 15000, 5000, nullptr},
        {R"({"ts":10,"dur":"x"})", 10000, 10000, 0, "Invalid argument: "},
        {R"({"ts":10,"dur":"1e999"})", 10000, 10000, 0, "Out of range: "},
        {R"({"ts":10,"dur":-3})", 10000, 7000, 0, nullptr},
        {R"({"ts":10})", 10000, 10000, 0, nullptr},
        {R"({"ts":-10,"dur":2})", -10000, -8000, 2000, nullptr},
        {R"({"ts":"2000000000000.25","dur":0})", 2000000000000250, 2000000000000250, 0, nullptr},
        {R"({"ts":"inf","dur":"nan"})", 0, 0, 0, nullptr},
        // A duration past the signed 64-bit range is the largest one.
        {R"({"ts":-9000000000000000,"dur":18000000000000000})", -9000000000000000000, 9000000000000000000,
         std::numeric_limits<int64_t>::max(), nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Trace::Slice& slice = AsSlice(BuildSimulationSlice(ParseValidJson(c.json)));
        EXPECT_EQ(slice.ph, "SX");
        EXPECT_EQ(slice.timestamp, c.timestamp) << c.json;
        EXPECT_EQ(slice.endTime, c.endTime) << c.json;
        EXPECT_EQ(slice.duration, c.duration) << c.json;
        const auto records = log.Records();
        if (c.logged == nullptr) {
            EXPECT_TRUE(records.empty()) << c.json;
        } else {
            ASSERT_EQ(records.size(), 1U) << c.json;
            EXPECT_EQ(records[0].parts, (std::vector<std::string>{c.logged, "stod"}));
        }
    }
    const OffsetScope offset(1000);  // not applied to simulation times
    Trace::Slice& named =
        AsSlice(BuildSimulationSlice(ParseValidJson(R"({"ts":1,"pid":3,"tid":"VECTOR","cname":"good","name":"n"})")));
    EXPECT_EQ(named.timestamp, 1000);
    EXPECT_EQ(named.processName, "");
    EXPECT_EQ(named.threadName, "VECTOR");
    EXPECT_EQ(named.cname, "good");
}

TEST(SliceEventBuilders, SimulationHalvesWriteOnlyTheirFields)
{
    Trace::Slice& begin = AsSlice(BuildSimulationBegin(
        ParseValidJson(R"({"ts":100,"name":"SET_FLAG","id":7,"pid":"core","tid":"MTE2","cname":"c","args":[1],"group_id":"g"})")));
    EXPECT_EQ(begin.ph, "SB");
    EXPECT_EQ(begin.timestamp, 100000);
    EXPECT_EQ(begin.flagId, "7");
    EXPECT_EQ(begin.processName, "core");
    EXPECT_EQ(begin.threadName, "MTE2");
    EXPECT_EQ(begin.args, std::optional<std::string>("[1]"));

    Trace::Slice& end = AsSlice(BuildSimulationEnd(ParseValidJson(R"({"ts":250,"name":"SET_FLAG","id":"7"})")));
    end.processName = "kept";
    end.duration = 42;
    Trace::Slice& again = AsSlice(BuildSimulationEnd(ParseValidJson(R"({"ts":3,"name":"WAIT_FLAG","id":8,"pid":"p"})")));
    EXPECT_EQ(&again, &end);
    EXPECT_NE(&again, &begin);
    EXPECT_EQ(again.ph, "SE");
    EXPECT_EQ(again.timestamp, 3000);
    EXPECT_EQ(again.name, "WAIT_FLAG");
    EXPECT_EQ(again.flagId, "8");
    EXPECT_EQ(again.processName, "kept");
    EXPECT_EQ(again.duration, 42);
}

TEST(TraceEventBuilders, FlowEvent)
{
    const OffsetScope offset(1);
    auto& start = dynamic_cast<Trace::Flow&>(
        *BuildFlowEvent(ParseValidJson(R"({"ph":"s","id":5,"ts":2,"pid":1,"tid":"t","name":"link","cat":"c"})")));
    EXPECT_EQ(start.ph, "s");
    EXPECT_EQ(start.id, "5");
    EXPECT_EQ(start.timestamp, 2001);
    EXPECT_EQ(start.pid, "1");
    EXPECT_EQ(start.tid, "t");
    EXPECT_EQ(start.cat, std::optional<std::string>("c"));
    auto& step = dynamic_cast<Trace::Flow&>(*BuildFlowEvent(ParseValidJson(R"({"ph":"t","id":"5"})")));
    EXPECT_EQ(step.id, "5");
    EXPECT_EQ(step.cat, std::nullopt);
    auto& none = dynamic_cast<Trace::Flow&>(*BuildFlowEvent(ParseValidJson(R"({"ph":"f"})")));
    EXPECT_EQ(none.id, "");
}

TEST(TraceEventBuilders, CounterSeriesNames)
{
    struct Case {
        const char* json;
        const char* name;
        const char* tid;
        const char* args;
    } cases[] = {
        {R"({"ph":"C","name":"mem","id":3,"args":{"a" :	1,
                "b": [2]}})", "mem[3]", "mem", R"({"a":1,"b":[2]})"},
        {R"({"ph":"C","name":"mem","id":-2})", "mem[-2]", "mem", ""},
        {R"({"ph":"C","name":"mem","id":"x"})", "mem[0]", "mem", ""},
        {R"({"ph":"C","name":"mem"})", "mem", "mem", ""},
        {R"({"ph":"C","name":9})", "", "9", ""},
        {R"({"ph":"C","name":9,"id":1})", "[1]", "9", ""},
    };
    for (const Case& c : cases) {
        auto& counter = dynamic_cast<Trace::Counter&>(*BuildCounterEvent(ParseValidJson(c.json)));
        EXPECT_EQ(counter.name, c.name) << c.json;
        EXPECT_EQ(counter.tid, c.tid) << c.json;
        EXPECT_EQ(counter.args, c.args) << c.json;
    }
}

TEST(TraceEventBuilders, MemoryCounterAcceptsOnlyMemorySamples)
{
    struct Case {
        const char* json;
        bool accepted;
    } cases[] = {
        {R"({"ph":"I","name":"[memory]","pid":3,"ts":1,"args":{"Total Allocated":1024}})", true},
        {R"({"ph":"i","name":"[memory]","args":{"Total Allocated":1024,"Device Type":0}})", true},
        {R"({"ph":"I","name":"[memory]","args":{"Total Allocated":1024,"Device Type":1}})", false},
        {R"({"ph":"I","name":"[memory]","args":{"Device Type":0}})", false},
        {R"({"ph":"I","name":"[memory]","args":[{"Total Allocated":1}]})", false},
        {R"({"ph":"I","name":"[memory]"})", false},
        {R"({"ph":"I","name":"[Memory]","args":{"Total Allocated":1}})", false},
        {R"({"ph":"I","name":"[memory] ","args":{"Total Allocated":1}})", false},
    };
    for (const Case& c : cases) {
        Trace::Counter* counter = BuildMemoryCounter(ParseValidJson(c.json));
        EXPECT_EQ(counter != nullptr, c.accepted) << c.json;
    }
    Trace::Counter* counter =
        BuildMemoryCounter(ParseValidJson(R"({"ph":"I","name":"[memory]","pid":3,"ts":1,"cat":"m","args":{"Total Allocated":1024}})"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->name, "CPU Tensor Allocated");
    EXPECT_EQ(counter->tid, "CPU Tensor Allocated");
    EXPECT_EQ(counter->pid, "3");
    EXPECT_EQ(counter->timestamp, 1000);
    EXPECT_EQ(counter->args, R"x({"Allocated (B)":1024})x");
    // A refused event leaves the record as it was.
    EXPECT_EQ(BuildMemoryCounter(ParseValidJson(R"({"ph":"I","name":"[memory]","pid":9})")), nullptr);
    EXPECT_EQ(counter->pid, "3");
}

TEST(TraceEventBuilders, MetaDataEvent)
{
    auto build = [](const char* json) -> Trace::MetaData& {
        return dynamic_cast<Trace::MetaData&>(*BuildMetaDataEvent(ParseValidJson(json)));
    };
    Trace::MetaData& named = build(R"({"ph":"M","name":"thread_name","pid":1,"tid":2,"args":{"name":"worker"}})");
    EXPECT_EQ(named.name, "thread_name");
    EXPECT_EQ(named.argName, "worker");
    EXPECT_EQ(named.pid, "1");
    EXPECT_EQ(named.tid, "2");
    EXPECT_EQ(named.sortIndex, 0);
    Trace::MetaData& labelled = build(R"({"ph":"M","name":"process_labels","args":{"labels":"CPU","sort_index":3}})");
    EXPECT_EQ(labelled.labels, "CPU");
    EXPECT_EQ(labelled.sortIndex, 3);
    EXPECT_EQ(labelled.argName, "");
    for (const char* json : {R"({"ph":"M","name":"thread_name"})", R"({"ph":"M","name":"thread_name","args":5})"}) {
        build(R"({"ph":"M","name":"x","args":{"name":"old","labels":"old","sort_index":9}})");
        Trace::MetaData& cleared = build(json);
        EXPECT_EQ(cleared.argName, "") << json;
        EXPECT_EQ(cleared.labels, "") << json;
        EXPECT_EQ(cleared.sortIndex, 0) << json;
    }
}

TEST(TraceEventFactory, PhaseTable)
{
    const TraceEventFactory& factory = TraceEventFactory::Instance();
    const std::pair<const char*, TraceEventFactory::Builder> rows[] = {
        {"M", &BuildMetaDataEvent}, {"X", &BuildSliceEvent},       {"I", &BuildSliceEvent},
        {"SX", &BuildSimulationSlice}, {"SB", &BuildSimulationBegin}, {"SE", &BuildSimulationEnd},
        {"Ss", &BuildFlowEvent},    {"St", &BuildFlowEvent},       {"SM", &BuildMetaDataEvent},
        {"s", &BuildFlowEvent},     {"f", &BuildFlowEvent},        {"t", &BuildFlowEvent},
        {"C", &BuildCounterEvent},  {"SC", &BuildCounterEvent},
    };
    for (const auto& [phase, builder] : rows) {
        EXPECT_EQ(factory.Find(phase), builder) << phase;
    }
    for (const char* phase : {"B", "E", "i", "Sf", "SI", "", "x"}) {
        EXPECT_EQ(factory.Find(phase), nullptr) << phase;
    }
    const auto event = ParseValidJson(R"({"ph":"X","name":"n"})");
    EXPECT_EQ(factory.Create(event, ""), nullptr);
    EXPECT_EQ(factory.Create(event, "B"), nullptr);
    EXPECT_EQ(AsSlice(factory.Create(event, "X")).name, "n");
    EXPECT_EQ(AsSlice(factory.Create(event, "SX")).ph, "SX");
}

}  // namespace
