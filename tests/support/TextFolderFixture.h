#pragma once
// A small import folder of JSON traces whose ranks show how names, ids and files are chosen:
// two ranks named alike by their "profiler_info_3.json" (the second becomes "3_2"), ranks in
// two nested cluster folders, non-ASCII folder names, a rank whose device comes from a sibling
// "device_2" folder, and the two trace file names.
//
//   WriteMixedTextFolder(job);
//   const auto messages = backend.Import("mixed", job);
//   const std::string summary = ImportSummary(messages, backend, job);  // reply, files, cards

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"

namespace Vorn::Test {

void WriteMixedTextFolder(const std::filesystem::path& root);

// "<root>/rank<i>/trace_view.json" for i below `folders`: one process, one thread, five slices.
void WriteTraceFolders(const std::filesystem::path& root, size_t folders);

// What an import of `root` told the user, as text with `root` written "<job>": the
// "import/action" reply's body, the sorted card ids of the "parse/success" events, and the
// "files/getProjectExplorer" answer asked of `backend` afterwards.
std::string ImportSummary(const std::vector<NamedMessage>& messages, BackendSession& backend,
                          const std::filesystem::path& root);

}  // namespace Vorn::Test
