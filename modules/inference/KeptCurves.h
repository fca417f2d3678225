#pragma once
// Curve answers kept between repeats and pages: a service database's view of 10^6 rows is
// otherwise read, reduced or sorted again for every request.
//
//   KeptCurves::Instance().Reduced().GetOrBuild(generation, key, settled, build);
//
// A database is kept from only while no merge writes into it: MergeFolder marks it as merging
// until its sources are in. A new curve view may replace an old one of the same name, so
// creating one drops everything kept.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/KeptOrders.h"
#include "common/KeptRows.h"
#include "modules/inference/CurveRows.h"

namespace Vorn::Module::QLV {

class KeptCurves {
public:
    using Line = std::vector<std::string>;
    static constexpr uint64_t CAPACITY = 4;

    static KeptCurves& Instance();

    // Reduced lines of "QLV/usage/view", per database and view.
    KeptRows<Line>& Reduced() { return reduced; }
    // Every row of one "QLV/table/view" range and order, in the order of its pages, where the
    // statement orders them.
    KeptRows<Line>& Ordered() { return ordered; }
    // Every row of a view or of one range of it as read, and the orders worked out of them.
    KeptOrders<CurveRows>& Rows() { return rows; }
    // The ends of a view's table order by its first column, from its curve's read: its first
    // pages and its last page, where the rows are not kept.
    KeptResults<CurveTableEnds>& Ends() { return ends; }

    void MarkMerging(const std::string& dbPath);
    void MarkMerged(const std::string& dbPath);
    // No merge writes into the database: what is read from it can be kept.
    bool IsSettled(const std::string& dbPath);
    void Clear();

    static uint64_t EstimateBytes(const std::vector<Line>& lines);
    // The key of a view of a database and the query's other inputs.
    static std::string Key(const std::string& dbPath, const std::string& view, const std::vector<std::string>& rest);

private:
    KeptCurves();

    KeptRows<Line> reduced;
    KeptRows<Line> ordered;
    KeptOrders<CurveRows> rows;
    KeptResults<CurveTableEnds> ends;
    std::mutex mergingLock;
    std::multiset<std::string> merging;
};

}  // namespace Vorn::Module::QLV
