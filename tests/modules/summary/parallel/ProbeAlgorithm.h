#pragma once
// A test-only algorithm over the base with the two rank layouts of Megatron-LM (pipeline
// outside data, or inside with "megatron-lm(tp-cp-pp-ep-dp)"): it opens the base's state and
// helpers to the tests and draws no boxes or connections of its own.

#include <string>
#include <utility>
#include <vector>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"
#include "tests/modules/summary/parallel/OpenAlgorithm.h"

namespace Vorn::Test {

class ProbeCore : public Vorn::Module::Summary::BaseParallelStrategyAlgorithm {
public:
    ProbeCore() : BaseParallelStrategyAlgorithm("probe(tp-cp-dp-pp)")
    {
        reducerMap["ep-dp-pp-cp-tp"] = [this](const auto& data) { return CopyCommunicationData(data); };
        reducerMap["ep-dp-pp-cp"] = [this](const auto& data) { return ReduceCommunicationDataByTp(data); };
        reducerMap["ep-dp-pp"] = [this](const auto& data) { return ReduceCommunicationDataByTpCp(data); };
    }

    bool UpdateParallelView(const std::string& dimensionText, const Protocol::ParallelStrategyConfig& cfg,
                            std::string& error) override
    {
        const auto lock = Lock();
        UpdateConfigAndDimension(dimensionText, cfg);
        if (ppInnerOrder) {
            parallelOrder = {"tp", "cp", "pp", "dp"};
            fullParallelOrder = {"tp", "cp", "pp", "ep", "dp"};
        } else {
            parallelOrder = {"tp", "cp", "dp", "pp"};
            fullParallelOrder = {"tp", "cp", "ep", "dp", "pp"};
        }
        if (!UpdateShowMap(error)) {
            return false;
        }
        UpdateShownStrides();
        return true;
    }

    // The legend of the dimension only.
    bool GetConnections(std::string& /*error*/) override
    {
        const auto lock = Lock();
        ClearViewData();
        if (dimension == "ep-dp-pp-cp-tp") {
            SetIndicatorAttributesForEpDpPpCpTp();
        } else if (dimension == "ep-dp-pp-cp" || dimension == "ep-dp-pp") {
            SetIndicatorAttributesForEpDpPp();
        } else {
            SetIndicatorAttributesForEpDp();
        }
        return true;
    }

    bool GetPerformanceIndicator(const Module::Summary::PerformanceQueryParams& params,
                                 const Module::Summary::StepStatisticMap& data,
                                 std::vector<Module::Summary::ElementPerformance>& performance,
                                 std::string& error) override
    {
        const auto lock = Lock();
        worldRanks = config.tpSize * config.ppSize * config.dpSize * config.cpSize;
        tpStride = config.tpSize;
        const DpGrouping grouping = ppInnerOrder ? DpGrouping::CONTIGUOUS : DpGrouping::STRIDED;
        if (!ComputePerformanceByPlan(params.dimension, data, PLAN, grouping, performance)) {
            error = "unexpected dimension";
            return false;
        }
        return true;
    }

    std::vector<Module::Summary::ParallelConnection> GetArrangementRanks(std::string& /*error*/) override
    {
        return {};
    }

    // The box of one index map, as a derived class makes it.
    Module::Summary::ArrangementElement Box(uint32_t index, const IndexMap& indexes) const
    {
        Module::Summary::ArrangementElement element;
        element.index = index;
        element.attribute = indexes;
        element.name = GetElementName(indexes);
        element.position = GetElementPosition(indexes);
        element.ranks = GetElementRanks(index, indexes, element.formattedRanks);
        return element;
    }

private:
    inline static const std::vector<std::pair<std::string, PerformanceBox>> PLAN = {
        {"ep-dp-pp-cp-tp", PerformanceBox::RANK},
        {"ep-dp-pp-cp", PerformanceBox::TP_GROUP},
        {"ep-dp-pp", PerformanceBox::CP_GROUP},
        {"ep-dp", PerformanceBox::DP_GROUP},
    };
};

using ProbeAlgorithm = OpenAlgorithm<ProbeCore>;

}  // namespace Vorn::Test
