#pragma once
// The device id under which the cluster analysis files a rank's communication figures, read
// from the rank's record. The record's rank text is either the id itself or "<host> <cluster>_<id>":
//   {cluster "x", rank "x x_3"} -> "3";  {rank "3"} -> "3";  {cluster "x", rank "x x_3a"} -> none

#include <optional>
#include <string>

#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Timeline {

// The all-digit device id of `record`, or none when the text left is empty or not all digits.
std::optional<std::string> DeviceIdOfRankRecord(const RankInfo& record);

}  // namespace Vorn::Module::Timeline
