#pragma once
// Background work of an import waits for the import's reply before it reports anything, and
// gives up when a newer import (or a reset) began meanwhile: the import generation it saw when
// it was queued is no longer the current one.

#include <cstdint>

namespace Vorn::Module {

// Blocks until the import response has been sent or a newer import has begun, logging once a
// minute while it waits. False when the import generation is no longer `generation`: a task
// that gives up then never holds up the reset of the newer import, which waits for it.
bool WaitImportRespondedOf(uint64_t generation);

}  // namespace Vorn::Module
