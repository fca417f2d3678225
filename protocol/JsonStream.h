#pragma once
// Answers of tens of MB write their text straight into the buffer that is sent: no document
// tree, no second copy. A streamed answer is the same text its document would give (members in
// the same order, numbers written by the same writer).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <rapidjson/writer.h>

#include "protocol/ProtocolMessage.h"

namespace Vorn::Protocol {

// RapidJSON output stream that appends to a string the caller owns. The string grows in steps
// and is cut to what was written when the stream ends, so a character costs a store, not a
// capacity check and a terminator (PutReserve and PutUnsafe below are what the writer calls).
class StringOutput {
public:
    using Ch = char;
    explicit StringOutput(std::string& text) : text(text), used(text.size()) {}
    StringOutput(const StringOutput&) = delete;
    StringOutput& operator=(const StringOutput&) = delete;
    ~StringOutput() { text.resize(used); }

    void Reserve(size_t count)
    {
        if (text.size() - used < count) {
            text.resize(std::max({used + count, used * 2, kFirstBytes}));
        }
    }
    void PutUnsafe(char c) { text[used++] = c; }
    void Put(char c)
    {
        Reserve(1);
        PutUnsafe(c);
    }
    void Flush() {}

private:
    static constexpr size_t kFirstBytes = 256;
    std::string& text;
    size_t used;
};

// Found by argument-dependent lookup, preferred to RapidJSON's generic ones.
inline void PutReserve(StringOutput& output, size_t count)
{
    output.Reserve(count);
}

inline void PutUnsafe(StringOutput& output, char c)
{
    output.PutUnsafe(c);
}

// A compact writer whose every refusal (a NaN or an infinite number) is remembered, so a
// streamed answer is checked once at its end.
class JsonStream {
public:
    explicit JsonStream(std::string& text) : output(text), writer(output) {}

    bool Ok() const { return ok; }

    void StartObject() { Keep(writer.StartObject()); }
    void EndObject() { Keep(writer.EndObject()); }
    void StartArray() { Keep(writer.StartArray()); }
    void EndArray() { Keep(writer.EndArray()); }
    void Null() { Keep(writer.Null()); }
    void Key(std::string_view key) { Keep(writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()))); }

    // The same JSON kind for each field type as the document writers give it.
    template <typename T>
    void Value(const T& field)
    {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) {
            Keep(writer.Bool(field));
        } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
            Keep(writer.Int64(static_cast<int64_t>(field)));
        } else if constexpr (std::is_integral_v<D>) {
            Keep(writer.Uint64(static_cast<uint64_t>(field)));
        } else if constexpr (std::is_floating_point_v<D>) {
            Keep(writer.Double(static_cast<double>(field)));
        } else {
            const std::string_view text(field);
            Keep(writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size())));
        }
    }

    template <typename T>
    void Member(std::string_view key, const T& field)
    {
        Key(key);
        Value(field);
    }

private:
    void Keep(bool written) { ok = ok && written; }

    StringOutput output;
    rapidjson::Writer<StringOutput> writer;
    bool ok = true;
};

// A response that writes its whole text itself, base fields and body.
class StreamedResponse {
public:
    virtual ~StreamedResponse() = default;
    // False when a value cannot be written as JSON; `text` is then of no use.
    virtual bool WriteText(std::string& text) const = 0;
};

// The base fields of a response, in the order its document gives them.
void WriteResponseBase(const Response& response, JsonStream& stream);

// The base fields, then "body" as `fillBody(stream)` writes its members.
template <typename FillBody>
bool WriteWithBody(const Response& response, std::string& text, FillBody fillBody)
{
    JsonStream stream(text);
    stream.StartObject();
    WriteResponseBase(response, stream);
    stream.Key("body");
    stream.StartObject();
    fillBody(stream);
    stream.EndObject();
    stream.EndObject();
    return stream.Ok();
}

}  // namespace Vorn::Protocol
