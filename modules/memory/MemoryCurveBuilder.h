#pragma once
// The curves of one memory view, built from its samples in one pass: legends, rows of numbers
// (one row per used sample, time first, NaN where a curve has no value) and the peak title.
//
//   samples  APP 1.0ms reserved 5;  ZEVK+QORM 2.0ms allocated 3 reserved 4 (stream "s")
//   Overall  legends  Time (ms) | Operators Allocated | Operators Activated | Operators Reserved | App Reserved
//            rows     1, NaN, NaN, NaN, 5      2, 3, <active>, 4, NaN
//            title    "Peak Memory Usage: Operator Allocated: 3.00MB | Operator Activated: ...MB |
//                      Operator Reserved: 4.00MB | APP Reserved: 5.00MB"
//   Component  the ZEVK, QORM and APP curves;   Stream  three curves per stream.
// Peaks are written with two decimals cut, not rounded: 1234.5678 -> "1234.56MB".

#include <string>
#include <vector>

#include "modules/memory/VirtualMemoryDataBase.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class MemoryCurveBuilder {
public:
    // `qormAsOperators`: the database has read "QORM" samples only, so "QORM" counts as
    // operator memory in the "Overall" view.
    MemoryCurveBuilder(const std::vector<MemoryViewSample>& samples, const std::vector<std::string>& streams,
                       bool qormAsOperators);

    void BuildOverall(Protocol::MemoryViewData& result);
    // The per-framework view ("Component" and any type other than "Overall" and "Stream").
    void BuildComponents(Protocol::MemoryViewData& result);
    // Leaves the title alone.
    void BuildStreams(Protocol::MemoryViewData& result) const;

    // "%f" of the value with its last four characters cut, then "MB".
    static std::string PeakText(double value);

private:
    struct Peaks {
        bool hasOperators = false;
        bool hasZevk = false;
        bool hasQorm = false;
        bool hasApplication = false;
        bool hasWorkspace = false;
        double operatorsAllocated = 0;
        double operatorsReserved = 0;
        double operatorsActive = 0;
        double zevkAllocated = 0;
        double zevkReserved = 0;
        double zevkActive = 0;
        double qormAllocated = 0;
        double qormReserved = 0;
        double qormActive = 0;
        double applicationReserved = 0;
    };

    bool IsOperators(const std::string& component) const;
    std::string PeakTitle() const;

    const std::vector<MemoryViewSample>& samples;
    const std::vector<std::string>& streams;
    const bool qormAsOperators;
    Peaks peaks;
};

}  // namespace Vorn::Module::Memory
