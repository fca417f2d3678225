/*
 * Turns the events of a streaming JSON parse into time and bandwidth records for the cluster
 * database. Key remembers names by object depth, RawNumber fills the pending record, and EndObject
 * completes that record with the remembered names and stores it. A size distribution met on the
 * way is written back to text and gathered into a map in the same pass. Stored records also feed
 * running totals, which Finish writes at the end of the root object if some record had no operator
 * suffix. ParseSizeDistribution runs the same builder over a given text.
 */
#include "modules/communication/CommunicationInfoSaxHandler.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include <rapidjson/stream.h>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Vorn::Server::ServerLog;

namespace {

// Counts the objects open when a key or value arrives, so the root's own keys are at depth 1. In
// {"g":{"s":{"op@7":{"0":{"Communication Time Info":{"Wait Time(ms)":2}}}}}} the 2 arrives at
// depth 6. Under bandwidth info that depth holds transport names, and the values lie one deeper.
constexpr int32_t GROUP_DEPTH = 1;
constexpr int32_t STEP_DEPTH = 2;
constexpr int32_t OPERATOR_DEPTH = 3;
constexpr int32_t RANK_DEPTH = 4;
constexpr int32_t KIND_DEPTH = 5;
constexpr int32_t TRANSPORT_DEPTH = 6;
constexpr int32_t BANDWIDTH_VALUE_DEPTH = 7;

constexpr const char* TIME_INFO = "Communication Time Info";
constexpr const char* BANDWIDTH_INFO = "Communication Bandwidth Info";
constexpr const char* MISSING_DATABASE = "Can't get cluster database for read when parse communication data.";
constexpr const char* SAVE_ERROR = "Fail to insert duplicate update group info when parse communication data.";

void AppendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the control test
        // below without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

double ValueOf(std::string_view text)
{
    return StringUtil::StringToFloat<double>(std::string(text));
}

// A raw JSON number's text: always a whole number text, so it converts without a copy; a
// value out of range gives 0 as StringToFloat does.
double RawValueOf(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : ValueOf(text);
}

std::string SixDecimals(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    return buffer;
}

// part / (part + other) to four decimals; 0 when both are 0.
double RatioOf(double part, double other)
{
    const double whole = part + other;
    // Parts 1 and 2 give 1/3, which is scaled to 3333.33, rounded to 3333 and returned as 0.3333.
    return whole == 0 ? 0 : std::round(part / whole * 10000.0) / 10000.0;
}

}  // namespace

// ---- The size-distribution text and map ----

void CommunicationInfoSaxHandler::SizeDistributionBuilder::Start()
{
    // The handler reuses one builder, so what the previous distribution left must go or its
    // entries would show up in the next map.
    text.clear();
    firstInContainer.clear();
    afterKey = false;
    entryElements = 0;
    sizes.clear();
}

// Writes the comma due before the next key or element. firstInContainer holds one flag per open
// container, true until its first entry. A value right after its key needs no comma, so it uses up
// afterKey instead.
void CommunicationInfoSaxHandler::SizeDistributionBuilder::Separate()
{
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (!firstInContainer.empty()) {
        if (!firstInContainer.back()) {
            text += ',';
        }
        firstInContainer.back() = false;
    }
}

// An element directly inside a member's array counts towards its entry.
void CommunicationInfoSaxHandler::SizeDistributionBuilder::CountElement(double value)
{
    // Two open containers are the root object and one member's container. Elements past the second
    // are counted but not kept, which lets CloseContainer tell a pair from a longer array.
    if (firstInContainer.size() == 2) {
        if (entryElements < 2) {
            entryValues[entryElements] = value;
        }
        ++entryElements;
    }
}

void CommunicationInfoSaxHandler::SizeDistributionBuilder::OpenContainer(char bracket)
{
    // Counted before the push, while the stack still describes the parent: a container nested in a
    // member's array takes a place there with the value 0.
    CountElement(0);
    if (bracket == '[' && firstInContainer.size() == 1) {
        entryElements = 0;
    }
    Separate();
    text += bracket;
    firstInContainer.push_back(true);
}

void CommunicationInfoSaxHandler::SizeDistributionBuilder::CloseContainer(char bracket)
{
    text += bracket;
    if (!firstInContainer.empty()) {
        firstInContainer.pop_back();
    }
    // After the pop, size 1 means that an array directly under the root has closed.
    // {"0.5":[10,1.2]} stores {10, 1.2} under "0.5". Arrays of one or three elements stay in the
    // text but give no map entry, and a repeated key overwrites the earlier pair.
    if (bracket == ']' && firstInContainer.size() == 1 && entryElements == 2) {
        sizes[entryName] = {entryValues[0], entryValues[1]};
    }
}

void CommunicationInfoSaxHandler::SizeDistributionBuilder::Key(std::string_view key)
{
    Separate();
    AppendJsonString(text, key);
    text += ':';
    afterKey = true;
    // Keys of nested objects must not replace the name under which the member's pair is stored.
    if (firstInContainer.size() == 1) {
        entryName.assign(key);
    }
}

void CommunicationInfoSaxHandler::SizeDistributionBuilder::Scalar(std::string_view value, bool number)
{
    // null, true and false count as 0 but hold their place, so [null,3] gives {0, 3}. The text
    // goes out as received, which keeps a number's original digits.
    CountElement(number ? RawValueOf(value) : 0.0);
    Separate();
    text += value;
}

void CommunicationInfoSaxHandler::SizeDistributionBuilder::String(std::string_view value)
{
    // A quoted number counts by its value while the text keeps the quotes: ["1","2"] gives {1, 2}.
    CountElement(ValueOf(value));
    Separate();
    AppendJsonString(text, value);
}

// ---- Events ----

CommunicationInfoSaxHandler::CommunicationInfoSaxHandler(std::shared_ptr<TextClusterDatabase> database,
                                                         std::string parseKey)
    : CommunicationSaxHandlerBase(std::move(database), std::move(parseKey))
{
}

bool CommunicationInfoSaxHandler::Null()
{
    if (InSizeDistribution()) {
        sizeText.Scalar("null", false);
    }
    return true;
}

bool CommunicationInfoSaxHandler::Bool(bool value)
{
    if (InSizeDistribution()) {
        sizeText.Scalar(value ? "true" : "false", false);
    }
    return true;
}

bool CommunicationInfoSaxHandler::String(const Ch* text, rapidjson::SizeType length, bool /*copy*/)
{
    if (InSizeDistribution()) {
        sizeText.String(std::string_view(text, length));
    }
    return true;
}

bool CommunicationInfoSaxHandler::RawNumber(const Ch* text, rapidjson::SizeType length, bool /*copy*/)
{
    // The distribution is tested first because its numbers belong to the builder. A number that
    // fits none of the three places is ignored.
    if (InSizeDistribution()) {
        sizeText.Scalar(std::string_view(text, length), true);
    } else if (depth == TRANSPORT_DEPTH && infoKind == TIME_INFO) {
        SetTimeValue(std::string_view(text, length));
    } else if (depth == BANDWIDTH_VALUE_DEPTH && infoKind == BANDWIDTH_INFO) {
        SetBandwidthValue(std::string_view(text, length));
    }
    return true;
}

bool CommunicationInfoSaxHandler::StartObject()
{
    ++depth;
    // Start clears the text, so it has to run before the opening brace is written, and for the
    // outermost object alone, as deeper ones belong to the same distribution.
    if (depth == SIZE_DEPTH) {
        sizeText.Start();
    }
    if (InSizeDistribution()) {
        sizeText.OpenContainer('{');
    }
    return Open();
}

bool CommunicationInfoSaxHandler::StartArray()
{
    if (InSizeDistribution()) {
        sizeText.OpenContainer('[');
    }
    return Open();
}

bool CommunicationInfoSaxHandler::EndArray(rapidjson::SizeType /*count*/)
{
    Close();
    if (InSizeDistribution()) {
        sizeText.CloseContainer(']');
    }
    return true;
}

// A name stays in place while deeper objects open and close, so a record finds all its outer names
// when it ends. The next key at the same depth replaces it.
bool CommunicationInfoSaxHandler::Key(const Ch* text, rapidjson::SizeType length, bool /*copy*/)
{
    currentKey.assign(text, length);
    switch (depth) {
        case GROUP_DEPTH:
            groupKey = GroupKeyOf(currentKey);
            break;
        case STEP_DEPTH:
            stepKey = currentKey;
            break;
        case OPERATOR_DEPTH:
            operatorKey = currentKey;
            break;
        case RANK_DEPTH:
            rankKey = currentKey;
            break;
        case KIND_DEPTH:
            infoKind = currentKey;
            break;
        case TRANSPORT_DEPTH:
            // Under time info the keys at this depth name values, which SetTimeValue reads from
            // currentKey.
            if (infoKind == BANDWIDTH_INFO) {
                transportKey = currentKey;
            }
            break;
        default:
            break;
    }
    if (InSizeDistribution()) {
        sizeText.Key(currentKey);
    }
    return true;
}

bool CommunicationInfoSaxHandler::EndObject(rapidjson::SizeType /*memberCount*/)
{
    Close();
    // Returning false from a handler makes rapidjson stop the parse with a termination error.
    if (!ContinueAtObjectEnd(MISSING_DATABASE)) {
        return false;
    }
    if (InSizeDistribution()) {
        sizeText.CloseContainer('}');
    }
    --depth;
    // The depth is now that of the enclosing object. Closing an object at depth 7 under bandwidth
    // info completes one transport's record; closing one at depth 6 under time info completes a
    // time record.
    if (depth == TRANSPORT_DEPTH && infoKind == BANDWIDTH_INFO) {
        StoreBandwidthInfo();
    } else if (depth == KIND_DEPTH && infoKind == TIME_INFO) {
        StoreTimeInfo();
    } else if (depth == SIZE_DEPTH - 1) {
        // Text and map wait in the pending record until StoreBandwidthInfo sends it.
        bandwidth.sizeDistribution = sizeText.TakeText();
        bandwidth.sizeDistributionMap = sizeText.TakeSizes();
    } else if (depth == 0) {
        Finish();
    }
    return true;
}

// ---- Values and records ----

void CommunicationInfoSaxHandler::SetTimeValue(std::string_view text)
{
    if (currentKey == "Start Timestamp(us)") {
        std::string digits(text);
        // Thousandths of a microsecond are nanoseconds, so 12.5 becomes 12500. A negative result
        // is set to 0, since the unsigned cast would turn it into a huge time.
        const int64_t nanoseconds = StringUtil::TextToThousandths(digits);
        time.startTime = nanoseconds < 0 ? 0 : static_cast<uint64_t>(nanoseconds);
    } else if (currentKey == "Elapse Time(ms)") {
        time.elapseTime = RawValueOf(text);
    } else if (currentKey == "Synchronization Time Ratio") {
        time.synchronizationTimeRatio = RawValueOf(text);
    } else if (currentKey == "Synchronization Time(ms)") {
        time.synchronizationTime = RawValueOf(text);
    } else if (currentKey == "Transit Time(ms)") {
        time.transitTime = RawValueOf(text);
    } else if (currentKey == "Wait Time Ratio") {
        time.waitTimeRatio = RawValueOf(text);
    } else if (currentKey == "Wait Time(ms)") {
        time.waitTime = RawValueOf(text);
    } else if (currentKey == "Idle Time(ms)") {
        time.idleTime = RawValueOf(text);
    }
}

// "Transit Time(ms)" occurs under both kinds; RawNumber chooses the setter by infoKind, so the two
// do not mix. Other names are ignored.
void CommunicationInfoSaxHandler::SetBandwidthValue(std::string_view text)
{
    if (currentKey == "Bandwidth(GB/s)") {
        bandwidth.bandwidthSize = RawValueOf(text);
    } else if (currentKey == "Transit Size(MB)") {
        bandwidth.transitSize = RawValueOf(text);
    } else if (currentKey == "Transit Time(ms)") {
        bandwidth.transitTime = RawValueOf(text);
    }
}

void CommunicationInfoSaxHandler::FillKeys(std::string& iterationId, std::string& rankId, std::string& opName,
                                           std::string& opSuffix, std::string& stageId)
{
    iterationId = IterationOf(stepKey);
    rankId = rankKey;
    // The last '@' separates name and suffix: "a@b@7" gives "a@b" and "7". With no '@', or nothing
    // after it, the suffix is empty and the store methods treat the record as one without a hash.
    const size_t at = operatorKey.rfind('@');
    if (at == std::string::npos) {
        opName = operatorKey;
        opSuffix.clear();
    } else {
        opName = operatorKey.substr(0, at);
        opSuffix = operatorKey.substr(at + 1);
    }
    stageId = GetGroupId(groupKey, opSuffix);
}

void CommunicationInfoSaxHandler::StoreTimeInfo()
{
    FillKeys(time.iterationId, time.rankId, time.opName, time.opSuffix, time.stageId);
    // Must come before the move below, which may empty the record's strings.
    AddToTimeTotals(time);
    // A record without a suffix is not written; it sets the flag that makes Finish write the
    // computed totals.
    if (time.opSuffix.empty()) {
        noHashMet = true;
    } else {
        database->AddTimeInfo(std::move(time));
    }
    // Starts afresh, so a value absent from the next object is not inherited from this one.
    time = CommunicationTimeInfo{};
}

void CommunicationInfoSaxHandler::StoreBandwidthInfo()
{
    FillKeys(bandwidth.iterationId, bandwidth.rankId, bandwidth.opName, bandwidth.opSuffix, bandwidth.stageId);
    bandwidth.transportType = transportKey;
    AddToBandwidthTotals(bandwidth);
    if (bandwidth.opSuffix.empty()) {
        noHashMet = true;
    } else {
        database->AddBandwidth(std::move(bandwidth));
    }
    // This also drops the size distribution, which a transport without one would otherwise
    // inherit.
    bandwidth = CommunicationBandwidthInfo{};
}

// Sums the records of one iteration, suffix and rank. Records already named as totals are left
// out, since adding them to their own parts would count the time twice.
void CommunicationInfoSaxHandler::AddToTimeTotals(const CommunicationTimeInfo& record)
{
    if (record.opSuffix.empty() || record.opName == VirtualClusterDatabase::TOTAL_OP_INFO) {
        return;
    }
    // The text FormatString("{}_{}_{}", ...) gives, without parsing a pattern per record.
    const std::string key = record.iterationId + "_" + record.opSuffix + "_" + record.rankId;
    const auto found = timeTotals.find(key);
    if (found == timeTotals.end()) {
        // The first record is copied whole, so its ratios stand until a second one arrives. The
        // start time is 0 and later records leave it so.
        CommunicationTimeInfo total = record;
        total.opName = VirtualClusterDatabase::TOTAL_OP_INFO;
        total.startTime = 0;
        timeTotals.emplace(key, std::move(total));
        return;
    }
    CommunicationTimeInfo& total = found->second;
    total.elapseTime += record.elapseTime;
    total.synchronizationTime += record.synchronizationTime;
    total.transitTime += record.transitTime;
    total.waitTime += record.waitTime;
    total.idleTime += record.idleTime;
    // Ratios come from the summed times, not from averaging: synchronization times 1 and 1 with
    // transit times 3 and 1 give 2 / (2 + 4) = 0.3333.
    total.synchronizationTimeRatio = RatioOf(total.synchronizationTime, total.transitTime);
    total.waitTimeRatio = RatioOf(total.waitTime, total.transitTime);
}

void CommunicationInfoSaxHandler::AddToBandwidthTotals(const CommunicationBandwidthInfo& record)
{
    if (record.opSuffix.empty() || record.opName == VirtualClusterDatabase::TOTAL_OP_INFO) {
        return;
    }
    // The transport type is part of the key, so each type has its own total per iteration, rank
    // and suffix.
    const std::string key =
        record.iterationId + "_" + record.rankId + "_" + record.opSuffix + "_" + record.transportType;
    const auto found = bandwidthTotals.find(key);
    if (found == bandwidthTotals.end()) {
        CommunicationBandwidthInfo total = record;
        total.opName = VirtualClusterDatabase::TOTAL_OP_INFO;
        bandwidthTotals.emplace(key, std::move(total));
        return;
    }
    CommunicationBandwidthInfo& total = found->second;
    total.transitSize += record.transitSize;
    total.transitTime += record.transitTime;
    // MB per ms equals GB/s: 10 MB in 2 ms and 20 MB in 3 ms give 30 / 5 = 6. With a total time of
    // 0 the division is skipped and the first record's bandwidth stays.
    if (total.transitTime != 0) {
        total.bandwidthSize = RoundFour(total.transitSize / total.transitTime);
    }
    for (const auto& [size, values] : record.sizeDistributionMap) {
        // An unseen size starts at {0, 0}, so new and known sizes take the same path: {2, 0.5}
        // plus {3, 0.25} gives {5, 0.75}. The text copied from the first record is stale until
        // Finish rebuilds it.
        auto& merged = total.sizeDistributionMap[size];
        merged.first += values.first;
        merged.second += values.second;
    }
}

void CommunicationInfoSaxHandler::Finish()
{
    // If every record had a suffix, the gathered totals are not written.
    if (noHashMet) {
        for (const auto& entry : timeTotals) {
            database->AddTimeInfo(entry.second);
        }
        for (auto& entry : bandwidthTotals) {
            entry.second.sizeDistribution = SizeDistributionToText(entry.second.sizeDistributionMap);
            database->AddBandwidth(entry.second);
        }
    }
    FinishGroups(SAVE_ERROR);
}

// ---- Size maps ----

namespace {

// Feeds a parsed text to a size-distribution builder; the root object is the distribution.
class SizeDistributionReader {
public:
    using Ch = char;

    // The builder is held by reference and must outlive the reader; whatever it held before is
    // cleared.
    explicit SizeDistributionReader(CommunicationInfoSaxHandler::SizeDistributionBuilder& builder)
        : builder(builder)
    {
        builder.Start();
    }

    bool Null() { return Scalar("null", false); }
    bool Bool(bool value) { return Scalar(value ? "true" : "false", false); }
    // With numbers parsed as strings each one arrives through RawNumber; these five are there
    // because rapidjson's reader needs them to compile.
    bool Int(int) { return true; }
    bool Uint(unsigned) { return true; }
    bool Int64(int64_t) { return true; }
    bool Uint64(uint64_t) { return true; }
    bool Double(double) { return true; }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) { return Scalar({text, length}, true); }
    bool String(const Ch* text, rapidjson::SizeType length, bool)
    {
        // A string at the root is accepted here, unlike in Scalar; ParseSizeDistribution then
        // rejects it through RootIsObject.
        builder.String({text, length});
        return true;
    }
    bool StartObject() { return Open('{'); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool)
    {
        builder.Key({text, length});
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close('}'); }
    bool StartArray() { return Open('['); }
    bool EndArray(rapidjson::SizeType) { return Close(']'); }

    bool RootIsObject() const { return rootIsObject; }

private:
    bool Scalar(std::string_view text, bool number)
    {
        builder.Scalar(text, number);
        // False ends the parse, so a bare root value such as 5 is refused.
        return depth > 0;
    }
    bool Open(char bracket)
    {
        if (depth == 0) {
            rootIsObject = bracket == '{';
        }
        builder.OpenContainer(bracket);
        // A root array, or nesting deeper than MAX_JSON_DEPTH, ends the parse here.
        return rootIsObject && ++depth <= static_cast<int64_t>(JsonUtil::MAX_JSON_DEPTH);
    }
    bool Close(char bracket)
    {
        builder.CloseContainer(bracket);
        --depth;
        return true;
    }

    CommunicationInfoSaxHandler::SizeDistributionBuilder& builder;
    int64_t depth = 0;
    bool rootIsObject = false;
};

}  // namespace

CommunicationInfoSaxHandler::SizeMap CommunicationInfoSaxHandler::ParseSizeDistribution(const std::string& text)
{
    SizeDistributionBuilder builder;
    SizeDistributionReader reader(builder);
    rapidjson::StringStream stream(text.c_str());
    rapidjson::Reader parser;
    // The iterative flag keeps the nesting on the parser's own stack, so deep input does not use
    // up the call stack.
    const rapidjson::ParseResult result =
        parser.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, reader);
    // A false from the reader shows up as a parse error. Either failure discards the entries
    // gathered so far and gives an empty map.
    if (result.IsError() || !reader.RootIsObject()) {
        ServerLog::Error("Failed to transfer size distribution data to package map.");
        return {};
    }
    return builder.TakeSizes();
}

// Writes the form that ParseSizeDistribution reads: "1" with {2, 0.5} becomes
// {"1":[2.000000,0.500000]}, and an empty map becomes {}. Values are rounded to six decimals.
std::string CommunicationInfoSaxHandler::SizeDistributionToText(const SizeMap& sizes)
{
    std::string text = "{";
    bool first = true;
    for (const auto& [size, values] : sizes) {
        if (!first) {
            text += ',';
        }
        first = false;
        AppendJsonString(text, size);
        text += ":[" + SixDecimals(values.first) + "," + SixDecimals(values.second) + "]";
    }
    return text + "}";
}

}  // namespace Vorn::Module::Timeline
