#pragma once
// The final tasks of an import, queued on the single-thread parser pool under the import
// generation current when they are queued: they wait for the reply and for every parse, and
// give up without sending once a newer import or a reset has begun.

#include <cstdint>
#include <future>
#include <vector>

#include "modules/import/ProjectParserBase.h"

namespace Vorn::Module {

std::future<void> QueueAllParseSuccessEvent();
// The same for the import `generation`, for tasks queued by a background task of that import.
std::future<void> QueueAllParseSuccessEventOf(uint64_t generation);
// Records the clusters' files at once, on the caller's thread, then queues the rest.
std::future<void> QueueFinishClusterImport(const std::vector<ProjectParserBase::ParseFilePtr>& clusters);
// Stops the final tasks and the pools they run on, for the end of the process: the pools are
// statics made on first use, often after the statics their tasks read, which the exit would
// destroy first. Nothing queued later runs.
void ShutDownImportPools();

}  // namespace Vorn::Module
