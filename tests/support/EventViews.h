#pragma once
// Views asked the moment an event comes, as a front end does that opens a page when it hears
// that the page's data is ready: the requests go out before the next message is read, and the
// answers are kept with the event that led to them.
//
//   const auto asked = AskViewsAtEvents(client, requestId, importText, {"allPagesSuccess"},
//       [](const NamedMessage& message) -> std::vector<ViewRequest> {
//           if (message.name != "parse/memoryCompleted") return {};
//           return {{"memory", "Memory/view/type", R"({"rankId":"0"})"}};
//       });
//   asked[0].answer["result"] ...

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

struct ViewRequest {
    std::string moduleName;
    std::string command;
    std::string params;  // the "params" object as JSON text
    std::string fileId;  // the base member "fileId", sent when not empty
};

// One view asked at an event, with its answer (a null document when none came).
struct AskedView {
    ViewRequest request;
    std::string eventText;  // the message that led to the request
    rapidjson::Document answer;
};

// The views to ask when `message` has just come; none for a message that asks nothing.
using ViewsOfMessage = std::function<std::vector<ViewRequest>(const NamedMessage& message)>;

// Sends `requestText`, then reads every message until each name of `lastNames` came and every
// view asked on the way is answered. Each message (the reply included) is offered to `views`,
// whose requests are sent at once, ids from ++requestId. The views in the order they were asked;
// empty when the messages stop coming (within `wait` of one another) first. Every message read
// goes to `messages` when it is given.
std::vector<AskedView> AskViewsAtEvents(WsTestClient& client, int& requestId, const std::string& requestText,
                                        const std::vector<std::string>& lastNames, const ViewsOfMessage& views,
                                        std::vector<NamedMessage>* messages = nullptr,
                                        std::chrono::milliseconds wait = std::chrono::milliseconds(60000));

}  // namespace Vorn::Test
