#pragma once
// Names the front end can ask for again. Text frames carry UTF-8 only, so a name that is not
// reaches the front end with U+FFFD for its bytes: what the front end sends back names no file,
// and names that differ only in those bytes look alike ("caf\xE9" and "caf\xE8" both show as
// "caf\uFFFD"). The ids of an import are path texts (the rank id of a trace without a rank file
// is its path, file ids and database paths are paths, the project explorer keeps paths), so an
// import refuses such names at once, before it records or parses anything, and says which to
// rename.

#include <optional>
#include <string>
#include <vector>

#include "protocol/ProjectExplorerInfo.h"

namespace Vorn::Module::WireNames {

// At most this many names are gathered for one refusal.
inline constexpr size_t MOST_NAMED = 3;

// The shortest leading part of `text`, cut before a "/", that does not come back from the front
// end as it was sent (StringUtil::SurvivesWire): "/d/caf\xE9" of "/d/caf\xE9/job/x.json".
// Nothing when the whole text does.
std::optional<std::string> LostPrefix(const std::string& text);

// Paths at or below `path` whose names do not come back, MOST_NAMED at most: the lost prefix of
// `path` itself, else the entries below it as the imports' searches meet them (hidden entries
// skipped, links to folders below `path` not followed, FileUtil::MAX_SEARCH_DEPTH levels, at most
// FileUtil::MAX_LISTED_ENTRIES entries looked at), a folder's entries in byte order and each
// folder's own name before what lies in it. Nothing below a lost name is looked at.
std::vector<std::string> FindLostNames(const std::string& path);

// The same over the texts of a project entry: its name and path, and the paths and ids of every
// record of its tree.
std::vector<std::string> FindLostNames(const Global::ProjectExplorerInfo& project);

// For a path that does not exist, taken by the front end from a listing: the entries of the
// last folder on it that exists whose shown name is the part that follows, when those names do
// not come back ("/d/caf\uFFFD/job" -> "/d/caf\xE8", "/d/caf\xE9"), MOST_NAMED at most. Empty
// for any other path.
std::vector<std::string> FindEntriesShownAs(const std::string& path);

// What the front end is told of an import of `importPath` refused for `lost`; bytes that are
// not UTF-8 are spelt "\xNN", so that two such names are told apart.
std::string RefusalText(const std::string& importPath, const std::vector<std::string>& lost);

}  // namespace Vorn::Module::WireNames
