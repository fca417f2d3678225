#pragma once
// A cluster analysis database holding the per-kernel MFU table "OperatorMFU", as the cluster
// analysis writes it for a profiler-database project. Rows (rowid: rank, op_name, start-end,
// duration; every other column filled unless said):
//   1: "3"  "xA_B%y"   300-400  100   mfu 0.5, actual 1.5, peak 2.5, flops 3.5
//   2: "0"  "Add"      200-250   50
//   3: "0"  "aXb%"     100-150   50   (matches "a_b%" only when "_" is a wildcard)
//   4: "1"  "a_bZ"    -500-600   -7   flops_op_name NULL (matches "a_b%" only when "%" is one)
//   5: NULL "Mul"      700-800  100
//   6: "0"  "Add"      200-240   40   (ties row 2 on rank and start)
//   7: "10" "Add"      200-250   50
// kernel_name is "k" followed by the rowid.

#include <string>

namespace Vorn::Test::ClusterMfuFixture {

// The table without `omittedColumn` (a stored column name; empty keeps all thirteen), with
// the rows above.
std::string OperatorMfuSql(const std::string& omittedColumn = "");

}  // namespace Vorn::Test::ClusterMfuFixture
