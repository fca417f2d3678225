#pragma once
// Streams "cluster_communication.json" (read with numbers as their text) into the time and
// bandwidth tables of a text cluster database:
//
//   {"(0, 1)": {"step1": {"allreduce_1@g01": {"0": {
//       "Communication Time Info": {"Start Timestamp(us)": 12.5, "Elapse Time(ms)": 1.5, ...},
//       "Communication Bandwidth Info": {"RDMA": {"Bandwidth(GB/s)": 2, "Transit Size(MB)": 3,
//           "Transit Time(ms)": 1.5, "Size Distribution": {"4": [3, 1.5]}}}}}}}}
//     -> a time row (rank "0", iteration "1", op "allreduce_1", suffix "g01", start 12500 ns)
//        and an RDMA bandwidth row with size_distribution {"4":[3,1.5]}
//
// Key depths: 1 group, 2 step, 3 operator, 4 rank, 5 "Communication Time Info" or
// "Communication Bandwidth Info", 6 time values or a transport, 7 bandwidth values (an
// object-valued member is the size distribution), 8 size texts. When the file has operators
// without a hash ("Total Op Info"), the per-step, group and rank totals this handler sums are
// stored at the end; the file's own "Total Op Info" rows never are.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/reader.h>

#include "modules/communication/CommunicationSaxHandlerBase.h"

namespace Vorn::Module::Timeline {

class CommunicationInfoSaxHandler : public CommunicationSaxHandlerBase {
public:
    using Ch = char;
    using SizeMap = std::unordered_map<std::string, std::pair<double, double>>;

    CommunicationInfoSaxHandler(std::shared_ptr<TextClusterDatabase> database, std::string parseKey);

    bool Null();
    bool Bool(bool value);
    bool Int(int /*value*/) { return true; }
    bool Uint(unsigned /*value*/) { return true; }
    bool Int64(int64_t /*value*/) { return true; }
    bool Uint64(uint64_t /*value*/) { return true; }
    bool Double(double /*value*/) { return true; }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool copy);
    bool String(const Ch* text, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType memberCount);
    bool StartArray();
    bool EndArray(rapidjson::SizeType count);

    // Visible for testing: {"1": ["3", "0.5"]} -> {1: (3, 0.5)}; entries whose array does not
    // hold exactly two values are left out. Logs a text that is no JSON object.
    static SizeMap ParseSizeDistribution(const std::string& text);
    // {1: (4, 6)} -> {"1":[4.000000,6.000000]}; keys written as JSON strings.
    static std::string SizeDistributionToText(const SizeMap& sizes);

    // Rebuilds a size-distribution object as JSON text from its events (numbers as the file
    // writes them; the text stays valid JSON whatever the object holds) and collects its size
    // map on the way: a member whose value is an array of exactly two elements gives an entry,
    // texts read as numbers and anything else as 0.
    class SizeDistributionBuilder {
    public:
        void Start();
        void OpenContainer(char bracket);
        void CloseContainer(char bracket);
        void Key(std::string_view key);
        // A number's text, or a literal (null, true, false) when `number` is false.
        void Scalar(std::string_view text, bool number);
        void String(std::string_view text);
        std::string TakeText() { return std::move(text); }
        SizeMap TakeSizes() { return std::move(sizes); }

    private:
        void Separate();
        void CountElement(double value);

        std::string text;
        std::vector<bool> firstInContainer;
        bool afterKey = false;
        std::string entryName;
        size_t entryElements = 0;
        double entryValues[2] = {0, 0};
        SizeMap sizes;
    };

private:
    void SetTimeValue(std::string_view text);
    void SetBandwidthValue(std::string_view text);
    void FillKeys(std::string& iterationId, std::string& rankId, std::string& opName, std::string& opSuffix,
                  std::string& stageId);
    void StoreTimeInfo();
    void StoreBandwidthInfo();
    void AddToTimeTotals(const CommunicationTimeInfo& record);
    void AddToBandwidthTotals(const CommunicationBandwidthInfo& record);
    void Finish();
    bool InSizeDistribution() const { return depth >= SIZE_DEPTH; }

    static constexpr int32_t SIZE_DEPTH = 8;

    int32_t depth = 0;
    std::string currentKey;
    std::string rankKey;
    std::string stepKey;
    std::string groupKey;
    std::string operatorKey;
    std::string transportKey;
    std::string infoKind;
    CommunicationBandwidthInfo bandwidth;
    CommunicationTimeInfo time;
    SizeDistributionBuilder sizeText;
    std::unordered_map<std::string, CommunicationTimeInfo> timeTotals;
    std::unordered_map<std::string, CommunicationBandwidthInfo> bandwidthTotals;
};

}  // namespace Vorn::Module::Timeline
