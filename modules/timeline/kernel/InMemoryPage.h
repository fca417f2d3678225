#pragma once
// One page of rows held in memory, for the kernel and memcpy summaries that group or sort
// before they page. The offset is computed in 64 bits, so a page far past the end stays past
// the end instead of wrapping to the first.
//
//   rows 1..5, page 3 of 2 -> {5};  page 4 of 2 -> {};  page 0 -> {}

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Vorn::Module::Timeline {

template <typename Row>
std::vector<Row> PageInMemory(std::vector<Row>&& rows, uint32_t current, uint32_t pageSize)
{
    std::vector<Row> page;
    if (rows.empty() || current == 0) {
        return page;
    }
    const uint64_t offset = (static_cast<uint64_t>(current) - 1) * pageSize;
    if (offset >= rows.size()) {
        return page;
    }
    const uint64_t end = std::min<uint64_t>(rows.size(), offset + pageSize);
    page.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(offset)),
                std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    return page;
}

}  // namespace Vorn::Module::Timeline
