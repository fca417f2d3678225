/*
 * Writes the base fields of a response and joins them to a body whose JSON text already exists.
 * The base is written as a whole object, its closing brace is removed, and the body follows
 * unparsed, either in one string or in pieces that concatenate to the same text. The body must
 * therefore be a complete JSON value. After a false return the output may be partly written and is
 * not to be sent.
 */
#include "protocol/JsonStream.h"

#include <algorithm>
#include <string_view>

#include "common/WorkerThreads.h"
#include "framework/ServerLog.h"
#include "framework/WireKeys.h"
#include "protocol/KeptBodyPieces.h"

namespace Vorn::Protocol {

// Writes members only, so the caller must have an object open on the stream and close it
// afterwards.
void WriteResponseBase(const Response& response, JsonStream& stream)
{
    stream.Member(WireKeys::ID, response.id);
    stream.Member(WireKeys::TYPE, WireKeys::TYPE_RESPONSE);
    stream.Member(WireKeys::MODULE_NAME, response.moduleName);
    stream.Member(WireKeys::COMMAND, response.command);
    stream.Member(WireKeys::REQUEST_ID, response.requestId);
    stream.Member(WireKeys::RESULT, response.result);
    if (response.error.has_value()) {
        stream.Key(WireKeys::ERROR);
        stream.StartObject();
        stream.Member(WireKeys::ERROR_CODE, response.error->code);
        stream.Member(WireKeys::ERROR_MESSAGE, response.error->message);
        stream.EndObject();
    }
}

namespace {

constexpr std::string_view BODY_KEY = ",\"body\":";
constexpr size_t BASE_FIELDS_BYTES = 512;
// Answers from this size on are logged with the time their text took to write.
constexpr size_t LARGE_ANSWER_BYTES = size_t{1} << 20U;

bool IsAscii(char byte)
{
    return static_cast<unsigned char>(byte) < 0x80;
}

// Where the pieces of `body` begin: every KEPT_BODY_PIECE_BYTES or so, each moved on to the first
// place between two ASCII bytes (a well-formed text is cut between characters there, and no
// two-byte character of another code page is split).
std::vector<size_t> PieceStarts(const std::string& body)
{
    // The first start is 0 even for an empty body, so there is at least one piece.
    std::vector<size_t> starts{0};
    for (size_t at = KEPT_BODY_PIECE_BYTES; at < body.size(); at += KEPT_BODY_PIECE_BYTES) {
        at = std::max(at, starts.back() + 1);
        // With bytes a, C3, A9, b, c and a cut due at index 2, the cut moves to 4, the first place
        // with ASCII on both sides. If none is left, the last piece runs to the end.
        while (at < body.size() && !(IsAscii(body[at - 1]) && IsAscii(body[at]))) {
            ++at;
        }
        if (at < body.size()) {
            starts.push_back(at);
        }
    }
    return starts;
}

}  // namespace

void NoteLargeAnswer(const Response& response, size_t bytes, std::chrono::steady_clock::time_point began)
{
    if (bytes < LARGE_ANSWER_BYTES) {
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    Server::ServerLog::Info("Large answer written: ", bytes, " bytes in ", ms, " ms, command: ", response.command);
}

bool WriteBaseBeforeBody(const Response& response, std::string& text)
{
    {
        // The stream leaves spare characters behind the text until its destructor trims them, so
        // it must be gone before pop_back can hit the closing brace.
        JsonStream stream(text);
        stream.StartObject();
        WriteResponseBase(response, stream);
        stream.EndObject();
        if (!stream.Ok()) {
            return false;
        }
    }
    text.pop_back();
    text.append(BODY_KEY);
    return true;
}

bool WriteWithKeptBody(const Response& response, std::string& text, const std::string& body)
{
    // The body's bytes are copied once, into a text whose room is taken at once.
    text.reserve(text.size() + body.size() + BASE_FIELDS_BYTES);
    if (!WriteBaseBeforeBody(response, text)) {
        return false;
    }
    text.append(body).push_back('}');
    return true;
}

bool WriteWithKeptBodyPieces(const Response& response, std::vector<std::string>& pieces, const std::string& body)
{
    pieces.assign(1, std::string());
    if (!WriteBaseBeforeBody(response, pieces.front())) {
        return false;
    }
    const std::vector<size_t> starts = PieceStarts(body);
    // All slots exist before the loop, so each index fills its own string and the vector never
    // moves meanwhile. Slot 0 holds the base, hence part + 1.
    pieces.resize(starts.size() + 1);
    Module::ForEachIndex(starts.size(), starts.size(), [&](size_t part) {
        const size_t end = part + 1 < starts.size() ? starts[part + 1] : body.size();
        std::string& piece = pieces[part + 1];
        // The extra byte leaves room for the closing brace that the last piece gets.
        piece.reserve(end - starts[part] + 1);
        piece.append(body, starts[part], end - starts[part]);
    });
    pieces.back().push_back('}');
    return true;
}

void ReadKeptBody(const std::string& text, rapidjson::Value& body, rapidjson::Document::AllocatorType& allocator)
{
    // Parsing with the caller's allocator keeps the values alive after `parsed` is gone. On a
    // parse error `body` stays as it was.
    rapidjson::Document parsed(&allocator);
    parsed.Parse(text.data(), text.size());
    if (!parsed.HasParseError()) {
        body.Swap(parsed);
    }
}

}  // namespace Vorn::Protocol
