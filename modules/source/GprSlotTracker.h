#pragma once
// Register slots of the instruction view. Instructions are walked in address order; a register
// keeps one slot (a column of the view) for the whole of its lifetime, given by the survival
// time of its first instruction, and the slot is free again after its last instruction:
//
//   r1 survival 3 on instructions 1, 2, 3 -> slot 0, progress 0, 2, 1; instruction 4 may reuse 0
//   survival 1 -> progress 0 and the slot is freed at once; survival 0 or less keeps it to Clear

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vorn::Module::Source {

class GprSlotTracker {
public:
    static constexpr int32_t FIRST = 0;
    static constexpr int32_t LAST = 1;
    static constexpr int32_t BETWEEN = 2;

    // The register's slot: its own, else the lowest free one, else a new one at the end.
    int32_t AssignSlot(const std::string& name);
    // The survival time recorded on the register's first instruction, else `survival`.
    int32_t GetLength(const std::string& name, int32_t survival) const;
    // FIRST on the register's first instruction, BETWEEN while instructions remain, LAST on the
    // last one.
    int32_t Advance(const std::string& name, int32_t length);
    // Frees the register's slot once no instruction of its lifetime remains.
    void ReleaseIfEnded(const std::string& name);
    void Clear();

private:
    std::map<std::string, int32_t> remaining;
    std::map<std::string, int32_t> lengths;
    std::map<std::string, int32_t> slots;
    std::vector<int32_t> occupancy;  // per slot: 1 taken, 0 free
};

}  // namespace Vorn::Module::Source
