#pragma once
// What a derived database was built from, as a text stored beside its rows: each input file's
// path, size and last write time, one a line. An import that finds another text for the files
// as they are now builds the database again: the files were written since (a job profiled
// again), even when their size stayed the same.
//
//   SourceStamp("/r/kernel_details.csv")   -> "/r/kernel_details.csv\t2048\t1767225600123456789"
//   SourceStamp("/r/gone.csv")             -> "/r/gone.csv\t?\t?"
//   SourceStamps({"/r/a.csv", "/r/b.csv"}) -> the two stamps, each followed by "\n"

#include <string>
#include <vector>

namespace Vorn::Module {

std::string SourceStamp(const std::string& file);
// In the order given: callers pass their files in an order that does not depend on listing.
std::string SourceStamps(const std::vector<std::string>& files);

}  // namespace Vorn::Module
