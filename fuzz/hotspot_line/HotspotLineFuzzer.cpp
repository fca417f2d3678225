// The bytes as one line of a hotspot CSV file through ExpertHotspotParser::SplitLine and
// ParseVisits. Beyond "no crash": no field holds a line end, every field but the last (which
// an unclosed quote may leave open) is comma-free unless quoted again, and no empty field
// comes from a line without commas.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "modules/summary/expert/ExpertHotspotParser.h"

using namespace Vorn;
using Module::Summary::ExpertHotspotParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    const std::string line = Fuzz::TextOf(data, size);
    const auto fields = ExpertHotspotParser::SplitLine(line);
    size_t characters = 0;
    for (size_t index = 0; index < fields.size(); ++index) {
        const std::string& field = fields[index];
        if (field.find_first_of("\r\n") != std::string::npos) {
            Fuzz::Fail("a line end inside a field");
        }
        const bool quoted = field.size() >= 2 && field.front() == '"' && field.back() == '"';
        if (!quoted && index + 1 < fields.size() && field.find(',') != std::string::npos) {
            Fuzz::Fail("a comma in a field without quotes");
        }
        characters += field.size();
        ExpertHotspotParser::ParseVisits(field);
    }
    // Quotes are added back two per field at most; nothing else is made up.
    if (characters > line.size() + 2 * fields.size()) {
        Fuzz::Fail("fields longer than the line");
    }
    if (!fields.empty() && fields.back().empty() && line.find(',') == std::string::npos) {
        Fuzz::Fail("an empty last field");
    }
    return 0;
}
