#pragma once
// Room for a list of hundreds of MB, its pages mapped by parts side by side before the list is
// filled: one thread taking every page fault in turn costs more than the filling (about 0.6 ms
// per MB on a virtual machine).
//
//   ReserveTouched(rows, count);   // then rows.resize(...) or push_back without faults

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/WorkerThreads.h"
#include "platform/Memory.h"

namespace Vorn::Module {

// Below this many pages a list's room is not worth threads.
inline constexpr size_t MIN_TOUCHED_PAGES_PER_PART = 1024;

// Reserves room for `count` more items of `list` and maps its pages side by side.
template <typename T>
void ReserveTouched(std::vector<T>& list, size_t count)
{
    list.reserve(list.size() + count);
    char* room = reinterpret_cast<char*>(list.data() + list.size());
    const size_t bytes = (list.capacity() - list.size()) * sizeof(T);
    const size_t page = Vorn::Platform::PageSize();
    const size_t pages = (bytes + page - 1) / page;
    ForEachPart(
        pages,
        [&](size_t, size_t first, size_t last) {
            const size_t from = first * page;
            Vorn::Platform::TouchPages(room + from, std::min(bytes, last * page) - from);
        },
        MIN_TOUCHED_PAGES_PER_PART);
}

}  // namespace Vorn::Module
