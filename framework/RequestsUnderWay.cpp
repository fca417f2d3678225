#include "framework/RequestsUnderWay.h"

#include <atomic>

namespace Vorn::Module {

namespace {

std::atomic<size_t>& UnderWay()
{
    static std::atomic<size_t> count{0};
    return count;
}

}  // namespace

size_t RequestsUnderWay()
{
    return UnderWay().load(std::memory_order_relaxed);
}

RequestUnderWay::RequestUnderWay()
{
    UnderWay().fetch_add(1, std::memory_order_relaxed);
}

RequestUnderWay::~RequestUnderWay()
{
    UnderWay().fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace Vorn::Module
