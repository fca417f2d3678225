#pragma once
// The line curve's view as the timeline's curve command writes it, and the same view known again
// from the text SQLite keeps of it, so that its rows can be read without the view's window
// (PartedCurveRead.h). One builder for both: a view is known only where its statement is the one
// the builder writes for the parts read out of it, so a change to the statement cannot leave a
// reader of the old one behind.
//
//   LineCurveSelect("matmul", 7, 1000)
//     SELECT timestamp - 1000 as startTime,AVG( duration ) OVER ( ) AS avg_duration,duration
//     FROM slice WHERE track_id = 7 AND name = 'matmul' ORDER BY timestamp
//   ReadLineCurveView("CREATE VIEW 'matmul_7_curve' AS " + that)  ->  {1000, 7, "matmul"}

#include <cstdint>
#include <optional>
#include <string>

namespace Vorn::Module::QLV {

// A lane's slices of one name by start, each with its duration and the mean of them all.
struct LineCurveView {
    int64_t offset = 0;
    int64_t trackId = 0;
    std::string name;
};

// The view's statement after "CREATE VIEW <name> AS ". `sliceName` is pasted in quotes: the
// caller passes only names that hold no quote.
std::string LineCurveSelect(const std::string& sliceName, uint64_t trackId, uint64_t offset);

// The parts of a line curve's view from its CREATE VIEW text as SQLite keeps it (a ";" after it
// allowed); none where the text is not LineCurveSelect's for them, or the offset or track is
// past what an int64 holds.
std::optional<LineCurveView> ReadLineCurveView(const std::string& createView);

}  // namespace Vorn::Module::QLV
