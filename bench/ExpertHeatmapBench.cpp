// The heat-map view of 61 model layers by 8192 expert slots (1024 ranks of 8 slots, 58 MoE
// layers, 3 dense): ComposeHeatMap over the stored rows and the writer's JSON text, against
// writing the same number of five-field objects with RapidJSON's Writer, in the same process.
//
//   bench_ExpertHeatmapBench [--rounds=5]
//
// Goal: at most 2x the baseline. The figure is the median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/BenchBasics.h"
#include "framework/ServerLog.h"
#include "modules/summary/expert/ExpertDataService.h"
#include "modules/summary/protocol/SummaryResponseWriters.h"
#include "protocol/JsonFields.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn::Module::Summary;

// 1024 ranks * 8 slots = 8192 expert slots in a layer. Over the 58 MoE layers that makes 475,136
// stored rows, and over the 61 model layers a map of 499,712 cells.
constexpr int32_t RANKS = 1024;
constexpr int32_t SLOTS = 8;
constexpr int32_t MOE_LAYERS = 58;
constexpr int32_t MODEL_LAYERS = 61;

std::vector<ExpertHotspotRow> StoredRows()
{
    std::vector<ExpertHotspotRow> rows;
    rows.reserve(static_cast<size_t>(RANKS) * SLOTS * MOE_LAYERS);
    for (int32_t layer = 0; layer < MOE_LAYERS; ++layer) {
        for (int32_t rank = 0; rank < RANKS; ++rank) {
            for (int32_t slot = 0; slot < SLOTS; ++slot) {
                ExpertHotspotRow row;
                row.modelStage = "decode";
                row.rankId = rank;
                // Stored layers count the MoE layers alone, 0 to 57, and not their place among the
                // 61 layers of the model.
                row.layer = layer;
                row.localExpertId = slot;
                // A fixed formula gives each run the same text to write. The values go from 0 to
                // 57 * 7 + 1023 * 3 + 7 = 3475, so they print as one to four digits.
                row.visits = static_cast<uint64_t>(layer * 7 + rank * 3 + slot);
                row.version = "v1";
                rows.push_back(row);
            }
        }
    }
    return rows;
}

std::vector<ExpertDeploymentRow> StoredDeployment()
{
    std::vector<ExpertDeploymentRow> rows;
    for (int32_t layer = 0; layer < MOE_LAYERS; ++layer) {
        for (int32_t rank = 0; rank < RANKS; ++rank) {
            // Stage and version repeat those of StoredRows, so both sets describe the same
            // deployment. The empty list is filled below, one id for each slot.
            ExpertDeploymentRow row{rank, {}, layer, "decode", "v1"};
            for (int32_t slot = 0; slot < SLOTS; ++slot) {
                // Each layer shifts the ids by one place and wraps at 8192, so within a layer
                // every id appears exactly once. Rank 1023, slot 7 holds 8191 in layer 0, and
                // (8191 + 1) % 8192 = 0 in layer 1.
                row.expertList.push_back((rank * SLOTS + slot + layer) % (RANKS * SLOTS));
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// Expects rows that ComposeHeatMap has already worked on: StoredRows sets neither expertId nor
// expertIndex, and the object count has to equal that of the view. The buffer grows and is freed
// inside the call, so both are part of the baseline time.
size_t BaselineBytes(const std::vector<ExpertHotspotRow>& cells)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& cell : cells) {
        writer.StartObject();
        writer.Key("rankId");
        writer.Int(cell.rankId);
        writer.Key("visits");
        writer.Uint64(cell.visits);
        writer.Key("layer");
        writer.Int(cell.layer);
        writer.Key("expertId");
        writer.Int(cell.expertId);
        writer.Key("expertIndex");
        writer.Int(cell.expertIndex);
        writer.EndObject();
    }
    writer.EndArray();
    return buffer.GetSize();
}

}  // namespace

int main(int argc, char** argv)
{
    if (!Bench::ArgsKnown(argc, argv, {"rounds"})) {
        return 2;
    }
    // At least one round runs even for --rounds=0, so the medians have a sample to work on.
    const int rounds = std::max(1, Bench::ArgNumber(argc, argv, "rounds", 5));
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const std::vector<ExpertHotspotRow> stored = StoredRows();
    const std::vector<ExpertDeploymentRow> deployment = StoredDeployment();
    // The three dense layers 0, 1 and 2 make up the difference between 61 model layers and 58 MoE
    // layers; the list has to follow when either constant changes.
    const ModelInfo info{{0, 1, 2}, MOE_LAYERS, RANKS, RANKS * SLOTS, MODEL_LAYERS};
    std::vector<double> view;
    std::vector<double> baseline;
    std::vector<double> compose;  // of the view's time: the composition alone
    size_t cells = 0;
    size_t bytes = 0;
    size_t baselineBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        Vorn::Protocol::QueryExpertHotspotResponse response;
        // Composition changes this vector in place, so each round needs a fresh copy of the stored
        // rows. The copy is made before the clock starts and is not counted.
        response.hotspotInfos = stored;  // as the database hands the rows over
        const auto start = Clock::now();
        if (!ExpertDataService::ComposeHeatMap(response.hotspotInfos, info, deployment)) {
            std::cerr << "the view was not composed\n";
            return 1;
        }
        // Measured from the same start as the view below, so this is a share of that time and not
        // an addition to it.
        compose.push_back(Bench::Milliseconds(Clock::now() - start));
        const auto document = Vorn::Protocol::QueryExpertHotspotResponseToJson(response);
        std::string text;
        // The missing document is tested first, because the second half dereferences it.
        if (!document.has_value() || !Vorn::Protocol::Json::WriteText(*document, text)) {
            std::cerr << "the writer gave no text\n";
            return 1;
        }
        view.push_back(Bench::Milliseconds(Clock::now() - start));
        cells = response.hotspotInfos.size();
        bytes = text.size();

        const auto baselineStart = Clock::now();
        // Runs on the composed rows, not on the stored ones, so both sides write the same cells.
        baselineBytes = BaselineBytes(response.hotspotInfos);
        baseline.push_back(Bench::Milliseconds(Clock::now() - baselineStart));
    }
    const double viewMs = Bench::Median(view);
    const double baselineMs = Bench::Median(baseline);
    std::cout << "cells " << cells << ", answer " << bytes << " bytes (baseline " << baselineBytes << ")\n"
              << "compose + write " << viewMs << " ms, Writer " << baselineMs << " ms, ratio " << viewMs / baselineMs
              << " (goal <= 2)\n"
              << "of the view's time, the composition " << Bench::Median(compose) << " ms\n";
    // The ratio is printed for the reader only; missing the goal does not change the exit code.
    return 0;
}
