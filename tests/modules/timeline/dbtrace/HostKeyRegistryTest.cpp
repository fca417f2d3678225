// Host keys handed out by many threads at once.

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/HostKeyRegistry.h"

namespace {

using Vorn::Module::Timeline::HostKeyEntry;
using Vorn::Module::Timeline::HostKeyRegistry;

class HostKeys : public ::testing::Test {
protected:
    void SetUp() override { HostKeyRegistry::Instance().Clear(); }
    void TearDown() override { HostKeyRegistry::Instance().Clear(); }
};

TEST_F(HostKeys, SixteenThreadsGetConsistentNumbers)
{
    // Each thread assigns the same 8 recordings of two hosts: disjoint spans of one folder.
    constexpr int THREADS = 16;
    constexpr int RECORDINGS = 8;
    std::vector<std::vector<std::string>> keys(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &keys] {
            for (int r = 0; r < RECORDINGS; ++r) {
                const int recording = (r + t) % RECORDINGS;  // threads visit them in different orders
                const std::string host = recording % 2 == 0 ? "even" : "odd";
                const auto start = static_cast<uint64_t>(recording) * 1000;
                keys[t].push_back(host + "|" + std::to_string(recording) + "|" +
                                  HostKeyRegistry::Instance().AssignHostKey(host, "run/", start, start + 100));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Every thread got the same key for a recording, and each host's keys are 0..3 once each.
    std::set<std::string> distinct;
    for (const auto& list : keys) {
        distinct.insert(list.begin(), list.end());
    }
    ASSERT_EQ(distinct.size(), static_cast<size_t>(RECORDINGS));
    std::set<std::string> hostKeys;
    for (const std::string& entry : distinct) {
        hostKeys.insert(entry.substr(entry.rfind('|') + 1));
    }
    EXPECT_EQ(hostKeys, (std::set<std::string>{"even_0 ", "even_1 ", "even_2 ", "even_3 ", "odd_0 ", "odd_1 ",
                                                "odd_2 ", "odd_3 "}));
    const std::vector<HostKeyEntry> entries = HostKeyRegistry::Instance().GetEntries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(RECORDINGS));
    for (const HostKeyEntry& entry : entries) {
        EXPECT_EQ(entry.end - entry.start, 100U) << entry.host << entry.number;  // never widened
    }
}

TEST_F(HostKeys, LaterSpanWideningAnEarlierRecording)
{
    HostKeyRegistry& registry = HostKeyRegistry::Instance();
    EXPECT_EQ(registry.AssignHostKey("h", "a", 100, 200), "h_0 ");
    EXPECT_EQ(registry.AssignHostKey("h", "a", 300, 400), "h_1 ");
    EXPECT_EQ(registry.AssignHostKey("h", "a", 150, 350), "h_0 ");  // walk order decides
    EXPECT_EQ(registry.GetEntries().front(), (HostKeyEntry{"h", "a", 100, 350, 0}));
    EXPECT_EQ(registry.AssignHostKey("h", "a", 220, 250), "h_0 ");  // the widened span now holds it
}

}  // namespace
