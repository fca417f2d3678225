#pragma once
// Answers of tens of MB write their text straight into the buffer that is sent: no document
// tree, no second copy. A streamed answer is the same text its document would give (members in
// the same order, numbers written by the same writer).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>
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
            Grow(count);
        }
    }
    // Room for `count` more characters without moving the text; its pages are touched only as
    // they are written.
    void ReserveCapacity(size_t count) { text.reserve(used + count); }
    void PutUnsafe(char c) { text[used++] = c; }
    // Characters that room was reserved for, at once.
    void PutUnsafe(std::string_view chars)
    {
        std::memcpy(text.data() + used, chars.data(), chars.size());
        used += chars.size();
    }
    void Put(char c)
    {
        Reserve(1);
        PutUnsafe(c);
    }
    void Flush() {}

private:
    // Within the capacity the text has, the written part grows by slices (resizing writes every
    // new character, so a large room reserved ahead is not touched at once); beyond it, the
    // text doubles.
    void Grow(size_t count)
    {
        const size_t needed = used + count;
        if (needed <= text.capacity()) {
            text.resize(std::min(text.capacity(), std::max(needed, used + std::max(used / 8, kFirstBytes))));
        } else {
            text.resize(std::max({needed, used * 2, kFirstBytes}));
        }
    }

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

// Writes what it is given as the inside of a JSON string, each character escaped as the writer
// escapes a string value's, so a JSON text can go into a string member without a copy first.
class EscapingOutput {
public:
    using Ch = char;
    explicit EscapingOutput(StringOutput& output) : output(output) {}
    EscapingOutput(const EscapingOutput&) = delete;
    EscapingOutput& operator=(const EscapingOutput&) = delete;

    void Put(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\') {
            output.Put(c);
            return;
        }
        output.Reserve(6);
        output.PutUnsafe('\\');
        switch (c) {
            case '"': output.PutUnsafe('"'); break;
            case '\\': output.PutUnsafe('\\'); break;
            case '\b': output.PutUnsafe('b'); break;
            case '\f': output.PutUnsafe('f'); break;
            case '\n': output.PutUnsafe('n'); break;
            case '\r': output.PutUnsafe('r'); break;
            case '\t': output.PutUnsafe('t'); break;
            default: PutUnicodeEscape(byte); break;
        }
    }
    void Flush() {}

private:
    void PutUnicodeEscape(unsigned char byte)
    {
        static constexpr char kHexDigits[] = "0123456789ABCDEF";
        output.PutUnsafe('u');
        output.PutUnsafe('0');
        output.PutUnsafe('0');
        output.PutUnsafe(kHexDigits[byte >> 4]);
        output.PutUnsafe(kHexDigits[byte & 0xF]);
    }

    StringOutput& output;
};

// A compact writer onto `Output` whose every refusal (a NaN or an infinite number) is
// remembered, so a streamed answer is checked once at its end.
template <typename Output>
class JsonWriterOn {
public:
    explicit JsonWriterOn(Output& output) : writer(output), target(output) {}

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
            if constexpr (std::is_same_v<Output, StringOutput>) {
                if (text.size() >= kLongString) {
                    LongStringValue(text);
                    return;
                }
            }
            Keep(writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size())));
        }
    }

    template <typename T>
    void Member(std::string_view key, const T& field)
    {
        Key(key);
        Value(field);
    }

    // A string value whose characters `fill(EscapingOutput&)` writes; the same text as
    // Value(whole) of what it wrote.
    template <typename Fill>
        requires std::is_same_v<Output, StringOutput>
    void StringValueOf(Fill fill)
    {
        Keep(writer.RawValue("\"", 1, rapidjson::kStringType));
        {
            EscapingOutput escaping(target);
            fill(escaping);
        }
        target.Put('"');
    }

    // A value another compact writer wrote whole (written on another thread), placed as it
    // stands: the same text as writing the value here.
    void WrittenValue(std::string_view json, rapidjson::Type type)
    {
        Keep(writer.RawValue(json.data(), json.size(), type));
    }

protected:
    void Keep(bool written) { ok = ok && written; }

    rapidjson::Writer<Output> writer;

private:
    // The writer makes room for a string's worst case, six bytes a character, and a string
    // output fills the room it is given: a string of 100 MB would touch 600 MB. From this size
    // on a string is escaped a character at a time into room that grows as it is written.
    static constexpr size_t kLongString = 65536;

    void LongStringValue(std::string_view text)
    {
        StringValueOf([text](EscapingOutput& escaping) {
            for (const char c : text) {
                escaping.Put(c);
            }
        });
    }

    Output& target;
    bool ok = true;
};

namespace Detail {
// Lets JsonStream own its output before the writer on it is made.
struct OwnedStringOutput {
    explicit OwnedStringOutput(std::string& text) : output(text) {}
    StringOutput output;
};
}  // namespace Detail

// The writer of a streamed answer, appending to `text`.
class JsonStream : private Detail::OwnedStringOutput, public JsonWriterOn<StringOutput> {
public:
    explicit JsonStream(std::string& text) : OwnedStringOutput(text), JsonWriterOn<StringOutput>(output) {}

    // Room for `count` more characters: an answer that knows its size ahead is written into one
    // buffer that never moves (doubling a buffer of hundreds of MB holds both for a moment).
    void ReserveRoom(size_t count) { output.ReserveCapacity(count); }
};

// A response that writes its whole text itself, base fields and body.
class StreamedResponse {
public:
    virtual ~StreamedResponse() = default;
    // False when a value cannot be written as JSON; `text` is then of no use.
    virtual bool WriteText(std::string& text) const = 0;
    // The same text as pieces that follow one another, each cut between two values: an answer
    // of hundreds of MB writes its parts side by side. One piece unless the answer cuts it.
    virtual bool WriteTextPieces(std::vector<std::string>& pieces) const
    {
        pieces.assign(1, std::string());
        return WriteText(pieces.front());
    }
};

// The base fields of a response, in the order its document gives them.
void WriteResponseBase(const Response& response, JsonStream& stream);

// The text of a body object alone, as `fillBody(stream)` writes its members: kept to answer a
// repeat with the base fields of the repeat and this text (WriteWithKeptBody).
template <typename FillBody>
bool WriteBodyText(std::string& body, FillBody fillBody)
{
    JsonStream stream(body);
    stream.StartObject();
    fillBody(stream);
    stream.EndObject();
    return stream.Ok();
}

// The base fields, then "body" as the text WriteBodyText wrote.
bool WriteWithKeptBody(const Response& response, std::string& text, const std::string& body);
// A kept body's text as a document value, for the document road of an answer that keeps one.
void ReadKeptBody(const std::string& text, rapidjson::Value& body, rapidjson::Document::AllocatorType& allocator);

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
