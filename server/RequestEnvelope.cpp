/*
 * Recovers the id, module name and command of a request that could not be decoded, and writes the
 * failed answer to it. ReadEnvelope takes them from a parsed document; ScanEnvelope streams a text
 * that did not parse through EnvelopeHandler, which keeps what it met before the break. Both take
 * the first member of a name and keep an id that is no 32-bit integer as JSON text in `otherId`.
 * RefusalResponse carries that text along and puts it back as the request id when it is written.
 */
#include "server/RequestEnvelope.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "common/JsonUtil.h"
#include "framework/ProtocolUtil.h"
#include "framework/WireKeys.h"

namespace Vorn::Server {

namespace {

namespace WireKeys = Protocol::WireKeys;

// A string value as the base reading takes it: up to its first NUL.
std::string UpToNul(const char* text, size_t length)
{
    return std::string(text, ::strnlen(text, length));
}

// An id value as JSON text: "\"3\"", "7.5".
std::string IdText(const rapidjson::Value& id)
{
    std::string text;
    JsonUtil::WriteCompact(id, text);
    return text;
}

// Collects the base members while a text streams past, and stops where the request parse
// would stop for nesting. Members are taken at the top level of an object root only, each
// the first time its name comes; a first value of the wrong type spoils that member.
class EnvelopeHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EnvelopeHandler> {
public:
    bool Null() { return Scalar(); }
    bool Bool(bool) { return Scalar(); }
    bool Int(int value)
    {
        if (Takes(Member::ID)) {
            envelope.id = value;
        }
        return Scalar();
    }
    // The reader reports non-negative integers here and negative ones through Int, so an ordinary
    // id such as 3 arrives here. 2147483647 still fits, 2147483648 goes to OtherId.
    bool Uint(unsigned value)
    {
        if (value > static_cast<unsigned>(INT32_MAX)) {
            return OtherId(rapidjson::Value(value));
        }
        if (Takes(Member::ID)) {
            envelope.id = static_cast<int32_t>(value);
        }
        return Scalar();
    }
    bool Int64(int64_t value) { return OtherId(rapidjson::Value(value)); }
    bool Uint64(uint64_t value) { return OtherId(rapidjson::Value(value)); }
    bool Double(double value) { return OtherId(rapidjson::Value(value)); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        // Tested before the other members because a string id is kept too, quotes included, so
        // that "3" can be told from 3 in the answer.
        if (pending == Member::ID) {
            return OtherId(rapidjson::Value(rapidjson::StringRef(text, length)));
        }
        if (Takes(Member::MODULE_NAME)) {
            envelope.moduleName = UpToNul(text, length);
        } else if (Takes(Member::COMMAND)) {
            envelope.command = UpToNul(text, length);
        }
        return Scalar();
    }
    bool Key(const char* name, rapidjson::SizeType length, bool)
    {
        // Only keys directly in the root object count: in {"params":{"id":5},"id":3} the inner id
        // comes at depth 2 and is passed over, and the id is 3.
        pending = Member::NONE;
        if (depth != 1 || !rootIsObject) {
            return true;
        }
        const std::string_view key(name, length);
        if (key == WireKeys::ID) {
            pending = Member::ID;
        } else if (key == WireKeys::MODULE_NAME) {
            pending = Member::MODULE_NAME;
        } else if (key == WireKeys::COMMAND) {
            pending = Member::COMMAND;
        }
        return true;
    }
    bool StartObject()
    {
        if (depth == 0) {
            rootIsObject = true;
        }
        return Open();
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    const RequestEnvelope& Envelope() const { return envelope; }
    bool TooDeep() const { return tooDeep; }

private:
    enum class Member { NONE, ID, MODULE_NAME, COMMAND };

    // True when the value now read is the first one of `member`. Marks it read either way.
    bool Takes(Member member)
    {
        if (pending != member) {
            return false;
        }
        // Cleared on the first value, so the Scalar call that follows finds nothing left to spoil.
        pending = Member::NONE;
        // Later duplicates are ignored, as FindMember does in ReadEnvelope: {"id":1,"id":2} gives
        // 1.
        const bool first = !seen[static_cast<int>(member)];
        seen[static_cast<int>(member)] = true;
        return first;
    }
    // An id that is no 32-bit integer, kept as the request wrote it; any other member of this
    // type is spoilt.
    bool OtherId(const rapidjson::Value& value)
    {
        if (Takes(Member::ID)) {
            envelope.otherId = IdText(value);
        }
        return Scalar();
    }
    // A value of another type than the one its member needs: the member is spoilt.
    bool Scalar()
    {
        // Still pending here means that no reader took the value: after {"id":null,"id":3} the id
        // counts as read and stays unset.
        if (pending != Member::NONE) {
            seen[static_cast<int>(pending)] = true;
            pending = Member::NONE;
        }
        return true;
    }
    bool Open()
    {
        // An object or array spoils its member too. Without this, the 3 in {"id":[3]} would be
        // taken as the id, since array elements bring no key that resets `pending`.
        Scalar();
        if (++depth > JsonUtil::MAX_JSON_DEPTH) {
            tooDeep = true;
            // Returning false makes the reader stop with a termination error; `tooDeep` tells that
            // stop from a real syntax error.
            return false;
        }
        return true;
    }
    bool Close()
    {
        --depth;
        return true;
    }

    RequestEnvelope envelope;
    Member pending = Member::NONE;
    // Indexed by Member, so it needs as many entries as the enum has values.
    bool seen[4] = {};
    unsigned depth = 0;
    bool rootIsObject = false;
    bool tooDeep = false;
};

// A missing member and one that is no string both read as empty.
std::string FirstText(const rapidjson::Value& root, const char* key)
{
    const auto member = root.FindMember(key);
    if (member == root.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    return UpToNul(member->value.GetString(), member->value.GetStringLength());
}

}  // namespace

RequestEnvelope ReadEnvelope(const rapidjson::Value& root)
{
    RequestEnvelope envelope;
    if (!root.IsObject()) {
        return envelope;
    }
    const auto id = root.FindMember(WireKeys::ID);
    // A number written with a fraction is a double to the parser, so 3.0 is not an int and goes to
    // `otherId`.
    if (id != root.MemberEnd() && id->value.IsInt()) {
        envelope.id = id->value.GetInt();
    } else if (id != root.MemberEnd() && (id->value.IsNumber() || id->value.IsString())) {
        envelope.otherId = IdText(id->value);
    }
    envelope.moduleName = FirstText(root, WireKeys::MODULE_NAME);
    envelope.command = FirstText(root, WireKeys::COMMAND);
    return envelope;
}

RequestEnvelope ScanEnvelope(const std::string& text, std::string& reason)
{
    const size_t skip = JsonUtil::ByteOrderMarkLength(text);
    rapidjson::MemoryStream stream(text.data() + skip, text.size() - skip);
    EnvelopeHandler handler;
    rapidjson::Reader reader;
    // The iterative parse keeps its state on the reader's own stack, so deep nesting does not use
    // up the call stack. A text broken off after {"id":3,"command":"x", still leaves id 3 and
    // command x in the handler.
    const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    // The stream starts after the byte order mark; adding `skip` makes the offset count from the
    // start of the text.
    const std::string offset = std::to_string(result.Offset() + skip);
    // Tested first, because the handler's stop is also reported as a parse error.
    if (handler.TooDeep()) {
        reason = "Request json nests deeper than " + std::to_string(JsonUtil::MAX_JSON_DEPTH) +
                 " levels at offset " + offset + ".";
    } else if (result.IsError()) {
        reason = "Request json is invalid at offset " + offset + ": " + rapidjson::GetParseError_En(result.Code());
    } else {
        // Reached when this scan finds no error in a text that the request parse rejected.
        reason = "Request json is invalid.";
    }
    return handler.Envelope();
}

RefusalResponse::RefusalResponse(const RequestEnvelope& envelope, int32_t code, const std::string& reason)
    : Response(envelope.command), otherId(envelope.otherId)
{
    moduleName = envelope.moduleName;
    // The 0 stands in for an id that is no 32-bit integer until WriteText replaces it.
    requestId = envelope.id.value_or(0);
    result = false;
    error = Protocol::ErrorMessage{code, reason};
}

bool RefusalResponse::WriteText(std::string& text) const
{
    rapidjson::Document document;
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(*this, document);
    // The base info has to be written first, because this replaces the value of its request id
    // member. Parsing the kept text gives the id back in its own type: 7.5 as a number, "3" as a
    // string. The copy goes into the document's allocator since `id` is destroyed before the
    // document is written.
    if (!otherId.empty()) {
        rapidjson::Document id;
        id.Parse(otherId.data(), otherId.size());
        if (id.HasParseError()) {
            return false;
        }
        document[WireKeys::REQUEST_ID].CopyFrom(id, document.GetAllocator());
    }
    return JsonUtil::WriteCompact(document, text);
}

}  // namespace Vorn::Server
