#pragma once
// The one value per column that a reduced (one-core) record holds, as the view records take it.

#include <cstddef>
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

// Each column's value of the core at `index` (the first value where the list is shorter) into
// `target`; an empty column gives no entry.
template <typename From, typename To>
void CoreValues(const From& columns, size_t index, To& target)
{
    for (const auto& [name, values] : columns) {
        if (!values.empty()) {
            target[name] = index < values.size() ? values[index] : values.front();
        }
    }
}

}  // namespace Vorn::Module::Source
