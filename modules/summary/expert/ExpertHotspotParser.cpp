/*
 * Turns the tail of one CSV into hotspot rows and folds its size into the figures of its stage.
 * Parse rejects a call without a database or with a foreign name before it opens the file, then
 * takes the last lines, splits each into cells and queues one row per cell. The stage figures live
 * in the object, so several Parse calls on one parser build up the highest rank, while the layer
 * count is that of the latest file.
 */
#include "modules/summary/expert/ExpertHotspotParser.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <regex>

#include "common/SafeFile.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Summary {

namespace {

const std::regex& HotspotNamePattern()
{
    // Anchored at the end alone, so folders may precede the stage: "/job/prefill_12.csv" gives
    // "prefill" and "12". "prefill_12345.csv" does not match, since ".csv" must follow at most
    // four digits.
    static const std::regex pattern(R"((prefill|decode)_([0-9]{1,4})\.csv$)", std::regex::ECMAScript);
    return pattern;
}

// The last `keep` lines of the file; none when it cannot be opened.
std::deque<std::string> LastLines(const std::string& path, int64_t keep)
{
    std::deque<std::string> lines;
    // A configuration without MoE layers ends here with the file unopened; Parse then queues no
    // rows, sets moeLayer to 0 and still returns true.
    if (keep <= 0) {
        return lines;
    }
    std::ifstream file = OpenCsvFileSafely(path);
    if (!file.good()) {
        return lines;
    }
    const auto limit = static_cast<uint64_t>(keep);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(std::move(line));
        while (lines.size() > limit) {
            lines.pop_front();
        }
    }
    return lines;
}

}  // namespace

std::vector<std::string> ExpertHotspotParser::SplitLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    uint64_t quotes = 0;
    for (const char c : line) {
        if (c == '\r' || c == '\n') {
            break;
        }
        // An odd count means the scan is inside quotes. A doubled quote adds two and so leaves
        // that state as it was.
        if (c == '"') {
            ++quotes;
        } else if (c == ',' && quotes % 2 == 1) {
            field += c;
        } else if (c == ',') {
            fields.push_back(quotes > 0 ? "\"" + field + "\"" : field);
            field.clear();
            quotes = 0;
        } else {
            field += c;
        }
    }
    if (!field.empty()) {
        fields.push_back(field);
    }
    return fields;
}

uint64_t ExpertHotspotParser::ParseVisits(const std::string& field)
{
    try {
        // Conversion stops at the first character that is no digit, so "12abc" gives 12. A number
        // too large for 64 bits throws and gives 0, as does a cell that SplitLine quoted again.
        return std::stoull(field, nullptr, 10);
    } catch (const std::exception&) {
        return 0;
    }
}

bool ExpertHotspotParser::Parse(const std::string& path, const std::string& version)
{
    if (database == nullptr) {
        return false;
    }
    std::smatch match;
    try {
        if (!std::regex_search(path, match, HotspotNamePattern())) {
            return false;
        }
    } catch (const std::regex_error&) {
        return false;
    }
    const std::string stage = match[1].str();
    // At most four digits, so the rank always converts.
    const int32_t rankId = std::stoi(match[2].str());

    const std::deque<std::string> lines = LastLines(path, config.moeLayerCount);
    size_t columns = 0;
    bool columnsKnown = false;
    int32_t layer = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = SplitLine(line);
        // The first line with cells sets the expected width. A line of another width is logged but
        // its cells are still stored, and a blank line adds no rows yet uses up a layer number.
        if (!columnsKnown && !fields.empty()) {
            columns = fields.size();
            columnsKnown = true;
        } else if (columnsKnown && fields.size() != columns) {
            Server::ServerLog::Warn("Invalid row size, model type:", stage, ", rank id:", rankId,
                                    ", row number:", layer);
        }
        for (size_t column = 0; column < fields.size(); ++column) {
            ExpertHotspotRow row;
            row.modelStage = stage;
            row.rankId = rankId;
            row.visits = ParseVisits(fields[column]);
            row.layer = layer;
            row.localExpertId = static_cast<int32_t>(column);
            row.version = version;
            database->AddExpertHotspot(row);
        }
        ++layer;
    }

    ModelInfo& info = modelInfo[stage];
    // Ranks count from 0 and files may come in any order: rank 3 and then rank 1 leave rankNumber
    // at 4.
    info.rankNumber = std::max(info.rankNumber, rankId + 1);
    info.moeLayer = layer;
    // Multiplied in 64 bits and capped afterwards, because a very wide line times up to 10000
    // ranks could exceed 32 bits.
    const int64_t slots = static_cast<int64_t>(columns) * info.rankNumber;
    info.expertNumber = static_cast<int32_t>(std::min<int64_t>(slots, std::numeric_limits<int32_t>::max()));
    return true;
}

}  // namespace Vorn::Module::Summary
