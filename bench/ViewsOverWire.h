#pragma once
// Views timed over the WebSocket as a user meets them: the backend started (the release one,
// or the program "--backend=PATH" names, so that an old build and a new one can be run in
// turn by the same benchmark), a real "import/action", then one request after another, each
// timed from sending to its answer.
//
//   Bench::WireBackend backend(argc, argv);
//   const auto messages = backend.Import("job", folder);
//   const double ms = backend.TimedView("advisor", "advisor/affinity_api", params);  // throws if it failed
//   backend.PeakRssMiB();

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/ProcessMemory.h"
#include "tests/support/BackendSession.h"

namespace Bench {

// The value of "--<name>=<text>"; `fallback` when it is not given.
inline std::string ArgText(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0) {
            return arg.substr(prefix.size());
        }
    }
    return fallback;
}

class WireBackend {
public:
    WireBackend(int argc, char** argv)
        : program(ArgText(argc, argv, "backend", PENDRASK_SERVER)), session({}, program)
    {
        if (!session.IsReady()) {
            throw std::runtime_error("the backend " + program + " did not start: " + session.Server().ReadLog());
        }
        std::printf("backend %s\n", program.c_str());
    }

    // Every message of the import up to "allPagesSuccess" and, when `last` is set, up to that
    // event too; throws when it does not end.
    std::vector<Vorn::Test::NamedMessage> Import(const std::filesystem::path& folder, const std::string& last = "")
    {
        const auto start = std::chrono::steady_clock::now();
        auto messages = session.Import("job", folder);
        if (messages.empty()) {
            throw std::runtime_error("the import of " + folder.string() + " did not end");
        }
        if (!last.empty() && !HasMessage(messages, last)) {
            auto more = Vorn::Test::ReceiveMessagesUntil(session.Client(), last, 1, std::chrono::minutes(10));
            if (more.empty()) {
                throw std::runtime_error("the import sent no " + last);
            }
            messages.insert(messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        std::printf("  import of %s: %.1f s\n", folder.filename().c_str(), Seconds(start));
        return messages;
    }

    // Milliseconds from sending the request to its answer, which lands in `answer`; throws when
    // it failed or did not come.
    double TimedView(const std::string& module, const std::string& command, const std::string& params,
                     rapidjson::Document* answer = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        rapidjson::Document got = session.AskModule(module, command, params);
        const double ms = Seconds(start) * 1000.0;
        if (!got.IsObject() || !got.HasMember("result") || !got["result"].GetBool()) {
            throw std::runtime_error(command + " failed: " + (got.IsObject() ? Vorn::Test::BackendSession::Text(got)
                                                                             : std::string("no answer")));
        }
        if (answer != nullptr) {
            *answer = std::move(got);
        }
        return ms;
    }

    // Times the view and prints the step; its milliseconds.
    double Step(const std::string& name, const std::string& module, const std::string& command,
                const std::string& params, rapidjson::Document* answer = nullptr)
    {
        const double ms = TimedView(module, command, params, answer);
        std::printf("  %s: %.1f ms\n", name.c_str(), ms);
        return ms;
    }

    double PeakRssMiB() { return Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB; }
    Vorn::Test::BackendSession& Session() { return session; }

private:
    static double Seconds(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    static bool HasMessage(const std::vector<Vorn::Test::NamedMessage>& messages, const std::string& name)
    {
        for (const auto& message : messages) {
            if (message.name == name) {
                return true;
            }
        }
        return false;
    }

    std::string program;
    Vorn::Test::BackendSession session;
};

// The machine's load now, for the figures' record.
inline std::string LoadAverage()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[64] = {0};
    if (file != nullptr) {
        if (std::fgets(text, sizeof(text), file) == nullptr) {
            text[0] = 0;
        }
        std::fclose(file);
    }
    std::string load(text);
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

}  // namespace Bench
