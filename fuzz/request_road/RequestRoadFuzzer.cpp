// The request road from one WebSocket text to a request record: the receive buffer, the
// parse, the base fields and the reader of the module's command. The same bytes (after the
// first) also travel as the "params" of one registered command, picked by the first byte, so
// every reader meets every shape of input; a request decoded from that envelope must carry
// its module and command, and a refused one must come back as its failed answer (its id,
// module and command come before "params", so it can always be answered). The readers that
// their modules do not file take the same envelope directly. The first byte's top bit runs
// the input as on a code page 936 system, where bodies are converted before they are parsed.
// A text that parses reads the same base members whether it is scanned as a stream (as a
// broken text is) or looked up in the document. Every refusal's frame is UTF-8 JSON.
//   input "\x03{\"path\":[1]}" -> the text itself, then
//   {"id":1,...,"moduleName":"global","command":<4th command>,...,"params":{"path":[1]}}

#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/JsonUtil.h"
#include "common/StringUtil.h"
#include "framework/ProtocolUtil.h"
#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "protocol/JsonStream.h"
#include "protocol/MemoryMessages.h"
#include "protocol/QlvMessages.h"
#include "protocol/RlMessages.h"
#include "server/ProtocolManager.h"
#include "server/RequestBuffer.h"
#include "server/RequestEnvelope.h"
#include "protocol/SharedNames.h"

using namespace Vorn;

namespace {

std::string Envelope(const std::string& moduleName, const std::string& command, const std::string& params)
{
    return R"({"id":1,"type":"request","moduleName":")" + moduleName + R"(","command":")" + command +
           R"(","projectName":"p","params":)" + params + "}";
}

struct UnfiledReader {
    const char* moduleName;
    const char* command;
    Protocol::RequestReader read;
};

const std::vector<UnfiledReader>& UnfiledReaders()
{
    using namespace Vorn::Protocol;
    static const std::vector<UnfiledReader> readers = {
        {MODULE_MEMORY, CMD_MEMORY_VIEW_STATIC_OP_MEMORY_LIST, RequestParserEntry<MemoryStaticOperatorListRequest>},
        {MODULE_QLV, CMD_QLV_GROUP, RequestParserEntry<QLVGroupRequest>},
        {MODULE_QLV, CMD_QLV_USAGE_VIEW, RequestParserEntry<QLVUsageViewParamsRequest>},
        {MODULE_QLV, CMD_QLV_TABLE_VIEW, RequestParserEntry<QLVTableRequest>},
        {MODULE_RL, CMD_RL_PIPELINE, RequestParserEntry<RLPipelineRequest>},
    };
    return readers;
}

void ReadUnfiled(uint8_t selector, const std::string& params)
{
    const auto& reader = UnfiledReaders()[selector % UnfiledReaders().size()];
    std::string error;
    const auto json = JsonUtil::TryParse(Envelope(reader.moduleName, reader.command, params), error);
    if (!json.has_value()) {
        return;
    }
    const auto request = reader.read(*json, error);
    if (request != nullptr && (request->command != reader.command || request->moduleName != reader.moduleName)) {
        Fuzz::Fail(std::string("an unfiled reader lost its module or command: ") + reader.command);
    }
}

// A refusal answers its request: failed, named as asked, with the module's code and a reason,
// and it writes itself as JSON that goes out as a UTF-8 text frame.
void CheckRefusal(const Protocol::ProtocolMessage& message, std::optional<int32_t> id, const std::string& moduleName,
                  const std::string& command)
{
    const auto* refusal = dynamic_cast<const Protocol::Response*>(&message);
    if (refusal == nullptr || refusal->result || !refusal->error.has_value()) {
        Fuzz::Fail("a refusal that is no failed response: " + command);
    }
    if ((id.has_value() && refusal->requestId != *id) || refusal->moduleName != moduleName ||
        refusal->command != command || command.empty()) {
        Fuzz::Fail("a refusal that does not name its request: " + command);
    }
    if (refusal->error->code != Protocol::REQUEST_PARAMS_ERROR_CODE || refusal->error->message.empty()) {
        Fuzz::Fail("a refusal without its code or reason: " + command);
    }
    const auto* written = dynamic_cast<const Protocol::StreamedResponse*>(refusal);
    std::string text;
    if (written == nullptr || !written->WriteText(text)) {
        Fuzz::Fail("a refusal that does not write itself: " + command);
    }
    const std::string frame = StringUtil::ToWireUtf8(text);
    if (!boost::beast::websocket::detail::check_utf8(frame.data(), frame.size())) {
        Fuzz::Fail("a refusal whose frame is no UTF-8: " + command);
    }
    // On a code page 936 system the whole text is read as 936, whose second bytes may take a
    // JSON escape's backslash: only the UTF-8 system's frame is sure to stay JSON.
    std::string error;
    if (Platform::GetACP() != Platform::CP_GBK_CODE_PAGE && !JsonUtil::TryParse(frame, error).has_value()) {
        Fuzz::Fail("a refusal whose frame is no JSON: " + command);
    }
}

// A text that parses reads the same envelope from its stream as from its document.
void CheckEnvelopeReadings(const std::string& text)
{
    std::string error;
    const auto document = JsonUtil::TryParse(text, error);
    if (!document.has_value()) {
        return;
    }
    std::string reason;
    const Server::RequestEnvelope scanned = Server::ScanEnvelope(text, reason);
    const Server::RequestEnvelope read = Server::ReadEnvelope(*document);
    if (scanned.id != read.id || scanned.otherId != read.otherId || scanned.moduleName != read.moduleName ||
        scanned.command != read.command) {
        Fuzz::Fail("the streamed and the parsed envelope differ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::pair<std::string, std::string>> commands =
        Server::ProtocolManager::Instance()->RequestCommands();
    if (size == 0 || commands.empty()) {
        return 0;
    }
    const std::string text = Fuzz::TextOf(data, size);
    Platform::SetACPOverride((data[0] & 0x80) != 0 ? Platform::CP_GBK_CODE_PAGE : 0);
    const auto& [moduleName, command] = commands[data[0] % commands.size()];

    Server::RequestBuffer buffer;
    buffer.Append(text);
    buffer.Append(Envelope(moduleName, command, text.substr(1)));
    if (const auto raw = buffer.PopMessage(); raw != nullptr && raw->type == Protocol::MESSAGE_RESPONSE) {
        CheckRefusal(*raw, std::nullopt, raw->moduleName, static_cast<const Protocol::Response&>(*raw).command);
    }
    const auto enveloped = buffer.PopMessage();
    if (enveloped == nullptr) {
        Fuzz::Fail("a request that names its id and command got neither request nor answer: " + command);
    } else if (enveloped->type == Protocol::MESSAGE_RESPONSE) {
        CheckRefusal(*enveloped, 1, moduleName, command);
    } else {
        const auto* request = dynamic_cast<const Protocol::Request*>(enveloped.get());
        if (request == nullptr || request->command != command || request->moduleName != moduleName) {
            Fuzz::Fail("a decoded request lost its module or command: " + command);
        }
    }
    if (buffer.Size() != 0) {
        Fuzz::Fail("records left in the buffer");
    }
    CheckEnvelopeReadings(text);
    ReadUnfiled(data[0], text.substr(1));
    Platform::SetACPOverride(0);
    return 0;
}
