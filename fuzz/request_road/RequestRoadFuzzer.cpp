// The request road from one WebSocket text to a request record: the receive buffer, the
// parse, the base fields and the reader of the module's command. The same bytes (after the
// first) also travel as the "params" of one registered command, picked by the first byte, so
// every reader meets every shape of input; a request decoded from that envelope must carry
// its module and command. The first byte's top bit runs the input as on a code page 936
// system, where bodies are converted before they are parsed.
//   input "\x03{\"path\":[1]}" -> the text itself, then
//   {"id":1,...,"moduleName":"global","command":<4th command>,...,"params":{"path":[1]}}

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "server/ProtocolManager.h"
#include "server/RequestBuffer.h"

using namespace Vorn;

namespace {

std::string Envelope(const std::string& moduleName, const std::string& command, const std::string& params)
{
    return R"({"id":1,"type":"request","moduleName":")" + moduleName + R"(","command":")" + command +
           R"(","projectName":"p","params":)" + params + "}";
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
    buffer.PopMessage();  // a request, or logged and dropped
    const auto enveloped = buffer.PopMessage();
    if (enveloped != nullptr) {
        const auto* request = dynamic_cast<const Protocol::Request*>(enveloped.get());
        if (request == nullptr || request->command != command || request->moduleName != moduleName) {
            Fuzz::Fail("a decoded request lost its module or command: " + command);
        }
    }
    if (buffer.Size() != 0) {
        Fuzz::Fail("records left in the buffer");
    }
    Platform::SetACPOverride(0);
    return 0;
}
