#include "tests/support/CompareSides.h"

namespace Vorn::Test {

double CellNumber(const rapidjson::Value& value)
{
    if (value.IsNumber()) {
        return value.GetDouble();
    }
    const std::string text = value.GetString();
    return text.empty() || text == "NA" ? 0.0 : std::stod(text);
}

std::vector<std::string> PlainRows(const rapidjson::Value& body, const char* list)
{
    std::vector<std::string> rows;
    for (const auto& row : body[list].GetArray()) {
        rows.push_back(JsonText(row["compare"]));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::map<std::string, std::map<std::string, std::string>> SideCurves(const rapidjson::Value& body,
                                                                     const std::string& suffix)
{
    std::map<std::string, std::map<std::string, std::string>> curves;
    const auto& legends = body["legends"];
    for (const auto& line : body["lines"].GetArray()) {
        for (rapidjson::SizeType i = 1; i < legends.Size(); ++i) {
            std::string legend = legends[i].GetString();
            if (legend.size() < suffix.size() || legend.compare(legend.size() - suffix.size(), suffix.size(), suffix)) {
                continue;
            }
            legend.erase(legend.size() - suffix.size());
            if (const std::string value = line[i].GetString(); value != "NULL") {
                curves[legend][line[0].GetString()] = value;
            }
        }
    }
    return curves;
}

}  // namespace Vorn::Test
