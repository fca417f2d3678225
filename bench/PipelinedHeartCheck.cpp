// Pipelined heartChecks: the time per request must not grow with the backlog. Measured at
// 10^4 and 2*10^5 requests, twice:
//   receive buffer  every request appended first, then all taken and decoded in-process;
//   end to end      the real backend (release build) on a free port, one client sending every
//                   request before reading the answers.
// Each prints seconds and microseconds per request, and the ratio of the per-request times
// (2*10^5 over 10^4; goal under 2).

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "framework/Plugin.h"
#include "server/RequestBuffer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using namespace Vorn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSmall = 10000;
constexpr int kLarge = 200000;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to take and decode `count` records waiting in one buffer; -1 when one is lost.
double DrainBacklog(int count)
{
    Server::RequestBuffer buffer;
    for (int id = 1; id <= count; ++id) {
        buffer.Append(Test::HeartCheckJson(id));
    }
    const Clock::time_point start = Clock::now();
    for (int id = 1; id <= count; ++id) {
        const auto message = buffer.PopMessage();
        if (message == nullptr || message->id != id) {
            return -1;
        }
    }
    return SecondsSince(start);
}

// Seconds from the first request sent to the last answer read; -1 when an answer is missing.
double RoundTrip(int count)
{
    Test::ServerProcess server({}, 0, PENDRASK_SERVER);
    Test::WsTestClient client;
    if (!server.IsListening() || client.Connect(server.Port()) != 101) {
        return -1;
    }
    const Clock::time_point start = Clock::now();
    for (int id = 1; id <= count; ++id) {
        if (!client.SendText(Test::HeartCheckJson(id))) {
            return -1;
        }
    }
    std::set<int> answered;
    for (int i = 0; i < count; ++i) {
        const auto answer = Test::ParseJson(client.ReceiveText(std::chrono::minutes(5)));
        if (!answer.IsObject() || !answer.HasMember("requestId") || !answer["requestId"].IsInt()) {
            return -1;
        }
        answered.insert(answer["requestId"].GetInt());
    }
    const double seconds = SecondsSince(start);
    return answered.size() == static_cast<size_t>(count) ? seconds : -1;
}

// Prints both sizes and their per-request ratio; false when a run lost requests.
bool Report(const char* name, double (*measure)(int))
{
    const double small = measure(kSmall);
    const double large = measure(kLarge);
    if (small < 0 || large < 0) {
        std::printf("%-16s lost requests\n", name);
        return false;
    }
    const double smallPer = small / kSmall * 1e6;
    const double largePer = large / kLarge * 1e6;
    std::printf("%-16s 10^4: %8.3f s %9.2f us/request   2*10^5: %8.3f s %9.2f us/request   ratio %.2f (goal < 2)\n",
                name, small, smallPer, large, largePer, largePer / smallPer);
    return true;
}

}  // namespace

int main()
{
    Core::PluginsManager::Instance()->LoadPlugins();
    const bool buffered = Report("receive buffer", DrainBacklog);
    const bool ended = Report("end to end", RoundTrip);
    return buffered && ended ? 0 : 1;
}
