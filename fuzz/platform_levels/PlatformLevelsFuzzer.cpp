// The track tree of a platform card (BuildPlatformTracks) over a level hierarchy read from a
// profiler database: every three bytes are one level's (title0, title1, title2), each taken
// modulo 6 (0 = no title), titles 1, 3 and 5 exist. Checked: every counter names a level of
// the input and no level shows twice; every track carries the card id; every process below
// the root holds something; the tree is at most four tracks deep.
//   input "\x01\x00\x00\x02\x03\x00" -> root[counter 1, process 2[counter 2]]

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/import/project/PlatformTracks.h"

using namespace Vorn;

namespace {

constexpr int64_t TITLE_RANGE = 6;
const char* const CARD = "card#platform";

void Check(const Protocol::UnitTrack& track, const Module::PlatformTables& tables, size_t depth, bool isRoot,
           std::set<std::string>& counters)
{
    if (depth > 4) {
        Fuzz::Fail("tree deeper than four tracks");
    }
    if (track.cardId != CARD) {
        Fuzz::Fail("a track without the card id");
    }
    if (track.type == "counter") {
        if (!track.children.empty()) {
            Fuzz::Fail("a counter with children");
        }
        if (!counters.insert(track.threadId).second) {
            Fuzz::Fail("a level shown twice");
        }
        if (tables.levels.count(std::stoll(track.threadId)) == 0) {
            Fuzz::Fail("a counter of an unknown level");
        }
        return;
    }
    if (track.type != "process") {
        Fuzz::Fail("a track that is neither process nor counter");
    }
    if (!isRoot && track.children.empty()) {
        Fuzz::Fail("an empty process below the root");
    }
    for (const auto& child : track.children) {
        if (!child) {
            Fuzz::Fail("a null child");
        }
        Check(*child, tables, depth + 1, false, counters);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Module::PlatformTables tables;
    for (int64_t id = 1; id < TITLE_RANGE; id += 2) {
        tables.titles[id] = {id, "title " + std::to_string(id), "", id == 1 ? "GB/s" : "", 0};
    }
    int64_t levelId = 0;
    for (size_t at = 0; at + 2 < size; at += 3) {
        ++levelId;
        tables.levels[levelId] = {levelId, data[at] % TITLE_RANGE, data[at + 1] % TITLE_RANGE,
                                  data[at + 2] % TITLE_RANGE};
        if (levelId % 2 == 0) {
            tables.scaling[levelId] = static_cast<double>(levelId);
        }
    }
    const auto root = Module::BuildPlatformTracks(CARD, tables);
    if (!root || root->processId != "PLATFORM_METRICS") {
        Fuzz::Fail("no root");
    }
    std::set<std::string> counters;
    Check(*root, tables, 1, true, counters);
    return 0;
}
