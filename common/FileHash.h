#pragma once
// Fingerprints of imported files.

#include <string>

namespace Vorn::Module {

// SHA-256 of `prefix` followed by the whole content of the file at `path`, as 64
// lower-case hexadecimal digits; "" when the file cannot be opened or read to its end (a
// folder included). The prefix names the reader's version, so the same file fingerprints
// differently under another prefix. The file is read in 1 MiB blocks.
std::string ComputeFileSha256(const std::string& path, const std::string& prefix);

}  // namespace Vorn::Module
