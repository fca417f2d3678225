#pragma once
// The real backend with one connected client, for end-to-end tests of what users meet: import
// a path as the front end does, then ask commands and read their answers.
//
//   BackendSession backend;
//   const auto import = backend.Import("job", folder);        // reply .. "allPagesSuccess"
//   const auto cards = BackendSession::Cards(import);         // card ids of "parse/success"
//   const auto lane = backend.Ask("unit/threadTraces", params);

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

class BackendSession {
public:
    // Imports under a loaded machine may take long between two messages.
    static constexpr std::chrono::milliseconds IMPORT_WAIT{60000};

    // The backend `program` started with `extraArgs` (such as "--notStrict"); benchmarks start
    // the backend users run (PENDRASK_SERVER).
    explicit BackendSession(std::vector<std::string> extraArgs = {}, std::string program = PENDRASK_TEST_SERVER);
    // The same in `workFolder`, which the caller keeps: a later backend there finds the system
    // database and the cache folder this one left.
    BackendSession(const std::filesystem::path& workFolder, std::vector<std::string> extraArgs);
    BackendSession(const BackendSession&) = delete;
    BackendSession& operator=(const BackendSession&) = delete;

    // The backend listens and the client is connected.
    bool IsReady() const { return ready; }
    ServerProcess& Server() { return server; }
    // The connected client, for tests that send texts or await events of their own.
    WsTestClient& Client() { return client; }

    // "import/action" of `path` as a new project; every message up to and including
    // "allPagesSuccess", the reply first. Empty when the import does not end in time.
    std::vector<NamedMessage> Import(const std::string& projectName, const std::filesystem::path& path);
    // The same for a cluster folder, up to "parse/clusterStep2Completed" as well: the cluster's
    // communication rows are written after its ranks are parsed, so views asked before that
    // event may read a cluster database that is still being filled. Empty when either does not
    // come in time.
    std::vector<NamedMessage> ImportCluster(const std::string& projectName, const std::filesystem::path& path);
    // The card ids of the "parse/success" events among `messages`, sorted.
    static std::vector<std::string> Cards(const std::vector<NamedMessage>& messages);

    // The response to the timeline command, asked for the file `fileId` when that is not empty;
    // a null document when none comes in time.
    rapidjson::Document Ask(const std::string& command, const std::string& params, const std::string& fileId = "");
    // The same for a command of any module.
    rapidjson::Document AskModule(const std::string& moduleName, const std::string& command, const std::string& params,
                                  const std::string& fileId = "");
    // Sends `text` as it stands; false when the connection is gone.
    bool Send(const std::string& text);
    // Sends `text` as it stands; the next message named `name` (others are skipped, their names
    // go to `seen`), or a null document when none comes in time.
    rapidjson::Document SendAndAwait(const std::string& text, const std::string& name,
                                     std::vector<std::string>* seen = nullptr);
    // True when "heartCheck" is answered: the backend still serves.
    bool HeartCheck();
    // A fresh request id, for texts built by the test.
    int NextRequestId() { return ++requestId; }
    // Sends one request of the module and returns every message up to and including the
    // message named `last` (the reply itself when `last` is the command), asked from the open
    // project `projectName`; empty when it does not come in time.
    std::vector<NamedMessage> SendUntil(const std::string& moduleName, const std::string& command,
                                        const std::string& params, const std::string& last,
                                        const std::string& projectName = "");
    // The lines this run logged at error level.
    std::vector<std::string> ErrorLines();

    // An answer as JSON text, for failure messages.
    static std::string Text(const rapidjson::Value& answer);

private:
    ServerProcess server;
    WsTestClient client;
    bool ready = false;
    int requestId = 0;
};

}  // namespace Vorn::Test
