#pragma once
// Reads the cluster analysis's "communication_group.json" into group rows, in one of two
// layouts, decided per file:
//
//   {"comm_group_parallel_info": [{"type": "dp", "group_name": "g01", "group_id": "3",
//                                  "pg_name": "dp", "rank_set": ["1", "0"]}]}
//     -> {type "dp", groupIdHash "g01", groupId "3", pgName "dp", ranks 1,0, rankSet "(0, 1)"}
//   {"p2p": [["0", "1"]], "collective": [["0", "1", "2", "3"]]}
//     -> {type "p2p", rankSet "(0, 1)"}, {type "collective", rankSet "(0, 1, 2, 3)"}
//
// Numbers are read as their text, so a rank written as 2 is the rank "2". A bad file is
// logged and gives no groups; nothing throws.

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/communication/ClusterDataRecords.h"

namespace Vorn::Module::Timeline::CommunicationGroupParser {

// Reads one file whole (after the path check); no groups when it cannot be read.
std::vector<CommunicationGroupInfo> ParseGroupFile(const std::string& path);
std::vector<CommunicationGroupInfo> ParseGroupJson(const std::string& text);
std::vector<CommunicationGroupInfo> ParseParallelGroupInfo(const rapidjson::Value& document);
std::vector<CommunicationGroupInfo> ParseP2pAndCollectiveGroups(const rapidjson::Value& document);
// Appends the groups under `type`; false when the member is absent, null or no array.
bool ParseGroupsOfType(const rapidjson::Value& document, const std::string& type,
                       std::vector<CommunicationGroupInfo>& groups);

// "(3,1,2)", "( 2 , 1 , 3 )" and "3, 1, 2" -> "(1, 2, 3)"; texts that are no number sort as 0.
// The one rank-set text of group files, communication-file keys and group queries.
std::string NormaliseRankSet(std::string text);

}  // namespace Vorn::Module::Timeline::CommunicationGroupParser
