#pragma once
// Streams "cluster_communication_matrix.json" into the matrix table of a text cluster database:
//
//   {"(0, 1)": {"step1": {"allreduce_1@g01": {"0-1": {"Transport Type": "PLOVEX",
//       "Transit Time(ms)": 1.5, "Transit Size(MB)": 3, "Bandwidth(GB/s)": 2, "Op Name": "x"}}}}}
//     -> one row: group_id of ((0, 1), g01), iteration "1", op_sort "allreduce_1", group_name
//        "g01", ranks 0 -> 1, PLOVEX, 3 MB in 1.5 ms at 2 GB/s, op_name "x"
//
// Key depths: 1 group (rank set or "p2p"), 2 step, 3 operator ("<sort>@<hash>"), 4 link
// ("<src>-<dst>"), 5 the link's members. Links of an operator without a hash ("Total Op Info",
// "@h1") are not stored; when the file has such links, the "Total Op Info" rows this handler
// sums from operators whose sort name contains "total" are stored at the end.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <rapidjson/document.h>

#include "modules/communication/CommunicationSaxHandlerBase.h"

namespace Vorn::Module::Timeline {

class CommunicationMatrixSaxHandler : public CommunicationSaxHandlerBase {
public:
    using Ch = char;

    CommunicationMatrixSaxHandler(std::shared_ptr<TextClusterDatabase> database, std::string parseKey);

    bool Null() { return true; }
    bool Bool(bool value) { return AddMember(rapidjson::Value(value)); }
    bool Int(int value) { return AddMember(rapidjson::Value(value)); }
    bool Uint(unsigned value) { return AddMember(rapidjson::Value(value)); }
    bool Int64(int64_t value) { return AddMember(rapidjson::Value(value)); }
    bool Uint64(uint64_t value) { return AddMember(rapidjson::Value(value)); }
    bool Double(double value) { return AddMember(rapidjson::Value(value)); }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool copy);
    bool String(const Ch* text, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray() { return Open(); }
    bool EndArray(rapidjson::SizeType /*count*/)
    {
        Close();
        return true;
    }

    // Visible for testing: a member of the current link as a number: a number's value, a
    // text read as a decimal number (0 with "Invalid argument: "/"Out of range: " logged
    // when it is none, or not finite), anything else 0.
    double GetNumberMember(std::string_view name) const;

private:
    bool AddMember(rapidjson::Value value);
    CommunicationMatrixInfo BuildRecord();
    std::string GetTextMember(std::string_view name) const;
    const rapidjson::Value* FindMember(std::string_view name) const;
    void AddToTotals(const CommunicationMatrixInfo& record);
    void Finish();

    int32_t depth = 0;
    rapidjson::Document members;  // the scalars since the last link, keyed by their names
    std::string currentKey;
    std::string groupKey;
    std::string stepKey;
    std::string operatorKey;
    std::string linkKey;
    std::unordered_map<std::string, CommunicationMatrixInfo> totals;
};

// Reads a text as a decimal number; 0 with the conversion's error logged when it is none.
double ParseNumberText(const std::string& text);

}  // namespace Vorn::Module::Timeline
