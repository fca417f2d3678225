#pragma once
// Small operations both trace databases share: thinning a counter series to a point limit,
// and reading the group name out of a communication group lane's name.
//
//   SampleCounterPoints(25 points, 10)  -> the points at 0, 2, 5, 7, 10, 12, 15, 17, 20, 22
//   ExtractCommunicationGroupName("Group a1 b2 Communication")  -> "a1 b2"

#include <cstdint>
#include <string>
#include <vector>

#include "database/SqliteResultSet.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// One point of a counter series as the counter queries collect it.
using CounterSample = Protocol::UnitCounterPoint;

namespace TraceSql {

// At most `limit` of the samples, evenly spread and starting with the first: sample
// i x (n / limit) for i below the limit (fractions dropped). A limit of 0, or no more samples
// than the limit, keeps every sample.
std::vector<CounterSample> SampleCounterPoints(const std::vector<CounterSample>& samples, uint64_t limit);

// Reads the rows of a counter lane (columns "startTime", negative read as 0, and "args"),
// keeps each row whose args differ from the last kept one, thins those to `limit` and
// appends them and then the last row read once more, so the series ends at its last sample:
//   args A A B B B at 1..5  ->  (1, A) (3, B) (5, B)
// Nothing is appended when no row differs from the empty text.
void AppendCounterChangePoints(SqliteResultSet& rows, uint64_t limit, std::vector<CounterSample>& samples);

// The name between "Group " and " Communication" when the whole text is made of those two and,
// between them, a run of non-blanks optionally followed by one white-space character and a
// run of word characters ([A-Za-z0-9_]); else the empty text. Linear in the text's length.
std::string ExtractCommunicationGroupName(const std::string& laneName);

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
