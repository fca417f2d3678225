/*
 * Lays memory samples out as one flat array of numbers plus the legends that name its columns. The
 * Overall and component builds first scan the samples to see which kinds occur, derive the legends
 * from those flags, and then write the rows, padding with NaN so that a row has as many numbers as
 * there are legends. The same flags and the peaks gathered on the way feed the title, so it is
 * made last. Flags and peaks stay in the builder and results are appended, so each view needs a
 * fresh builder and empty legends and values.
 */
#include "modules/memory/MemoryCurveBuilder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace Vorn::Module::Memory {

namespace {

using Base = VirtualMemoryDataBase;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void Append(std::vector<std::string>& legends, const std::vector<std::string>& more)
{
    legends.insert(legends.end(), more.begin(), more.end());
}

// A count of 0 adds nothing, so callers can pass the width of an absent group without a test.
void AppendNaN(std::vector<double>& values, size_t count)
{
    values.insert(values.end(), count, NaN);
}

// Peaks start at 0, so a curve with negative values alone reports 0.
void RaisePeak(double& peak, double value)
{
    peak = std::max(value, peak);
}

}  // namespace

// Samples and streams are held by reference and must outlive the builder; a temporary passed here
// would dangle at the first build.
MemoryCurveBuilder::MemoryCurveBuilder(const std::vector<MemoryViewSample>& samples,
                                       const std::vector<std::string>& streams, bool qormAsOperators)
    : samples(samples), streams(streams), qormAsOperators(qormAsOperators)
{
}

std::string MemoryCurveBuilder::PeakText(double value)
{
    // The largest double prints as 309 digits before the point, so sign, point, six decimals and
    // the end mark still fit.
    char text[400];
    std::snprintf(text, sizeof(text), "%f", value);
    std::string fixed(text);
    // Two of the six printed decimals remain: 0.019 prints as "0.019000" and becomes "0.01". Since
    // "%f" rounds at the sixth decimal first, 2.9999999 gives "3.00". The size test keeps the
    // unsigned subtraction from wrapping on a short text such as "inf".
    if (fixed.size() >= 4) {
        fixed.resize(fixed.size() - 4);
    }
    return fixed + "MB";
}

// Without the flag a plain QORM sample matches no branch of BuildOverall and adds no row.
bool MemoryCurveBuilder::IsOperators(const std::string& component) const
{
    return component == Base::zevkQormComponent || component == Base::ferrowQormComponent ||
           (qormAsOperators && component == Base::qormComponent);
}

void MemoryCurveBuilder::BuildOverall(Protocol::MemoryViewData& result)
{
    // The scan has to finish before the first row is written, because the column count depends on
    // kinds that may turn up in the last sample.
    for (const auto& sample : samples) {
        peaks.hasWorkspace = peaks.hasWorkspace || sample.component == Base::workspaceComponent;
        peaks.hasOperators = peaks.hasOperators || IsOperators(sample.component);
        peaks.hasApplication = peaks.hasApplication || sample.component == Base::appComponent;
    }
    const bool hasStreams = !streams.empty();
    const auto& operators = Base::operatorsLegends;
    // The order of these pushes is the column order of the rows below: time, allocated, active,
    // reserved, application, workspace. Moving one means moving its value in each branch.
    result.legends.push_back(operators[0]);
    if (peaks.hasOperators) {
        result.legends.push_back(operators[1]);
    }
    // The active column depends on the streams alone, so it exists even when no operator sample
    // does; operatorPlaces counts it in the same way.
    if (hasStreams) {
        result.legends.push_back(operators[2]);
    }
    if (peaks.hasOperators) {
        result.legends.push_back(operators[3]);
    }
    if (peaks.hasApplication) {
        result.legends.push_back(Base::appReservedLegend);
    }
    if (peaks.hasWorkspace) {
        Append(result.legends, Base::workspaceLegends);
    }

    // Empty places before the column of the sample's own kind.
    const size_t operatorPlaces = (peaks.hasOperators ? 2 : 0) + (hasStreams ? 1 : 0);
    const size_t appPlace = peaks.hasApplication ? 1 : 0;
    // Must equal the number of names in workspaceLegends. With operators, application and
    // workspace but no streams there are 6 columns, and a workspace row is time, 2 + 1 NaN,
    // allocated, reserved.
    const size_t workspacePlaces = peaks.hasWorkspace ? 2 : 0;
    auto& values = result.values;
    for (const auto& sample : samples) {
        if (sample.component == Base::appComponent) {
            values.push_back(sample.timestamp);
            AppendNaN(values, operatorPlaces);
            values.push_back(sample.totalReserved);
            AppendNaN(values, workspacePlaces);
            RaisePeak(peaks.applicationReserved, sample.totalReserved);
        } else if (IsOperators(sample.component)) {
            values.push_back(sample.timestamp);
            values.push_back(sample.totalAllocated);
            if (hasStreams) {
                values.push_back(sample.totalActive);
            }
            values.push_back(sample.totalReserved);
            AppendNaN(values, appPlace + workspacePlaces);
            RaisePeak(peaks.operatorsAllocated, sample.totalAllocated);
            RaisePeak(peaks.operatorsReserved, sample.totalReserved);
            // The active peak is kept even without streams; PeakTitle then leaves it out.
            // Workspace rows raise no peak, as the title has no part for them.
            RaisePeak(peaks.operatorsActive, sample.totalActive);
        } else if (sample.component == Base::workspaceComponent) {
            values.push_back(sample.timestamp);
            AppendNaN(values, operatorPlaces + appPlace);
            values.push_back(sample.totalAllocated);
            values.push_back(sample.totalReserved);
        }
    }
    result.title = PeakTitle();
}

// Works like BuildOverall, but gives each framework its own three columns. Samples of other
// components, the workspace among them, add neither a legend nor a row.
void MemoryCurveBuilder::BuildComponents(Protocol::MemoryViewData& result)
{
    for (const auto& sample : samples) {
        peaks.hasZevk = peaks.hasZevk || sample.component == Base::zevkComponent;
        peaks.hasQorm = peaks.hasQorm || sample.component == Base::qormComponent;
        peaks.hasApplication = peaks.hasApplication || sample.component == Base::appComponent;
    }
    Append(result.legends, Base::timeLegend);
    if (peaks.hasZevk) {
        Append(result.legends, Base::zevkLegends);
    }
    if (peaks.hasQorm) {
        Append(result.legends, Base::qormLegends);
    }
    if (peaks.hasApplication) {
        result.legends.push_back(Base::appReservedLegend);
    }

    // Each 3 stands for allocated, active and reserved, and has to match the number of names in
    // the framework's legend list.
    const size_t zevkPlaces = peaks.hasZevk ? 3 : 0;
    const size_t qormPlaces = peaks.hasQorm ? 3 : 0;
    const size_t appPlace = peaks.hasApplication ? 1 : 0;
    auto& values = result.values;
    for (const auto& sample : samples) {
        const bool zevk = sample.component == Base::zevkComponent;
        if (zevk || sample.component == Base::qormComponent) {
            values.push_back(sample.timestamp);
            // With all three kinds present a row has 8 numbers: a QORM row is time, 3 NaN, its 3
            // values and 1 NaN for the application, while a ZEVK row starts its values right after
            // the time and ends with 4 NaN.
            AppendNaN(values, zevk ? 0 : zevkPlaces);
            values.push_back(sample.totalAllocated);
            values.push_back(sample.totalActive);
            values.push_back(sample.totalReserved);
            AppendNaN(values, (zevk ? qormPlaces : 0) + appPlace);
            RaisePeak(zevk ? peaks.zevkAllocated : peaks.qormAllocated, sample.totalAllocated);
            RaisePeak(zevk ? peaks.zevkReserved : peaks.qormReserved, sample.totalReserved);
            RaisePeak(zevk ? peaks.zevkActive : peaks.qormActive, sample.totalActive);
        } else if (sample.component == Base::appComponent) {
            values.push_back(sample.timestamp);
            AppendNaN(values, zevkPlaces + qormPlaces);
            values.push_back(sample.totalReserved);
            RaisePeak(peaks.applicationReserved, sample.totalReserved);
        }
    }
    result.title = PeakTitle();
}

// Needs no scan for kinds, since the stream list alone fixes the width: 1 + 3 numbers a row for
// each stream in the list.
void MemoryCurveBuilder::BuildStreams(Protocol::MemoryViewData& result) const
{
    // With nothing to show, the view still gets the full set of operator legends; otherwise time
    // comes first and the streams add their own.
    if (samples.empty() && streams.empty()) {
        Append(result.legends, Base::operatorsLegends);
    } else {
        result.legends.push_back(Base::operatorsLegends[0]);
    }
    for (const auto& stream : streams) {
        result.legends.push_back("Allocated of " + stream);
        result.legends.push_back("Activated of " + stream);
        result.legends.push_back("Reserved of " + stream);
    }
    auto& values = result.values;
    for (const auto& sample : samples) {
        if (sample.component != Base::zevkQormComponent) {
            continue;
        }
        values.push_back(sample.timestamp);
        // Walks the streams in legend order. With streams "a" and "b", a sample of "b" gives time,
        // 3 NaN and its 3 values; a sample whose stream is not listed still gets a row, with NaN
        // after the time.
        for (const auto& stream : streams) {
            if (sample.stream == stream) {
                values.push_back(sample.totalAllocated);
                values.push_back(sample.totalActive);
                values.push_back(sample.totalReserved);
            } else {
                AppendNaN(values, 3);
            }
        }
    }
}

// Reads the flags and peaks, so it gives the final title only after the row loop has run.
std::string MemoryCurveBuilder::PeakTitle() const
{
    std::string title = "Peak Memory Usage: ";
    if (peaks.hasOperators) {
        title += "Operator Allocated: " + PeakText(peaks.operatorsAllocated);
        // Follows the same condition as the active column in BuildOverall, so the title does not
        // name a curve that the view lacks.
        if (!streams.empty()) {
            title += " | Operator Activated: " + PeakText(peaks.operatorsActive);
        }
        title += " | Operator Reserved: " + PeakText(peaks.operatorsReserved);
    }
    if (peaks.hasZevk) {
        title += "ZEVK Allocated: " + PeakText(peaks.zevkAllocated) + " | ZEVK Activated: " +
                 PeakText(peaks.zevkActive) + " | ZEVK Reserved: " + PeakText(peaks.zevkReserved);
    }
    if (peaks.hasQorm) {
        title += " | QORM Allocated: " + PeakText(peaks.qormAllocated) + " | QORM Activated: " +
                 PeakText(peaks.qormActive) + " | QORM Reserved: " + PeakText(peaks.qormReserved);
    }
    if (peaks.hasApplication) {
        title += " | APP Reserved: " + PeakText(peaks.applicationReserved);
    }
    return title;
}

}  // namespace Vorn::Module::Memory
