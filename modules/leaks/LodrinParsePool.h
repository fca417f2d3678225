#pragma once
// The leak-database import state: its one-thread parse pool and the reset of its state.

#include <memory>

#include "framework/ThreadPool.h"

namespace Vorn::Module::Lodrin {

// The one-thread pool of leak-database parsing, created on first use.
std::shared_ptr<ThreadPool> GetParseThreadPool();
// Forgets the leak database state of earlier imports.
void ResetLeakDatabase();
// Forgets the leak database state and drops the leak parses not yet started on `pool`,
// returning once its running one has ended.
void ResetParse(const std::shared_ptr<ThreadPool>& pool);

}  // namespace Vorn::Module::Lodrin
