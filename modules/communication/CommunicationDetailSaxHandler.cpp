/*
 * Follows the JSON parser's events and writes a row each time a time object or a transport object
 * closes. Object depth tells what a key means: keys on the outer levels set the step, family,
 * operator and kind of information, and values on the innermost levels fill optional fields. Those
 * fields are cleared at the key that opens a new record and bound at the matching EndObject, so
 * the order of events is what joins a value to its row. A false return, which only a failed insert
 * causes, stops the parse.
 */
#include "modules/communication/CommunicationDetailSaxHandler.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <sqlite3.h>

#include "framework/ServerLog.h"

namespace Vorn::Module::Communication {

using Vorn::Server::ServerLog;

namespace {

// Depth is the number of open objects when a key is read. In {"step1": {"p2p": {"send_5": {...}}}}
// the key "step1" is at 1, "p2p" at 2, "send_5" at 3, the kinds of information at 4. Time values
// follow at 5, while bandwidth has the transport at 5 and its values at 6.
constexpr int32_t STEP_DEPTH = 1;
constexpr int32_t FAMILY_DEPTH = 2;
constexpr int32_t OPERATOR_DEPTH = 3;
constexpr int32_t KIND_DEPTH = 4;
constexpr int32_t TIME_VALUE_DEPTH = 5;
constexpr int32_t TRANSPORT_DEPTH = 5;
constexpr int32_t BANDWIDTH_VALUE_DEPTH = 6;

constexpr const char* TIME_INFO = "Communication Time Info";
constexpr const char* BANDWIDTH_INFO = "Communication Bandwidth Info";
constexpr const char* TOTAL_OP_INFO = "Total Op Info";

// A whole text that strtod reads as a finite number; "" reads as 0, "1.5 GB" as nothing.
std::optional<double> NumberOfText(const std::string& text)
{
    // strtod sets errno on a range error but does not clear it, so an older error would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A value that was absent or unreadable is stored as NULL, which keeps it apart from a real 0.
void BindValue(SqliteStatement& statement, const std::optional<double>& value)
{
    if (value) {
        statement.BindDouble(statement.TakeNextParamIndex(), *value);
    } else {
        statement.BindNull(statement.TakeNextParamIndex());
    }
}

}  // namespace

CommunicationDetailSaxHandler::CommunicationDetailSaxHandler(SqliteStatement& time, SqliteStatement& bandwidthRows)
    : timeInsert(time), bandwidthInsert(bandwidthRows)
{
}

bool CommunicationDetailSaxHandler::StartObject()
{
    // Objects inside an array leave the depth alone, and EndObject skips them in the same way. If
    // only one side did so, every later key would be read at the wrong level.
    if (arrayDepth == 0) {
        ++depth;
    }
    return true;
}

bool CommunicationDetailSaxHandler::StartArray()
{
    ++arrayDepth;
    return true;
}

bool CommunicationDetailSaxHandler::EndArray(rapidjson::SizeType /*elementCount*/)
{
    --arrayDepth;
    return true;
}

bool CommunicationDetailSaxHandler::Key(const char* text, rapidjson::SizeType length, bool /*copy*/)
{
    if (arrayDepth != 0) {
        return true;
    }
    currentKey.assign(text, length);
    switch (depth) {
        case STEP_DEPTH:
            stepKey = currentKey;
            break;
        case FAMILY_DEPTH:
            inFamily = currentKey == "p2p" || currentKey == "collective";
            break;
        case OPERATOR_DEPTH:
            SetOperator(currentKey);
            break;
        case KIND_DEPTH:
            informationKind = currentKey;
            // Cleared at the key, so a value missing from this operator becomes NULL and not the
            // figure of the operator before it. The transport case below does the same for its
            // three fields.
            if (informationKind == TIME_INFO) {
                transitTime.reset();
                waitTime.reset();
            }
            break;
        case TRANSPORT_DEPTH:
            if (informationKind == BANDWIDTH_INFO) {
                transportType = currentKey;
                transitSize.reset();
                bandwidthTransitTime.reset();
                bandwidth.reset();
            }
            break;
        default:
            break;
    }
    return true;
}

// "allReduce@12@34" -> ("allReduce@12", "34"); "send_5" -> ("send_5", "").
void CommunicationDetailSaxHandler::SetOperator(const std::string& key)
{
    const size_t at = key.rfind('@');
    operatorName = at == std::string::npos ? key : key.substr(0, at);
    groupName = at == std::string::npos ? std::string() : key.substr(at + 1);
    // The name is compared after the group is cut off, so "Total Op Info@34" is skipped just like
    // "Total Op Info".
    skip = !inFamily || operatorName == TOTAL_OP_INFO;
}

bool CommunicationDetailSaxHandler::InTimeValues() const
{
    return depth == TIME_VALUE_DEPTH && informationKind == TIME_INFO;
}

bool CommunicationDetailSaxHandler::InBandwidthValues() const
{
    return depth == BANDWIDTH_VALUE_DEPTH && informationKind == BANDWIDTH_INFO;
}

// All numeric events end here. An unknown value name is passed over, and a repeated name
// overwrites the earlier value because the row is written only when the object closes.
bool CommunicationDetailSaxHandler::Number(double value)
{
    if (arrayDepth != 0 || skip || !std::isfinite(value)) {
        return true;
    }
    if (InTimeValues()) {
        if (currentKey == "Transit Time(ms)") {
            transitTime = value;
        } else if (currentKey == "Wait Time(ms)") {
            waitTime = value;
        }
    } else if (InBandwidthValues()) {
        if (currentKey == "Transit Size(MB)") {
            transitSize = value;
        } else if (currentKey == "Transit Time(ms)") {
            bandwidthTransitTime = value;
        } else if (currentKey == "Bandwidth(GB/s)") {
            bandwidth = value;
        }
    }
    return true;
}

bool CommunicationDetailSaxHandler::String(const char* text, rapidjson::SizeType length, bool /*copy*/)
{
    if (arrayDepth != 0 || skip || !(InTimeValues() || InBandwidthValues())) {
        return true;
    }
    // Text such as "12.5" counts as the number 12.5; text that is no number leaves the field
    // empty.
    if (const std::optional<double> value = NumberOfText(std::string(text, length))) {
        return Number(*value);
    }
    return true;
}

bool CommunicationDetailSaxHandler::EndObject(rapidjson::SizeType /*memberCount*/)
{
    if (arrayDepth != 0) {
        return true;
    }
    bool inserted = true;
    // The depth is tested before it is lowered, so it still names the object being closed.
    if (depth == BANDWIDTH_VALUE_DEPTH && informationKind == BANDWIDTH_INFO && !skip) {
        inserted = InsertBandwidthRow();
    } else if (depth == TIME_VALUE_DEPTH && informationKind == TIME_INFO && !skip) {
        inserted = InsertTimeRow();
    } else if (depth == KIND_DEPTH) {
        // Closing the operator's object ends its kind of information, so the next operator starts
        // without one.
        informationKind.clear();
    } else if (depth == OPERATOR_DEPTH) {
        operatorName.clear();
        groupName.clear();
        // Depth 3 is the object that holds a family's operators, so the family ends here and the
        // next key at depth 2 decides again.
        inFamily = false;
        skip = false;
    }
    if (depth > 0) {
        --depth;
    }
    return inserted;
}

bool CommunicationDetailSaxHandler::InsertTimeRow()
{
    // The same statement serves every row and has to be reset before new values are bound. The
    // binding order must match the columns of INSERT_TIME.
    timeInsert.Reset();
    timeInsert.BindText(timeInsert.TakeNextParamIndex(), stepKey);
    timeInsert.BindText(timeInsert.TakeNextParamIndex(), operatorName);
    timeInsert.BindText(timeInsert.TakeNextParamIndex(), groupName);
    BindValue(timeInsert, transitTime);
    BindValue(timeInsert, waitTime);
    if (!timeInsert.Execute()) {
        ServerLog::Error("Failed to insert communication time cache record. error:", timeInsert.GetErrorMessage());
        return false;
    }
    return true;
}

bool CommunicationDetailSaxHandler::InsertBandwidthRow()
{
    bandwidthInsert.Reset();
    bandwidthInsert.BindText(bandwidthInsert.TakeNextParamIndex(), stepKey);
    bandwidthInsert.BindText(bandwidthInsert.TakeNextParamIndex(), operatorName);
    bandwidthInsert.BindText(bandwidthInsert.TakeNextParamIndex(), groupName);
    bandwidthInsert.BindText(bandwidthInsert.TakeNextParamIndex(), transportType);
    BindValue(bandwidthInsert, transitSize);
    BindValue(bandwidthInsert, bandwidthTransitTime);
    BindValue(bandwidthInsert, bandwidth);
    if (!bandwidthInsert.Execute()) {
        ServerLog::Error("Failed to insert communication bandwidth cache record. error:",
                         bandwidthInsert.GetErrorMessage());
        return false;
    }
    return true;
}

}  // namespace Vorn::Module::Communication
