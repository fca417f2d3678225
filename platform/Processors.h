#pragma once
// How many processors this process may run on.

#include <cstddef>

namespace Vorn::Platform {

// The processors the scheduler lets this process run on (its affinity mask, which taskset or a
// container's cpuset narrows), at most those the system has online; 1 when neither can be told.
// Fan-outs sized by the machine's processor count would start more threads than can run.
size_t UsableProcessorCount();

}  // namespace Vorn::Platform
