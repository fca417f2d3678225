// A handler that throws still leaves its request with exactly one answer: a failed response of
// its command that names the cause, and which the module's writers write.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "tests/support/RecordingSession.h"

namespace {

using Vorn::Module::BaseModule;
using Vorn::Module::ModuleRequestHandler;
using Vorn::Protocol::Request;
using Vorn::Protocol::Response;

// A response class of the module's own, as its commands answer.
class OwnResponse : public Response {
public:
    // The command must equal the one the handler and the writer use, or ToJson would not find the
    // writer for this response.
    OwnResponse() : Response("unit/throw") {}
};

// What is thrown and when: a standard exception, a value that is not one, or an exception after
// the answer has gone out.
enum class Fault { STANDARD, OTHER, AFTER_ANSWER };

class ThrowingHandler : public ModuleRequestHandler {
public:
    explicit ThrowingHandler(Fault fault) : fault(fault) { command = "unit/throw"; }
    bool HandleRequest(std::unique_ptr<Request>& request) override
    {
        // The successful answer is sent first, so whoever catches the exception must know that the
        // request has been answered and add nothing.
        if (fault == Fault::AFTER_ANSWER) {
            auto response = std::make_unique<OwnResponse>();
            SetBaseResponse(*request, *response);
            Vorn::SendResponse(std::move(response), true);
            throw std::runtime_error("late failure");
        }
        if (fault == Fault::OTHER) {
            // An int carries no text, so the answer can give no more than "unknown error" as its
            // cause.
            throw 7;
        }
        throw std::invalid_argument("unknown metaType \"x\"");
    }

private:
    Fault fault;
};

// Refuses any response that is not its own class, as the modules' writers do.
class OwnProtocol : public Vorn::Protocol::ProtocolUtil {
public:
    void RegisterResponseWriters() override
    {
        AddResponseWriter("unit/throw", [](const Response& response) -> std::optional<rapidjson::Document> {
            // The cast looks at the actual class, so a plain Response gives null even with the
            // right command. The empty result tells the converter that nothing was written, and a
            // failure then depends on the converter's own way of writing it.
            if (dynamic_cast<const OwnResponse*>(&response) == nullptr) {
                return std::nullopt;
            }
            rapidjson::Document document;
            // The common fields are enough, since the test reads back only requestId and result.
            SetResponseJsonBaseInfo(response, document);
            return document;
        });
    }
};

TEST(RequestHandlerFailure, EveryThrowingHandlerAnswersOnceWithItsCause)
{
    struct Case {
        Fault fault;
        bool result;
        std::string message;
    };
    // The text of a standard exception follows the fixed start with its quotes intact. In the last
    // row the answer sent before the throw stands: result true and no error message.
    const std::vector<Case> cases = {
        {Fault::STANDARD, false, "Failed to handle the request unit/throw: unknown metaType \"x\""},
        {Fault::OTHER, false, "Failed to handle the request unit/throw: unknown error"},
        {Fault::AFTER_ANSWER, true, ""},
    };
    OwnProtocol protocol;
    protocol.Register();
    for (const Case& c : cases) {
        // A new recording session for each case keeps the count of responses to that case. It has
        // to exist before the handler runs, because the answer is sent through it.
        Vorn::Test::SessionScope scope;
        ThrowingHandler handler(c.fault);
        auto request = std::make_unique<Request>("unit/throw");
        request->id = 41;
        request->moduleName = "unit";
        // The request is given away here, so its id and module name have to be set before.
        BaseModule::RunHandler(handler, std::move(request));

        auto& responses = scope.session->responses;
        // Fatal on purpose: front() below needs an element.
        ASSERT_EQ(responses.size(), 1u) << c.message;
        const Response& response = *responses.front();
        EXPECT_EQ(response.requestId, 41);
        EXPECT_EQ(response.command, "unit/throw");
        EXPECT_EQ(response.result, c.result);
        // A missing error reads as an empty message, so one comparison serves the failed and the
        // successful rows.
        EXPECT_EQ(response.error.has_value() ? response.error->message : "", c.message);
        std::string error;
        const auto written = protocol.ToJson(response, error);
        ASSERT_TRUE(written.has_value()) << error;
        EXPECT_EQ((*written)["requestId"].GetInt(), 41);
        EXPECT_EQ((*written)["result"].GetBool(), c.result);
    }
}

}  // namespace
