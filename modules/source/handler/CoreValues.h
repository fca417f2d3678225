#pragma once
// The one value per column that a reduced (one-core) record holds, as the view records take it.

#include <vector>

namespace Vorn::Module::Source {

// The first value; the type's zero for an empty list.
template <typename T>
T First(const std::vector<T>& values)
{
    return values.empty() ? T{} : values.front();
}

// Each column's first value into `target`; an empty column gives no entry.
template <typename From, typename To>
void FirstValues(const From& columns, To& target)
{
    for (const auto& [name, values] : columns) {
        if (!values.empty()) {
            target[name] = values.front();
        }
    }
}

}  // namespace Vorn::Module::Source
