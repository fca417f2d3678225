/*
 * Turns id vectors into the decimal lists that repositories place inside SQL IN clauses; an empty
 * vector gives an empty text.
 */
#include "modules/timeline/repository/RepositoryText.h"

namespace Vorn::Module::Timeline {

std::string JoinIds(const std::vector<uint64_t>& ids)
{
    std::string text;
    text.reserve(ids.size() * 8);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            text.append(", ");
        }
        text.append(std::to_string(ids[i]));
    }
    return text;
}

}  // namespace Vorn::Module::Timeline
