#pragma once
// The base of the five leak handlers, and what they share: the one leak database of the
// imported dump, and the failed answer.
//
// Every handler answers exactly once, on the request lane (isAsync false), with code 9999.

#include <memory>
#include <string>

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::FullDb {
class LodrinDatabase;
}

namespace Vorn::Module::Lodrin {

class LodrinRequestHandler : public ModuleRequestHandler {
public:
    static constexpr int RESPONSE_CODE = 9999;
    static constexpr const char* QUERY_FAILED =
        "An unknown exception occurred while querying data. Please check whether your data contains anomalies or "
        "review the logs for more information.";

    LodrinRequestHandler()
    {
        moduleName = MODULE_LEAKS;
        isAsync = false;
    }

protected:
    // The leak database of the imported dump; null while none is open (before any import,
    // before the parse opened it, after a reset).
    static std::shared_ptr<FullDb::LodrinDatabase> OpenLeakDatabase();
    // Sends `response` failed with `message`; false.
    static bool Fail(std::unique_ptr<Protocol::Response> response, const std::string& message);
    // Sends `response` as a success; true.
    static bool Succeed(std::unique_ptr<Protocol::Response> response);

    // The start of a handler whose parameters check themselves: the base fields copied, the
    // check run, the database found. On a failure the response is sent failed (with
    // `noDatabase` when there is no database, `logNoDatabase` logged first unless empty) and
    // the result is null.
    template <typename Params, typename Response>
    static std::shared_ptr<FullDb::LodrinDatabase> StartChecked(const Protocol::Request& request,
                                                                const Params& params,
                                                                std::unique_ptr<Response>& response,
                                                                const std::string& noDatabase,
                                                                const std::string& logNoDatabase = "")
    {
        SetBaseResponse(request, *response);
        std::string error;
        if (!params.CheckParams(error)) {
            Fail(std::move(response), error);
            return nullptr;
        }
        auto database = OpenLeakDatabase();
        if (!database) {
            LogError(logNoDatabase);
            Fail(std::move(response), noDatabase);
        }
        return database;
    }

private:
    static void LogError(const std::string& text);
};

}  // namespace Vorn::Module::Lodrin
