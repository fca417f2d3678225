#pragma once
// The advisor's two joins of a text cluster's time and bandwidth rows, done in memory from
// plain scans: each table is read in slices of its ids, each slice on a read-only connection of
// its own, all at once, and the rows are matched by (iteration, rank, operator, group) in hash
// tables. The ordered join statements this replaces searched the bandwidth index once per time
// row and sorted every result row, which took seconds for a thousand ranks.
//
// Each gives what its statement gives (TextClusterDatabase::SDMA_OPERATORS_OF_RANKS_SQL and
// RETRANSMISSION_SQL): the same rows, values (the engine still computes every rounded column)
// and order, with the same tie order:
//   time rows id 1 ('0','a', start 5) and id 2 ('0','b', start 5), SDMA rows of 'a' id 1 and 3
//   -> rank "0": a (bandwidth row 1), a (row 3), b.
// They answer nullopt where the rows hold what the in-memory match does not model (a key that
// is no text, a time or size that is no number) or when the file changed while it was read;
// the caller then runs the statement.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modules/communication/ClusterQueryRecords.h"

namespace Vorn::Module {

// How many id slices each table is read in, and on how many connections at once.
struct JoinSlices {
    size_t timeRows = 6;
    size_t bandwidthRows = 4;
};

// Every rank's SDMA operators with a transit size above 0, by rank id, each rank's in the order
// of its start, then of its time row, then of its bandwidth row.
std::optional<std::map<std::string, std::vector<BandwidthContentionInfo>>> JoinSdmaOperatorsOfRanks(
    const std::string& databasePath, const JoinSlices& slices = {});

// Per (iteration, group rank set, operator) the shortest elapse time and the longest RDMA
// transit time of the operators outside "Total Op Info", sorted by those three texts.
std::optional<std::vector<RetransmissionInfo>> JoinRetransmission(const std::string& databasePath,
                                                                 const JoinSlices& slices = {});

}  // namespace Vorn::Module
