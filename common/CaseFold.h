#pragma once
// Case folding of UTF-8 text for searches that ignore case: every letter that has a case,
// Latin, Greek, Cyrillic, Armenian and the rest, not only ASCII.
//
//   FoldCase("ПРЯМОЙ_Проход") == "прямой_проход"
//   FoldCase("ΒΉΜΑ") == FoldCase("βήμα")
//
// Each code point maps to one code point (so "ß" stays itself). Bytes that are not valid
// UTF-8 are kept as they are.

#include <string>
#include <string_view>

namespace Vorn {

std::string FoldCase(std::string_view text);

// Folds into `out` (replaced), reusing its room.
void FoldCaseInto(std::string_view text, std::string& out);

}  // namespace Vorn
