#pragma once
// Names and read statements of an imported rank's stored lane summary (see
// TextTraceDatabase::SetParseStatusWithLaneSummary). Each read gives the same rows as the
// scan it stands for:
//   lane_summary_depth   one row per (track, python or not): MAX(depth) of those slices
//   lane_summary_counter the rows of "SELECT pid,name, args FROM counter group by pid, name"
//   lane_summary_model   the rows of the model-id statement of the hardware streams
//   lane_summary_answer  answers of other questions about the rows, by a key of their asker
//   lane_summary_stamp   the parse status it was taken under and the rank's time range
//   lane_summary_digest  the lane digests the import kept (LaneDigest.h), one blob per track,
//                        written after "parse/success" by the file's preparation

namespace Vorn::Module::Timeline::LaneSummarySql {

inline constexpr const char* DEPTH_TABLE = "lane_summary_depth";
inline constexpr const char* COUNTER_TABLE = "lane_summary_counter";
inline constexpr const char* MODEL_TABLE = "lane_summary_model";
inline constexpr const char* ANSWER_TABLE = "lane_summary_answer";
inline constexpr const char* STAMP_TABLE = "lane_summary_stamp";
inline constexpr const char* DIGEST_TABLE = "lane_summary_digest";

// The maximum of the per-track maxima is the maximum over the slices, NULL depths included.
inline constexpr const char* LANE_DEPTH_SQL =
    "SELECT track_id, COALESCE(MAX(max_depth) + 1, 0) AS maxDepth FROM lane_summary_depth WHERE python = 0 "
    "GROUP BY track_id";
inline constexpr const char* PYTHON_STACK_DEPTH_SQL =
    "SELECT t.pid, t.tid, COALESCE(MAX(d.max_depth) + 1, 0) AS maxDepth FROM lane_summary_depth d JOIN thread t "
    "ON d.track_id = t.track_id WHERE d.python = 1 GROUP BY t.pid, t.tid";
inline constexpr const char* COUNTER_INFO_SQL = "SELECT pid, name, args FROM lane_summary_counter";
inline constexpr const char* MODEL_ID_SQL = "SELECT tid, track_id, args FROM lane_summary_model ORDER BY rowid";
inline constexpr const char* EXTREMUM_SQL =
    "SELECT min_timestamp AS totalMinTimestamp, max_timestamp AS totalMaxTimestamp FROM lane_summary_stamp";

}  // namespace Vorn::Module::Timeline::LaneSummarySql
