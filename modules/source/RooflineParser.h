#pragma once
// The roofline block (type 13): an advice text and charts of lines, every figure kept as text.
//
//   {"advice":"a","multiple_rooflines":[{"title":"t","rooflines":[{"bw":"1","point":["2"]}]}]}
//   -> advice "a", data [{title "t", rooflines [{bw "1", point ["2"]}]}]

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/SourceDetailsRecords.h"

namespace Vorn::Module::Source {

class RooflineParser {
public:
    // Sets `advice` and `data` (not `soc`); false, `out` untouched, when the block is rejected.
    bool Parse(const std::string& text, RooflineData& out) const;
    // Nothing for an empty (silently) or rejected (logged) block.
    std::optional<std::pair<std::string, std::vector<Roofline>>> ParseGraph(const std::string& text) const;
    Roofline ParseRoofline(const rapidjson::Value& chart) const;
    RooflineLine ParseRooflineLine(const rapidjson::Value& line) const;
};

}  // namespace Vorn::Module::Source
