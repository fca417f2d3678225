#pragma once
// One level of a folder for the front end's file dialog: its visible sub-folders and files,
// each sorted by name without regard to ASCII case. Nothing is written and nothing is
// refused; what cannot be listed shows as empty lists:
//   ""                     the machine's one root "/" as a folder; exist false
//   "data" or "/tmp/./x"   not an absolute, normal path; exist false
//   "/missing", "/a/file"  cannot be opened as a folder; exist true
//   more than the entry cap of visible names: a warning, exist true
// Names starting with "." are hidden. Child paths are the folder joined with the name.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "protocol/GlobalMessages.h"

namespace Vorn::Module::Global {

// Most visible entries a folder may have and still be listed.
inline constexpr size_t FOLDER_ENTRY_CAP = 100000;

// The cap ListFolderChildren uses by default. Visible for testing: the backend keeps
// FOLDER_ENTRY_CAP.
size_t FolderEntryCap();
void SetFolderEntryCap(size_t cap);

// Appends the entries of `path` to `folders` and `files`; may clear `exist`.
void ListFolderChildren(const std::string& path, std::vector<std::unique_ptr<Protocol::FolderInfo>>& folders,
                        std::vector<std::unique_ptr<Protocol::FileInfo>>& files, bool& exist,
                        size_t entryCap = FolderEntryCap());

// Name order of the listing: bytes compared as unsigned after A-Z become a-z; on a common
// prefix the shorter name first. "A" < "a1" < "b" < "B2".
bool LessIgnoreCase(const std::string& a, const std::string& b);

}  // namespace Vorn::Module::Global
