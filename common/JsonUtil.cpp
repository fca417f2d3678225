#include "common/JsonUtil.h"

#include <cstdio>
#include <memory>

#include <rapidjson/filereadstream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::JsonUtil {

namespace {

constexpr size_t kExcerptRadius = 10;
constexpr size_t kReadBufferSize = 65536;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Text up to its first NUL.
std::string_view UpToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

// False, with an error logged, when members cannot be added to `object`.
bool CanAddMember(const rapidjson::Value& object, std::string_view name)
{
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

}  // namespace

std::string MakeParseErrorText(const std::string& text, unsigned code, size_t offset)
{
    const size_t start = offset >= kExcerptRadius ? offset - kExcerptRadius : 0;
    std::string excerpt;
    if (start < text.size()) {
        excerpt = text.substr(start, offset + kExcerptRadius - start);
    }
    return "Error code:" + std::to_string(code) + ". str:" + excerpt;
}

size_t ByteOrderMarkLength(const std::string& text)
{
    static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
    size_t length = 0;
    while (length < sizeof(kMark) && length < text.size() &&
           static_cast<unsigned char>(text[length]) == kMark[length]) {
        ++length;
    }
    return length;
}

rapidjson::Document ReadJsonFile(const std::string& path)
{
    rapidjson::Document document;
    if (!FileUtil::CheckPathSecurity(path, FileUtil::MODE_READ).passed) {
        Server::ServerLog::Error("Invalid path, can't read json from file, path=", path);
        return document;
    }
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(FileUtil::ConvertToLongPathW(path).c_str(), "r"));
    if (!file) {
        Server::ServerLog::Error("open json file failed, path=", path);
        return document;
    }
    std::vector<char> buffer(kReadBufferSize);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    document.ParseStream<rapidjson::kParseDefaultFlags>(stream);
    if (document.HasParseError()) {
        Server::ServerLog::Error("Parse failed when read file, error:",
                                 static_cast<int>(document.GetParseError()));
    }
    return document;
}

std::vector<std::string> JsonToVector(const std::string& text)
{
    std::vector<std::string> result;
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError()) {
        Server::ServerLog::Error("Fail to parse json");
        return result;
    }
    if (!document.IsArray()) {
        Server::ServerLog::Error("Fail to convert json data to vector, invalid json type.");
        return result;
    }
    for (const auto& element : document.GetArray()) {
        if (element.IsString()) {
            result.emplace_back(element.GetString());
        } else {
            Server::ServerLog::Warn("Unsupported type when transfer json to vector.");
        }
    }
    return result;
}

std::unordered_map<std::string, std::string> JsonToStringMap(const std::string& text)
{
    std::unordered_map<std::string, std::string> result;
    if (text.empty()) {
        return result;
    }
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (document.HasParseError() || !document.IsObject()) {
        return result;
    }
    for (const auto& member : document.GetObject()) {
        if (!member.value.IsString()) {
            continue;
        }
        result[member.name.GetString()] = member.value.GetString();
    }
    return result;
}

std::string GetString(const rapidjson::Value& value)
{
    if (!value.IsString()) {
        Server::ServerLog::Error("JSON is not a string when getting string without key. Returning empty string.");
        return {};
    }
    return value.GetString();
}

void AddMember(rapidjson::Value& object, std::string_view name, const std::string& text,
               rapidjson::Document::AllocatorType& allocator)
{
    if (!CanAddMember(object, name)) {
        return;
    }
    rapidjson::Value nameValue = CopiedText(name, allocator);
    rapidjson::Value textValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    object.AddMember(nameValue, textValue, allocator);
}

void AddMember(rapidjson::Value& object, std::string_view name, const std::vector<std::string>& texts,
               rapidjson::Document::AllocatorType& allocator)
{
    if (!CanAddMember(object, name)) {
        return;
    }
    rapidjson::Value list(rapidjson::kArrayType);
    list.Reserve(static_cast<rapidjson::SizeType>(texts.size()), allocator);
    for (const auto& text : texts) {
        list.PushBack(CopiedText(text, allocator), allocator);
    }
    rapidjson::Value nameValue = CopiedText(name, allocator);
    object.AddMember(nameValue, list, allocator);
}

std::string ToString(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Vorn::JsonUtil
