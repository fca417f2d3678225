#pragma once
// Streams a rank's "communication.json" into the two rows tables of its communication-detail
// cache. The file nests as
//   {step: {"p2p" | "collective": {"op@group": {"Communication Time Info": {value name: v},
//                                               "Communication Bandwidth Info": {transport: {value name: v}}}}}}
// and every time object and every transport object becomes one row; operators under another
// family, and the "Total Op Info" summary, write nothing. Arrays (and what they hold), nulls and
// booleans have no effect.

#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/reader.h>

#include "database/SqliteStatement.h"

namespace Vorn::Module::Communication {

class CommunicationDetailSaxHandler {
public:
    // Both statements are prepared inserts owned by the caller: time (step, operator, group,
    // transit time, wait time) and bandwidth (step, operator, group, transport, size, time,
    // bandwidth).
    CommunicationDetailSaxHandler(SqliteStatement& timeInsert, SqliteStatement& bandwidthInsert);

    bool StartObject();
    bool Key(const char* text, rapidjson::SizeType length, bool copy);
    bool String(const char* text, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType memberCount);
    bool Int(int value) { return Number(static_cast<double>(value)); }
    bool Uint(unsigned value) { return Number(static_cast<double>(value)); }
    bool Int64(int64_t value) { return Number(static_cast<double>(value)); }
    bool Uint64(uint64_t value) { return Number(static_cast<double>(value)); }
    bool Double(double value) { return Number(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) { return String(text, length, copy); }
    bool Null() { return true; }
    bool Bool(bool /*value*/) { return true; }
    bool StartArray();
    bool EndArray(rapidjson::SizeType elementCount);

private:
    using Value = std::optional<double>;

    bool Number(double value);
    bool InTimeValues() const;
    bool InBandwidthValues() const;
    void SetOperator(const std::string& key);
    bool InsertTimeRow();
    bool InsertBandwidthRow();

    SqliteStatement& timeInsert;
    SqliteStatement& bandwidthInsert;
    int32_t depth = 0;
    int32_t arrayDepth = 0;
    std::string currentKey;
    std::string stepKey;
    std::string operatorName;
    std::string groupName;
    std::string informationKind;
    std::string transportType;
    bool inFamily = false;
    bool skip = false;
    Value transitTime;
    Value waitTime;
    Value transitSize;
    Value bandwidthTransitTime;
    Value bandwidth;
};

}  // namespace Vorn::Module::Communication
