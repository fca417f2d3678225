#pragma once
// What the Summary handler tests share: cluster databases generated in a temporary folder,
// configurations as request text, and the connections of an arrangement answer.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/modules/summary/parallel/ParallelTestConfigs.h"
#include "tests/support/ClusterDbBuilder.h"

namespace Vorn::Test {

// "algorithm":..., "tpSize":..., ..., "moeTpSize":... (no braces).
inline std::string ConfigJson(const std::string& algorithm, const ParallelSizes& sizes)
{
    return "\"algorithm\":\"" + algorithm + "\",\"tpSize\":" + std::to_string(sizes.tp) +
           ",\"ppSize\":" + std::to_string(sizes.pp) + ",\"dpSize\":" + std::to_string(sizes.dp) +
           ",\"cpSize\":" + std::to_string(sizes.cp) + ",\"epSize\":" + std::to_string(sizes.ep) +
           ",\"moeTpSize\":" + std::to_string(sizes.moeTp);
}

// A value as its text, to compare whole answers.
inline std::string JsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value.Accept(writer);
    return text.GetString();
}

// The "connections" of an arrangement body by type.
inline GroupsByType ConnectionsOf(const rapidjson::Value& body)
{
    GroupsByType groups;
    for (const auto& connection : body["connections"].GetArray()) {
        std::vector<uint32_t> list;
        for (const auto& rank : connection["list"].GetArray()) {
            list.push_back(rank.GetUint());
        }
        groups[connection["type"].GetString()].insert(list);
    }
    return groups;
}

// A text cluster database at `folder`/cluster.db: the sample job, or only the tables.
inline std::filesystem::path MakeTextCluster(const std::filesystem::path& folder, bool sample = true,
                                             const std::string& moreSql = "")
{
    std::filesystem::create_directories(folder);
    ClusterDbBuilder builder;
    builder.TextSchema();
    if (sample) {
        builder.SampleRows();
    }
    if (!moreSql.empty()) {
        builder.Sql(moreSql);
    }
    const auto path = folder / "cluster.db";
    builder.Build(path);
    return path;
}

}  // namespace Vorn::Test
