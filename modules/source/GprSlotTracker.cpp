/*
 * Hands out view columns to registers by name and counts down each register's lifetime. Three maps
 * share the name as key: Advance starts or lowers the remaining count, and ReleaseIfEnded reads
 * that count to drop the register's entries and free its column. For one instruction,
 * ReleaseIfEnded therefore belongs after AssignSlot and Advance.
 */
#include "modules/source/GprSlotTracker.h"

#include <algorithm>

namespace Vorn::Module::Source {

int32_t GprSlotTracker::AssignSlot(const std::string& name)
{
    const auto known = slots.find(name);
    if (known != slots.end()) {
        return known->second;
    }
    const auto free = std::find(occupancy.begin(), occupancy.end(), 0);
    int32_t slot = 0;
    if (free != occupancy.end()) {
        *free = 1;
        slot = static_cast<int32_t>(free - occupancy.begin());
    } else {
        occupancy.push_back(1);
        slot = static_cast<int32_t>(occupancy.size() - 1);
    }
    slots[name] = slot;
    return slot;
}

int32_t GprSlotTracker::GetLength(const std::string& name, int32_t survival) const
{
    const auto known = lengths.find(name);
    return known != lengths.end() ? known->second : survival;
}

// Length 3 takes the count through 2, 1, 0 and answers FIRST, BETWEEN, LAST; length 1 starts at 0.
// At 0 the register has to be released, as a further call would lower the count to -1 and answer
// BETWEEN.
int32_t GprSlotTracker::Advance(const std::string& name, int32_t length)
{
    const auto known = remaining.find(name);
    if (known != remaining.end()) {
        --known->second;
        return known->second != 0 ? BETWEEN : LAST;
    }
    // A survival time of 0 or less starts below zero and never reaches the end.
    remaining[name] = length - 1;
    lengths[name] = length;
    return FIRST;
}

void GprSlotTracker::ReleaseIfEnded(const std::string& name)
{
    const auto known = remaining.find(name);
    if (known == remaining.end() || known->second != 0) {
        return;
    }
    remaining.erase(known);
    lengths.erase(name);
    const auto slot = slots.find(name);
    if (slot != slots.end()) {
        if (slot->second >= 0 && static_cast<size_t>(slot->second) < occupancy.size()) {
            occupancy[static_cast<size_t>(slot->second)] = 0;
        }
        slots.erase(slot);
    }
}

void GprSlotTracker::Clear()
{
    remaining.clear();
    lengths.clear();
    slots.clear();
    occupancy.clear();
}

}  // namespace Vorn::Module::Source
