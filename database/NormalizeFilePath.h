#pragma once
// The canonical text of a file path wherever paths are map keys: absolute, "." and ".."
// components resolved lexically (links are not followed), "/" as the only separator, letter
// case and a trailing separator kept.
//   "run\\..\\x.db" (in /data)  ->  "/data/x.db"
//   "/data/a/../B.db"           ->  "/data/B.db"
//   ""                          ->  ""

#include <string>

namespace Vorn::Module {

std::string NormalizeFilePath(const std::string& path);

}  // namespace Vorn::Module
