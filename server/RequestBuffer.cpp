#include "server/RequestBuffer.h"

#include <exception>
#include <regex>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "platform/CodePage.h"
#include "server/ProtocolManager.h"

namespace Vorn::Server {

namespace {

const std::string& HeaderName()
{
    static const std::string name = "Content-Length:";
    return name;
}

const std::string& Separator()
{
    static const std::string separator = "\r\n\r\n";
    return separator;
}

const std::regex& ContentLengthPattern()
{
    static const std::regex pattern(R"(Content-Length:\s*(\d+))", std::regex::ECMAScript);
    return pattern;
}

}  // namespace

void RequestBuffer::Append(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (text.find(HeaderName()) != std::string::npos || text.find(Separator()) != std::string::npos) {
        return;
    }
    const std::string digits = std::to_string(text.size());
    const size_t framedSize = HeaderName().size() + digits.size() + Separator().size() + text.size();
    if (data.size() + framedSize > LIMIT) {
        ServerLog::Warn("Request is too long or too many, data length: ", text.size(), ", buffer size: ", data.size(),
                        ", complete data length: ", framedSize, ", buffer limit: ", LIMIT);
        return;
    }
    data.reserve(data.size() + framedSize);
    data.append(HeaderName()).append(digits).append(Separator()).append(text);
}

std::unique_ptr<Protocol::ProtocolMessage> RequestBuffer::PopMessage()
{
    std::lock_guard<std::mutex> lock(mutex);
    headerStart = data.find(HeaderName());
    if (headerStart == std::string::npos) {
        return nullptr;
    }
    if (headerStart != 0) {
        data.erase(0, headerStart);
        headerStart = 0;
    }
    const size_t separatorPos = data.find(Separator());
    if (separatorPos == std::string::npos) {
        return nullptr;
    }
    headerLength = separatorPos - headerStart;
    contentLength = ParseContentLength(headerStart, headerLength);
    bodyStart = separatorPos + Separator().size();
    if (contentLength == INVALID_LENGTH) {
        return nullptr;
    }
    if (data.size() < bodyStart || data.size() - bodyStart < contentLength) {
        return nullptr;
    }
    std::string body = data.substr(bodyStart, contentLength);
    if (Platform::GetACP() == Platform::CP_GBK_CODE_PAGE) {
        body = StringUtil::Utf8ToAnsi(body.c_str());
    }
    const size_t recordEnd = bodyStart + contentLength;

    lastError.clear();
    std::unique_ptr<Protocol::Request> request;
    try {
        request = ProtocolManager::Instance()->RequestFromJson(body, lastError);
    } catch (const std::exception& e) {
        // A converter that throws must not leave its record blocking every later one.
        lastError = std::string("Request conversion failed: ") + e.what();
        request = nullptr;
    }
    if (request != nullptr) {
        data.erase(0, recordEnd);
        return request;
    }
    ServerLog::Warn("Dispatch failed requests, detail: ", ProtocolManager::WithoutQuotedText(lastError), ", bodyLen: ",
                    contentLength, ", localBodyLength: ", body.size(), ", buffer size: ", data.size());
    data.erase(0, recordEnd);
    return nullptr;
}

size_t RequestBuffer::ParseContentLength(size_t headerStartPos, size_t headerLen) const
{
    try {
        const std::string header = data.substr(headerStartPos, headerLen);
        std::smatch match;
        if (!std::regex_search(header, match, ContentLengthPattern()) ||
            match.size() < static_cast<size_t>(EXPECTED_GROUP_COUNT)) {
            return INVALID_LENGTH;
        }
        const unsigned long long value = std::stoull(match[1].str(), nullptr, 10);
        if (value >= INVALID_LENGTH) {
            return INVALID_LENGTH;
        }
        return static_cast<size_t>(value);
    } catch (const std::exception&) {
        return INVALID_LENGTH;
    }
}

void RequestBuffer::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    data.clear();
}

size_t RequestBuffer::Size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return data.size();
}

}  // namespace Vorn::Server
