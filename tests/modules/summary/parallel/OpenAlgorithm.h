#pragma once
// Opens an algorithm class's state and helpers to the tests.

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"

namespace Vorn::Test {

template <typename Algorithm>
class OpenAlgorithm : public Algorithm {
public:
    using Algorithm::Algorithm;

    using typename Algorithm::IndexMap;

    using Algorithm::CalculateCpGroupIndicators;
    using Algorithm::CalculateTpGroupIndicators;
    using Algorithm::ReduceCommunicationData;
    using Algorithm::UpdateConfigAndDimension;

    using Algorithm::allConnections;
    using Algorithm::arrangementElements;
    using Algorithm::config;
    using Algorithm::connections;
    using Algorithm::cpGroupMax;
    using Algorithm::cpStride;
    using Algorithm::dimension;
    using Algorithm::dpGroupSum;
    using Algorithm::dpStride;
    using Algorithm::fullParallelOrder;
    using Algorithm::indicatorAttributes;
    using Algorithm::matchSuccess;
    using Algorithm::parallelOrder;
    using Algorithm::ppInnerOrder;
    using Algorithm::ppStride;
    using Algorithm::reducerMap;
    using Algorithm::shownCount;
    using Algorithm::shownCpStride;
    using Algorithm::shownDpStride;
    using Algorithm::shownFullParallelOrder;
    using Algorithm::shownFullParallelSizes;
    using Algorithm::shownParallelOrder;
    using Algorithm::shownParallelSizes;
    using Algorithm::shownPpStride;
    using Algorithm::shownTpStride;
    using Algorithm::showMap;
    using Algorithm::slowRankAdvice;
    using Algorithm::tpGroupMax;
    using Algorithm::tpStride;
    using Algorithm::viewSize;
    using Algorithm::worldRanks;
};

}  // namespace Vorn::Test
