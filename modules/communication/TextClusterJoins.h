#pragma once
// Two advisor reads of a text cluster done in memory from plain scans: every rank's SDMA
// operators and the retransmission groups. Each table is read once as a parted read
// (database/PartedRead.h), in slices of its row ids, each slice on a read-only connection of its
// own, all at once; the rows are matched by (iteration, rank, operator, group) in a hash table.
// The ordered join statements this stands for searched the bandwidth index once per time row and
// sorted every result row, which took seconds for a thousand ranks.
//
// The answer is what the statements give (TextClusterDatabase's ...ByStatement reads): the same
// rows, values (the engine still computes every rounded column) and order, ties included:
//   time rows id 1 ('0', 'a', start 5) and id 2 ('0', 'b', start 5), SDMA rows of 'a' id 1 and 3
//   -> rank "0": a (bandwidth row 1), a (bandwidth row 3), b.
// No answer where the rows hold what the match does not model (a key that is no text, a time
// that is no number) or when the file changed while it was read: the caller then runs the
// statements.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modules/communication/ClusterQueryRecords.h"

namespace Vorn::Module {

// How many row-id slices each table is read in at most (fewer where it holds fewer row ids), and
// so on how many connections at once.
struct JoinSlices {
    size_t timeRows = 6;
    size_t bandwidthRows = 6;
};

// Every rank's SDMA operators with a transit size above 0, each rank's in the order of its start,
// then of its time row, then of its bandwidth row; and per (iteration, group rank set, operator)
// the shortest elapse time and the longest RDMA transit time of the operators outside "Total Op
// Info", sorted by those three texts. One scan of each table serves both.
std::optional<ClusterAdvisorRows> JoinAdvisorRows(const std::string& databasePath, const JoinSlices& slices = {});

}  // namespace Vorn::Module
