// The profiler metadata readers (groups and parallel configuration of a metadata file, groups
// of a profiler database's META_DATA text) and the process-wide metadata cache.
#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/MetadataCache.h"
#include "modules/import/trace/ParallelMetadataReader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::ParallelStrategyConfig;

namespace {

// A bare member without the outer braces, so a case can wrap it alone or place it beside
// parallel_group_info. The sizes all differ, so two fields swapped by the reader would show.
const std::string ARGS =
    R"("distributed_args": {"tensor_model_parallel_size": 2, "pipeline_model_parallel_size": 3,
       "data_parallel_size": 4, "context_parallel_size": 5, "expert_model_parallel_size": 6, "world_size": 120,
       "sequence_parallel": true})";

struct FileCase {
    const char* name;
    std::string text;
    // Counts the records returned, including unreadable ones: "Both" expects 2 although its second
    // group is the number 7.
    size_t groups;
    bool hasConfig;
    std::vector<std::string> messages;  // the error messages, in order, of both readers
};

// GoogleTest prints a parameter through this operator when a case fails. The name keeps the output
// short, where DeepNesting alone carries 100000 characters of text.
std::ostream& operator<<(std::ostream& out, const FileCase& c)
{
    return out << c.name;
}

class MetadataFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(MetadataFileTest, ReadersGiveWhatTheFileHolds)
{
    const FileCase& c = GetParam();
    Vorn::Test::TempDir dir("pendrask-metadata");
    const std::string path = Vorn::Test::WriteFile(dir.Path() / "profiler_metadata.json", c.text);
    Vorn::Test::LogCapture log;
    // The order of these two calls is part of the expectation, since the group reader's messages
    // must come first in the list. Each reader parses the file itself, so a broken file is
    // reported twice.
    EXPECT_EQ(ParallelMetadataReader::ReadParallelGroupInfo(path).size(), c.groups);
    EXPECT_EQ(ParallelMetadataReader::ReadDistributedArgs(path).has_value(), c.hasConfig);
    std::vector<std::string> messages;
    for (const std::string& message : log.Messages()) {
        // rfind with position 0 matches only at the start of the message, so this is a prefix
        // test. Lines with another beginning are left out of the comparison.
        if (message.rfind("Fail", 0) == 0 || message.rfind("Value of key", 0) == 0 || message.rfind("JSON", 0) == 0) {
            // The parse error's own text is RapidJSON's; only the message before it is ours.
            const size_t error = message.find("error: ");
            // The 7 is the length of "error: ", which therefore stays in the expected text. A
            // message without it, such as the one ending in "data in wrong format.", is compared
            // whole.
            messages.push_back(error == std::string::npos ? message : message.substr(0, error + 7));
        }
    }
    EXPECT_EQ(messages, c.messages);
}

// The argument cases pin down that the first unusable key ends the reading: MissingSizeAndSwitch
// lacks data_parallel_size and everything after it, yet one message is expected. Types are strict,
// so 8.0 is no int and 1 is no bool. GroupsAsArray shows that bad groups leave the configuration
// readable. The names become parts of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, MetadataFileTest,
    ::testing::Values(
        FileCase{"Empty", "", 0, false, {"Fail to read meta data file.", "Fail to read meta data file."}},
        FileCase{"NotJson",
                 "{oops",
                 0,
                 false,
                 {"Fail to parser meta data file, error: ", "Fail to parser meta data file, error: "}},
        FileCase{"ArrayRoot",
                 "[1]",
                 0,
                 false,
                 {"Fail to parser meta data file, data in wrong format.",
                  "Fail to parser meta data file, data in wrong format."}},
        FileCase{"OnlyArgs", "{" + ARGS + "}", 0, true, {}},
        FileCase{"GroupsAsArray",
                 R"({"parallel_group_info": [], )" + ARGS + "}",
                 0,
                 true,
                 {"Fail to convert parallel group info, data in wrong format."}},
        FileCase{"Both",
                 R"({"parallel_group_info": {"1": {"group_name": "tp", "global_ranks": ["0"]}, "2": 7}, )" + ARGS +
                     "}",
                 2,
                 true,
                 {}},
        FileCase{"FractionalSize",
                 R"({"distributed_args": {"tensor_model_parallel_size": 8.0}})",
                 0,
                 false,
                 {"Value of key distributed_args in profiler_metadata.json lacks tensor_model_parallel_size key or "
                  "value of this key is not of int type."}},
        FileCase{"MissingSizeAndSwitch",
                 R"({"distributed_args": {"tensor_model_parallel_size": 1, "pipeline_model_parallel_size": 1}})",
                 0,
                 false,
                 {"Value of key distributed_args in profiler_metadata.json lacks data_parallel_size key or value of "
                  "this key is not of int type."}},
        FileCase{"MissingSwitch",
                 R"({"distributed_args": {"tensor_model_parallel_size": 1, "pipeline_model_parallel_size": 1,
                     "data_parallel_size": 1, "context_parallel_size": 1, "expert_model_parallel_size": 1,
                     "world_size": 1, "sequence_parallel": 1}})",
                 0,
                 false,
                 {"Value of key distributed_args in profiler_metadata.json lacks sequence_parallel key or value of "
                  "this key is not of bool type."}},
        FileCase{"DeepNesting", std::string(100000, '['), 0, false,
                 {"Fail to parser meta data file, error: ", "Fail to parser meta data file, error: "}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ParallelMetadataReader, ConfigurationStartsAtOneAndKeepsNegativeSizesAtZero)
{
    Vorn::Test::TempDir dir("pendrask-metadata");
    std::string text = "{" + ARGS + "}";
    // Finds the world_size value, the only "120" in ARGS, and turns it into -4. The worldSize
    // expected below is then 0, while the other sizes keep their values.
    text.replace(text.find("120"), 3, "-4");
    const auto config =
        ParallelMetadataReader::ReadDistributedArgs(Vorn::Test::WriteFile(dir.Path() / "m.json", text));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->algorithm, "megatron-lm(tp-cp-ep-dp-pp)");
    // Neither this field nor nd1dim1 has a key in ARGS, so both must be 1 without any help from
    // the file.
    EXPECT_EQ(config->moeTpSize, 1u);
    EXPECT_EQ(config->sabrel.nd1dim1, 1u);
    EXPECT_EQ(std::vector<int64_t>({config->tpSize, config->ppSize, config->dpSize, config->cpSize, config->epSize,
                                    config->worldSize}),
              std::vector<int64_t>({2, 3, 4, 5, 6, 0}));
    EXPECT_TRUE(config->sequenceParallel);
}

TEST(ParallelMetadataReader, GroupsKeepTheirPlaceWithUnreadableParts)
{
    Vorn::Test::LogCapture log;
    const auto groups = ParallelMetadataReader::ParseParallelGroupInfo(
        R"({"10": {"group_name": "tp", "global_ranks": ["0", 1, "2"]}, "11": {"group_name": 5},
            "12": {}, "": {"group_name": "nameless"}, "10": {"group_name": "again"}})");
    // Five members give five records: the empty key and the second "10" are neither dropped nor
    // merged here. Stopping on a mismatch also protects the indexing below.
    ASSERT_EQ(groups.size(), 5u);
    // The numeric rank 1 becomes an empty string instead of vanishing, so "2" stays at the third
    // place.
    EXPECT_EQ(groups[0], (ParallelGroupInfo{"10", "tp", {"0", "", "2"}}));
    EXPECT_EQ(groups[1], (ParallelGroupInfo{"11", "", {}}));
    EXPECT_EQ(groups[2], (ParallelGroupInfo{"12", "", {}}));
    // Only the numeric rank logs this. The group_name of 5 and the absent names also end up empty,
    // but without this message.
    EXPECT_EQ(log.Count("JSON is not a string when getting string without key. Returning empty string."), 1u);

    EXPECT_TRUE(ParallelMetadataReader::ParseParallelGroupInfo("").empty());
    EXPECT_TRUE(ParallelMetadataReader::ParseParallelGroupInfo("{").empty());
    EXPECT_TRUE(log.Contains("Fail to convert parallel group info, error: "));

    // The cache outlives the test, so it is cleared before use and again at the end to keep
    // records from leaking between tests.
    MetadataCache& cache = MetadataCache::Instance();
    cache.Clear();
    cache.Insert(groups);
    EXPECT_EQ(cache.GetParallelGroupInfo("10")->groupName, "again") << "the last record of a key wins";
    // The parsed groups include a record with an empty key, yet the cache must not hand it out.
    EXPECT_FALSE(cache.GetParallelGroupInfo("").has_value());
    cache.Clear();
}

TEST(MetadataCache, ConcurrentReadersSeeWholeRecordsAndClearEmptiesBoth)
{
    MetadataCache& cache = MetadataCache::Instance();
    cache.Clear();
    ParallelStrategyConfig config;
    config.tpSize = 8;
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            while (!stop) {
                if (const auto group = cache.GetParallelGroupInfo("g")) {
                    // The writer builds name and rank from the same round, for instance "name-7"
                    // with "7". A record mixed from two rounds would break this equality.
                    torn = torn || group->groupName != "name-" + group->globalRanks.front();
                }
                if (const auto read = cache.GetParallelStrategyConfig()) {
                    torn = torn || read->tpSize != 8;
                }
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        cache.Insert({{"g", "name-" + std::to_string(round), {std::to_string(round)}}});
        // Even rounds set the configuration and odd rounds remove it, so readers meet both states.
        // Whenever one is present, its tpSize must be 8.
        cache.SetParallelStrategyConfig(round % 2 == 0 ? std::optional(config) : std::nullopt);
        if (round % 100 == 0) {
            cache.Clear();
        }
    }
    // Must precede the joins, because the readers loop until they see it.
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(torn);
    // The last clear in the loop is in round 1900, so "g" is still cached from round 1999 and only
    // the case of the key can make this lookup miss.
    EXPECT_EQ(cache.GetParallelGroupInfo("G"), std::nullopt) << "keys match case-sensitively";
    cache.Clear();
    EXPECT_FALSE(cache.GetParallelGroupInfo("g").has_value());
    EXPECT_FALSE(cache.GetParallelStrategyConfig().has_value());
}

}  // namespace
