#pragma once
// The hotspot file of one rank and model stage ("prefill_3.csv"): row r of the last N lines
// (N the configuration's MoE layer count) holds the visits of MoE layer r, column c those of
// the rank's local expert c.
//
//   N = 2, decode_1.csv "9,9\n5,6\n7,8\n" -> rows (layer 0: 5, 6), (layer 1: 7, 8) of rank 1;
//   "decode" gets moeLayer 2, rankNumber 2, expertNumber 2 x 2 = 4
//
// Only N + 1 lines are held at a time. Rows are queued in the cluster database as they are
// read; the caller flushes the queue after the last file.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/ExpertDataRecords.h"

namespace Vorn::Module::Summary {

class ExpertHotspotParser {
public:
    ExpertHotspotParser(const ModelGenConfig& config, std::shared_ptr<VirtualClusterDatabase> database)
        : config(config), database(std::move(database))
    {
    }

    // False only without a database or for a name that is no hotspot file name; a file that
    // cannot be read gives no rows and true.
    bool Parse(const std::string& path, const std::string& version);
    std::map<std::string, ModelInfo> GetModelInfo() const { return modelInfo; }

    // Visible for testing: the fields of one line. Quotes are counted and dropped; a comma
    // inside quotes stays; a field that had quotes and ends at a comma is quoted again; a
    // carriage return or line feed ends the line; an empty last field is dropped.
    //   `5,,7` -> {"5", "", "7"};  `1,2,` -> {"1", "2"};  `"1,2",3` -> {"\"1,2\"", "3"}
    static std::vector<std::string> SplitLine(const std::string& line);
    // Visible for testing: a cell as by stoull in base 10; 0 when it is no number.
    static uint64_t ParseVisits(const std::string& field);

private:
    ModelGenConfig config;
    std::shared_ptr<VirtualClusterDatabase> database;
    std::map<std::string, ModelInfo> modelInfo;  // by model stage
};

}  // namespace Vorn::Module::Summary
