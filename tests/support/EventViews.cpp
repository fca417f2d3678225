#include "tests/support/EventViews.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

constexpr size_t MESSAGE_LIMIT = 20000;

}  // namespace

std::vector<AskedView> AskViewsAtEvents(WsTestClient& client, int& requestId, const std::string& requestText,
                                        const std::vector<std::string>& lastNames, const ViewsOfMessage& views,
                                        std::vector<NamedMessage>* messages, std::chrono::milliseconds wait)
{
    if (!client.SendText(requestText)) {
        return {};
    }
    std::vector<AskedView> asked;
    std::map<int, size_t> pending;  // request id -> index into asked
    std::set<std::string> missing(lastNames.begin(), lastNames.end());
    for (size_t read = 0; read < MESSAGE_LIMIT && !(missing.empty() && pending.empty()); ++read) {
        std::optional<NamedMessage> message = ReceiveNamedMessage(client, wait);
        if (!message.has_value()) {
            return {};
        }
        missing.erase(message->name);
        if (!message->isEvent && message->json.HasMember("requestId") && message->json["requestId"].IsInt()) {
            const auto found = pending.find(message->json["requestId"].GetInt());
            if (found != pending.end()) {
                asked[found->second].answer.CopyFrom(message->json, asked[found->second].answer.GetAllocator());
                pending.erase(found);
            }
        }
        for (ViewRequest& view : views(*message)) {
            const int id = ++requestId;
            const std::string text =
                view.fileId.empty() ? RequestJson(id, view.moduleName, view.command, view.params)
                                    : RequestJsonForFile(id, view.moduleName, view.command, view.params, view.fileId);
            if (!client.SendText(text)) {
                return {};
            }
            pending[id] = asked.size();
            asked.push_back({std::move(view), message->text, rapidjson::Document()});
        }
        if (messages != nullptr) {
            messages->push_back(std::move(*message));
        }
    }
    return missing.empty() && pending.empty() ? std::move(asked) : std::vector<AskedView>{};
}

}  // namespace Vorn::Test
