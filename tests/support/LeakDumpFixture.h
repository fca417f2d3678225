#pragma once
// The small leak dump the leak import and view tests share ("leaks_dump_3.db"):
//   device "0": ZEVK 0xa [1000, 1500] 100 bytes, READ at 1100 and WRITE at 1300 (id 1);
//               HAL 0xb [1150, 1600] 50 bytes, freed as 80 (id 2);
//               ZEVK 0xc from 1700, 30 bytes, never freed (id 3);
//               HOST_PINNED 0xh [1750, 1800] 8 bytes with "total" 16 (id 4)
//   device "1": HAL 0xa [1200, 1900] 64 bytes (id 5)
//   devices "N/A" (a SYSTEM event at 900, the file's first time), "host" and "": not analysed
//   python_trace_4101, thread 41: [900, 910], [902, 905], [905, 908], [911, 912]
//   python_trace_4102, thread 42: [1100, 1200], [1110, 1150]
// The file's last time is 2000. Numbers in the attributes are texts, as the tool writes them.

#include <filesystem>
#include <string>

#include "tests/support/LeakDumpBuilder.h"

namespace Vorn::Test {

inline constexpr uint64_t LEAK_FIXTURE_FIRST_TIME = 900;
inline constexpr uint64_t LEAK_FIXTURE_LAST_TIME = 2000;

// Adds the fixture's rows and tables to `dump`.
LeakDumpBuilder& AddLeakFixture(LeakDumpBuilder& dump);
// Writes the fixture at `path`; returns the path.
std::string WriteLeakFixture(const std::filesystem::path& path);

}  // namespace Vorn::Test
