/*
 * Reads, queries, builds, copies and writes RapidJSON values without recursing over them. File
 * text goes through the depth-limited parse from the header. The keyed getters share one lookup
 * that gives null for a non-object or a missing key, then convert the member or fall back to an
 * empty or zero value. Adding and copying place text in the caller's allocator, which must
 * therefore outlive the values. Copying, writing and measuring depth each keep their own stack in
 * a vector, so deep nesting costs heap memory instead of call stack.
 */
#include "common/JsonUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <rapidjson/filereadstream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::JsonUtil {

namespace {

constexpr size_t kExcerptRadius = 10;
constexpr size_t kReadBufferSize = 65536;

// Lets a unique_ptr own the FILE. unique_ptr calls its deleter only for a non-null pointer, so a
// failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Text up to its first NUL.
std::string_view UpToNul(std::string_view text)
{
    // Without a NUL, find gives npos and substr then keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// False, with an error logged, when members cannot be added to `object`.
bool CanAddMember(const rapidjson::Value& object, std::string_view name)
{
    // RapidJSON's own AddMember asserts on a non-object, so the type is tested before anything is
    // copied.
    if (!object.IsObject()) {
        Server::ServerLog::Error("[JsonUtil] Can't add member ", std::string(UpToNul(name)), " to a non-object.");
        return false;
    }
    return true;
}

// A copy of the text up to its first NUL, so that nothing added can dangle.
rapidjson::Value CopiedText(std::string_view text, rapidjson::Document::AllocatorType& allocator)
{
    const std::string_view kept = UpToNul(text);
    return rapidjson::Value(kept.data(), static_cast<rapidjson::SizeType>(kept.size()), allocator);
}

// Up to kExcerptRadius bytes of `text` either side of `offset`.
std::string Excerpt(const std::string& text, size_t offset)
{
    // The subtraction is unsigned, so an offset below the radius starts at 0 instead of wrapping
    // round.
    const size_t start = offset >= kExcerptRadius ? offset - kExcerptRadius : 0;
    // An offset can lie past the end of the text, and substr throws when its start does.
    if (start >= text.size()) {
        return {};
    }
    // The count shrinks with a cut start: offset 25 gives bytes 15 to 34, offset 3 gives bytes 0
    // to 12. substr cuts the far end itself.
    return text.substr(start, offset + kExcerptRadius - start);
}

// A value with its own type and no content yet: an empty array or object, or the scalar
// itself (strings copied into `allocator`).
rapidjson::Value ShallowCopy(const rapidjson::Value& source, rapidjson::Document::AllocatorType& allocator)
{
    // Children are left to the caller, which queues them; copying a container whole here would
    // bring back recursion.
    switch (source.GetType()) {
        case rapidjson::kObjectType:
            return rapidjson::Value(rapidjson::kObjectType);
        case rapidjson::kArrayType:
            return rapidjson::Value(rapidjson::kArrayType);
        case rapidjson::kStringType:
            return rapidjson::Value(source.GetString(), source.GetStringLength(), allocator);
        default:
            return rapidjson::Value(source, allocator);  // null, true, false or a number
    }
}

using CompactWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes a scalar, or opens an array or object; false when the writer refuses (NaN).
bool WriteOpening(const rapidjson::Value& value, CompactWriter& writer)
{
    // For a container only the opening bracket is written. WriteCompact writes the children and
    // the matching end.
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return writer.Null();
        case rapidjson::kFalseType:
            return writer.Bool(false);
        case rapidjson::kTrueType:
            return writer.Bool(true);
        case rapidjson::kObjectType:
            return writer.StartObject();
        case rapidjson::kArrayType:
            return writer.StartArray();
        case rapidjson::kStringType:
            return writer.String(value.GetString(), value.GetStringLength());
        case rapidjson::kNumberType:
            break;
    }
    // Each test catches what the earlier ones could not hold: 7 goes out as Int, 3000000000 as
    // Uint, -3000000000 as Int64, and only values above 2^63-1 reach Uint64.
    if (value.IsDouble()) {
        return writer.Double(value.GetDouble());
    }
    if (value.IsInt()) {
        return writer.Int(value.GetInt());
    }
    if (value.IsUint()) {
        return writer.Uint(value.GetUint());
    }
    if (value.IsInt64()) {
        return writer.Int64(value.GetInt64());
    }
    return writer.Uint64(value.GetUint64());
}

}  // namespace

std::string MakeParseErrorText(const std::string& text, unsigned code, size_t offset)
{
    return "Error code:" + std::to_string(code) + ". str:" + Excerpt(text, offset);
}

std::string MakeDepthErrorText(const std::string& text, size_t offset)
{
    return "Nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels. str:" + Excerpt(text, offset);
}

size_t ByteOrderMarkLength(const std::string& text)
{
    static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
    size_t length = 0;
    // Counts matching leading bytes, so a mark cut short counts as well: its first two bytes
    // followed by '{' give 2. The cast matters where char is signed, since a negative char would
    // never equal the mark's byte.
    while (length < sizeof(kMark) && length < text.size() &&
           static_cast<unsigned char>(text[length]) == kMark[length]) {
        ++length;
    }
    return length;
}

rapidjson::Document ReadJsonFile(const std::string& path)
{
    rapidjson::Document document;
    // The check comes before the file is opened, so a refused path is never touched.
    if (!FileUtil::CheckPathSecurity(path, FileUtil::MODE_READ).passed) {
        Server::ServerLog::Error("Invalid path, can't read json from file, path=", path);
        return document;
    }
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(FileUtil::ConvertToLongPathW(path).c_str(), "r"));
    if (!file) {
        Server::ServerLog::Error("open json file failed, path=", path);
        return document;
    }
    // The stream reads into this buffer and does not own it, so the buffer has to outlive the
    // parse.
    std::vector<char> buffer(kReadBufferSize);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    const bool tooDeep = ParseStreamLimited(document, stream);
    if (tooDeep) {
        Server::ServerLog::Error("JSON file nests deeper than ", MAX_JSON_DEPTH, " levels, path=", path);
    }
    // A text refused for its depth carries a parse error too, so it logs both messages.
    if (document.HasParseError()) {
        Server::ServerLog::Error("Parse failed when read file, error:",
                                 static_cast<int>(document.GetParseError()));
    }
    return document;
}

std::string GetString(const rapidjson::Value& value)
{
    if (!value.IsString()) {
        Server::ServerLog::Error("JSON is not a string when getting string without key. Returning empty string.");
        return {};
    }
    return value.GetString();
}

namespace {

// Gives a pointer into `object`, valid only until that object changes. FindMember takes the first
// match, so of two members with the same name the later one is never seen.
const rapidjson::Value* MemberOf(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member != object.MemberEnd() ? &member->value : nullptr;
}

}  // namespace

std::string GetStringByKey(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* member = MemberOf(object, key);
    // A missing member and one of another type both give "" without a log, unlike the keyless
    // GetString.
    return member != nullptr && member->IsString() ? std::string(member->GetString()) : std::string();
}

int64_t GetInt64ByKey(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* member = MemberOf(object, key);
    if (member == nullptr) {
        return 0;
    }
    // Accepts the full 64-bit range, where GetInt takes 32-bit integers only: 3000000000 is
    // returned here and gives 0 there. An integer above 2^63-1 that still fits 64 unsigned bits
    // matches no branch and gives 0 silently.
    if (member->IsInt64()) {
        return member->GetInt64();
    }
    if (member->IsDouble()) {
        const double value = member->GetDouble();
        // This is 2^63, which a double holds exactly. -2^63 fits an int64_t and 2^63 does not,
        // hence the closed lower and open upper bound. Converting a double outside the range is
        // undefined behaviour, and NaN fails both comparisons.
        constexpr double LIMIT = 9223372036854775808.0;
        if (value >= -LIMIT && value < LIMIT) {
            return static_cast<int64_t>(value);
        }
        Server::ServerLog::Error("Value out of range: ", std::to_string(value));
        return 0;
    }
    if (member->IsString()) {
        try {
            // stoll stops at the first character that is no digit, so the text "7.9" gives 7. Both
            // exceptions it can throw are caught, and control falls through to the final 0.
            return std::stoll(member->GetString());
        } catch (const std::invalid_argument& failure) {
            Server::ServerLog::Error("Invalid argument: ", failure.what());
        } catch (const std::out_of_range& failure) {
            Server::ServerLog::Error("Out of range: ", failure.what());
        }
    }
    return 0;
}

int64_t GetInt(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* member = MemberOf(object, key);
    if (member == nullptr) {
        return 0;
    }
    if (member->IsInt()) {
        return member->GetInt();
    }
    if (member->IsDouble()) {
        // 2^63 itself does not fit an int64_t, so the upper bound is open.
        constexpr double LIMIT = 9223372036854775808.0;
        const double value = member->GetDouble();
        if (value >= -LIMIT && value < LIMIT) {
            return static_cast<int64_t>(value);
        }
        // A stream keeps the log short: 1e300 appears as 1e+300, where std::to_string would write
        // out all 301 digits.
        std::ostringstream text;
        text << value;
        Server::ServerLog::Error("Value out of range: ", text.str());
        return 0;
    }
    if (member->IsString()) {
        try {
            return std::stoll(member->GetString(), nullptr, 10);
        } catch (const std::invalid_argument& failure) {
            Server::ServerLog::Error("Invalid argument: ", failure.what());
        } catch (const std::out_of_range& failure) {
            Server::ServerLog::Error("Out of range: ", failure.what());
        }
    }
    return 0;
}

int64_t GetInt(const rapidjson::Value& value)
{
    // No conversion is tried here: 7.9 and "7" both log and give 0, though the keyed overload
    // turns each into 7.
    if (value.IsInt()) {
        return value.GetInt();
    }
    Server::ServerLog::Error("JSON is not a int when getting int without key. Returning 0.");
    return 0;
}

float GetFloatByKey(const rapidjson::Value& object, const char* key)
{
    // Kept as a double so that the range tests compare before narrowing.
    constexpr double FLOAT_LIMIT = std::numeric_limits<float>::max();
    const rapidjson::Value* member = MemberOf(object, key);
    if (member == nullptr) {
        return 0.0F;
    }
    if (member->IsDouble()) {
        const double value = member->GetDouble();
        // A number too large for a float gives 0 without a log, while the same value as text is
        // logged below.
        return std::fabs(value) <= FLOAT_LIMIT ? static_cast<float>(value) : 0.0F;
    }
    if (!member->IsString()) {
        return 0.0F;
    }
    double value = 0;
    try {
        value = std::stod(member->GetString());
    } catch (const std::exception&) {
        return 0.0F;
    }
    // A text reading as NaN holds no number: it would slip past the range test below.
    if (std::isnan(value)) {
        return 0.0F;
    }
    // "1e39" fits a double but exceeds the largest float, about 3.4e38, so it lands here. So does
    // "inf", which stod accepts.
    if (std::fabs(value) > FLOAT_LIMIT) {
        Server::ServerLog::Error("Value out of range.");
        return 0.0F;
    }
    return static_cast<float>(value);
}

std::vector<std::string> GetStringArrayByKey(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* member = MemberOf(object, key);
    std::vector<std::string> texts;
    if (member == nullptr || !member->IsArray()) {
        return texts;
    }
    texts.reserve(member->Size());
    for (const auto& element : member->GetArray()) {
        // An element that is no string becomes "" instead of being skipped, so positions in the
        // result match those in the array.
        texts.push_back(GetString(element));
    }
    return texts;
}

void AddMember(rapidjson::Value& object, std::string_view name, const std::string& text,
               rapidjson::Document::AllocatorType& allocator)
{
    if (!CanAddMember(object, name)) {
        return;
    }
    rapidjson::Value nameValue = CopiedText(name, allocator);
    // The text is copied by its full length, NULs included, whereas the name, and the elements of
    // the list overload, end at their first NUL.
    rapidjson::Value textValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    // AddMember moves both values into the object and leaves the two locals null.
    object.AddMember(nameValue, textValue, allocator);
}

void AddMember(rapidjson::Value& object, std::string_view name, const std::vector<std::string>& texts,
               rapidjson::Document::AllocatorType& allocator)
{
    if (!CanAddMember(object, name)) {
        return;
    }
    rapidjson::Value list(rapidjson::kArrayType);
    // Room for all elements is taken at once, so PushBack never has to move the array.
    list.Reserve(static_cast<rapidjson::SizeType>(texts.size()), allocator);
    for (const auto& text : texts) {
        list.PushBack(CopiedText(text, allocator), allocator);
    }
    rapidjson::Value nameValue = CopiedText(name, allocator);
    object.AddMember(nameValue, list, allocator);
}

bool NestsWithin(const char* data, size_t size, unsigned limit)
{
    // Counts by the same rules as DepthLimitedStream. TryParse relies on that to drop the limited
    // stream, so a change to either count belongs in both.
    JsonStringTracker strings;
    unsigned depth = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (strings.Step(c)) {
            continue;
        }
        if (c == '[' || c == '{') {
            // Tested before counting: with limit 2, "[[" brings depth to 2 and a third bracket is
            // refused.
            if (depth >= limit) {
                return false;
            }
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

size_t NestingDepth(const rapidjson::Value& value)
{
    struct Pending {
        const rapidjson::Value* value;
        size_t depth;  // of the containers around it
    };
    size_t deepest = 0;
    // For {"a": [[], 2]} the object is queued with 0 and gives 1, the outer array with 1 and gives
    // 2, the inner one with 2 and gives 3. The 2 adds nothing. Visiting order does not affect the
    // maximum.
    std::vector<Pending> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied, not referenced: the pushes below may reallocate the vector.
        const Pending next = pending.back();
        pending.pop_back();
        if (next.value->IsArray()) {
            deepest = std::max(deepest, next.depth + 1);
            for (const auto& element : next.value->GetArray()) {
                pending.push_back({&element, next.depth + 1});
            }
        } else if (next.value->IsObject()) {
            deepest = std::max(deepest, next.depth + 1);
            for (const auto& member : next.value->GetObject()) {
                pending.push_back({&member.value, next.depth + 1});
            }
        }
    }
    return deepest;
}

void CopyValue(const rapidjson::Value& source, rapidjson::Value& target, rapidjson::Document::AllocatorType& allocator)
{
    // A container gets all its children before any child is filled: adding a child may move
    // the earlier ones, so their addresses are taken only once the container is complete.
    struct Pending {
        const rapidjson::Value* source;
        rapidjson::Value* target;
    };
    // The copy grows in a local, and `target` changes only at the end, so `target` may be `source`
    // itself or a value inside it.
    rapidjson::Value root = ShallowCopy(source, allocator);
    std::vector<Pending> pending{{&source, &root}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (next.source->IsArray()) {
            for (const auto& element : next.source->GetArray()) {
                next.target->PushBack(ShallowCopy(element, allocator), allocator);
            }
            for (rapidjson::SizeType i = 0; i < next.source->Size(); ++i) {
                pending.push_back({&(*next.source)[i], &(*next.target)[i]});
            }
        } else if (next.source->IsObject()) {
            for (const auto& member : next.source->GetObject()) {
                // Names are strings, so the shallow copy is already complete and only the values
                // are queued.
                next.target->AddMember(ShallowCopy(member.name, allocator), ShallowCopy(member.value, allocator),
                                       allocator);
            }
            // AddMember appends, so both objects hold their members in the same order and can be
            // walked in step. Looking copies up by name would find the first of two equal names
            // twice.
            auto copied = next.target->MemberBegin();
            for (auto member = next.source->MemberBegin(); member != next.source->MemberEnd(); ++member, ++copied) {
                pending.push_back({&member->value, &copied->value});
            }
        }
    }
    target = std::move(root);
}

bool WriteCompact(const rapidjson::Value& value, std::string& text)
{
    // One entry per open array or object: the container and the index of its next child.
    struct Open {
        const rapidjson::Value* container;
        rapidjson::SizeType next;
    };
    rapidjson::StringBuffer buffer;
    CompactWriter writer(buffer);
    if (!WriteOpening(value, writer)) {
        return false;
    }
    std::vector<Open> open;
    // A scalar is complete already; the loop is then skipped.
    if (value.IsArray() || value.IsObject()) {
        open.push_back({&value, 0});
    }
    while (!open.empty()) {
        // Refers to the value, not to the stack entry, so it stays valid when a push moves the
        // vector.
        const rapidjson::Value& container = *open.back().container;
        // The index advances before the child is pushed, so the parent resumes at its next child
        // once this one closes. For [1,"x"] the visits see 0, 1 and 2, and 2 writes the closing
        // bracket.
        const rapidjson::SizeType index = open.back().next++;
        const rapidjson::Value* child = nullptr;
        bool ok = true;
        if (container.IsArray()) {
            if (index == container.Size()) {
                ok = writer.EndArray(container.Size());
            } else {
                child = &container[index];
            }
        } else if (index == container.MemberCount()) {
            ok = writer.EndObject(container.MemberCount());
        } else {
            const auto member = container.MemberBegin() + index;
            ok = writer.Key(member->name.GetString(), member->name.GetStringLength());
            child = &member->value;
        }
        // No child means that the container's end was just written.
        if (child == nullptr) {
            open.pop_back();
        } else {
            ok = ok && WriteOpening(*child, writer);
            if (child->IsArray() || child->IsObject()) {
                open.push_back({child, 0});
            }
        }
        if (!ok) {
            return false;
        }
    }
    // Reached only after every write succeeded, which is what leaves `text` untouched on failure.
    text.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

std::string ToString(const rapidjson::Value& value)
{
    std::string text;
    // The result can be ignored because a failed write leaves `text` empty.
    WriteCompact(value, text);
    return text;
}

}  // namespace Vorn::JsonUtil
