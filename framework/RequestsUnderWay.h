#pragma once
// How many requests are being handled right now, for work that makes room for them: a read made
// ahead of the requests pauses while one runs that is not waiting for it.
//
//   const RequestUnderWay handling;   // around a handler's run (RunHandler does it)
//   if (RequestsUnderWay() > 0 && steady_clock::now() - LatestRequestStart() < window) { ... }

#include <chrono>
#include <cstddef>

namespace Vorn::Module {

// Handlers running now on any thread; immediate ones (heartCheck) are not counted.
size_t RequestsUnderWay();

// When the request begun last began (it may have ended since).
std::chrono::steady_clock::time_point LatestRequestStart();

// Counts one request as under way while it lives.
class RequestUnderWay {
public:
    RequestUnderWay();
    ~RequestUnderWay();
    RequestUnderWay(const RequestUnderWay&) = delete;
    RequestUnderWay& operator=(const RequestUnderWay&) = delete;
};

}  // namespace Vorn::Module
