#pragma once
// A test-only algorithm over the base: it opens the base's state to the tests and supplies
// the derived slots with nothing of their own.

#include <string>
#include <vector>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Test {

class ProbeAlgorithm : public Vorn::Module::Summary::BaseParallelStrategyAlgorithm {
public:
    ProbeAlgorithm() : BaseParallelStrategyAlgorithm("probe(tp-cp-dp-pp)") {}

    bool UpdateParallelView(const std::string& /*dimension*/, const Protocol::ParallelStrategyConfig& /*config*/,
                            std::string& /*error*/) override
    {
        return true;
    }
    bool GetConnections(std::string& /*error*/) override { return true; }
    bool GetPerformanceIndicator(const Module::Summary::PerformanceQueryParams& /*params*/,
                                 const Module::Summary::StepStatisticMap& /*data*/,
                                 std::vector<Module::Summary::ElementPerformance>& /*performance*/,
                                 std::string& /*error*/) override
    {
        return true;
    }
    void GetAdvice(const std::string& /*dimension*/, std::vector<std::string>& /*advice*/,
                   const std::vector<Module::Summary::ElementPerformance>& /*performance*/) override
    {
    }
    std::vector<Module::Summary::ParallelConnection> GetArrangementRanks(std::string& /*error*/) override
    {
        return {};
    }
    Module::Summary::CommInfoMap ReduceCommunicationDataByDimension(const Module::Summary::CommInfoMap& /*data*/,
                                                                    const std::string& /*dimension*/) override
    {
        return {};
    }
    void GetRankPerformance(const Module::Summary::StepStatisticMap& /*data*/,
                            std::vector<Module::Summary::ElementPerformance>& /*performance*/) override
    {
    }
    void GetTpGroupPerformance(std::vector<Module::Summary::ElementPerformance>& /*performance*/) override {}

    using BaseParallelStrategyAlgorithm::allConnections;
    using BaseParallelStrategyAlgorithm::arrangementElements;
    using BaseParallelStrategyAlgorithm::config;
    using BaseParallelStrategyAlgorithm::connections;
    using BaseParallelStrategyAlgorithm::cpGroupMax;
    using BaseParallelStrategyAlgorithm::cpStride;
    using BaseParallelStrategyAlgorithm::dimension;
    using BaseParallelStrategyAlgorithm::dpGroupSum;
    using BaseParallelStrategyAlgorithm::dpStride;
    using BaseParallelStrategyAlgorithm::fullParallelOrder;
    using BaseParallelStrategyAlgorithm::indicatorAttributes;
    using BaseParallelStrategyAlgorithm::matchSuccess;
    using BaseParallelStrategyAlgorithm::parallelOrder;
    using BaseParallelStrategyAlgorithm::ppInnerOrder;
    using BaseParallelStrategyAlgorithm::ppStride;
    using BaseParallelStrategyAlgorithm::reducerMap;
    using BaseParallelStrategyAlgorithm::shownCount;
    using BaseParallelStrategyAlgorithm::shownCpStride;
    using BaseParallelStrategyAlgorithm::shownDpStride;
    using BaseParallelStrategyAlgorithm::shownParallelOrder;
    using BaseParallelStrategyAlgorithm::shownPpStride;
    using BaseParallelStrategyAlgorithm::shownTpStride;
    using BaseParallelStrategyAlgorithm::showMap;
    using BaseParallelStrategyAlgorithm::slowRankAdvice;
    using BaseParallelStrategyAlgorithm::tpGroupMax;
    using BaseParallelStrategyAlgorithm::tpStride;
    using BaseParallelStrategyAlgorithm::viewSize;
    using BaseParallelStrategyAlgorithm::worldRanks;
};

}  // namespace Vorn::Test
