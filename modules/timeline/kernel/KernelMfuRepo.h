#pragma once
// The per-kernel MFU rows of a cluster analysis database ("OperatorMFU"): the rank choices,
// the number of rows that pass the request's filters and one page of them. Stateless; every
// identifier in the statements comes from the fixed column table, every request value is bound.
//
//   rankIds ["0", "3"], opName "a_b%"  ->  WHERE "rank_id" IN (?, ?) AND
//       LOWER("op_name") LIKE LOWER(?) ESCAPE '\'   binds "0", "3", "%a\_b\%%"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/Database.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

enum class KernelMfuValueKind : int32_t {
    TEXT = 0,
    INTEGER = 1,  // negative and NULL read as 0
    REAL = 2,
};

struct KernelMfuColumn {
    std::string_view requestName;
    std::string_view storedColumn;
    KernelMfuValueKind kind;
};

inline constexpr std::string_view KERNEL_MFU_TABLE = "OperatorMFU";

// The selected columns in record order.
inline constexpr std::array<KernelMfuColumn, 13> KernelMfuColumns = {{
    {"rankId", "rank_id", KernelMfuValueKind::TEXT},
    {"opName", "op_name", KernelMfuValueKind::TEXT},
    {"kernelName", "kernel_name", KernelMfuValueKind::TEXT},
    {"kernelStartNs", "kernel_start(ns)", KernelMfuValueKind::INTEGER},
    {"kernelEndNs", "kernel_end(ns)", KernelMfuValueKind::INTEGER},
    {"kernelDurationNs", "kernel_duration(ns)", KernelMfuValueKind::INTEGER},
    {"mfu", "mfu", KernelMfuValueKind::REAL},
    {"actualTflops", "actual_tflops", KernelMfuValueKind::REAL},
    {"chipPeakTflops", "chip_peak_tflops", KernelMfuValueKind::REAL},
    {"flops", "flops", KernelMfuValueKind::REAL},
    {"flopsOpName", "flops_op_name", KernelMfuValueKind::TEXT},
    {"inputShapes", "input_shapes", KernelMfuValueKind::TEXT},
    {"outputShapes", "output_shapes", KernelMfuValueKind::TEXT},
}};

struct KernelMfuFilter {
    std::string whereClause;  // conditions joined by " AND ", without WHERE
    std::vector<std::string> bindValues;
};

enum class KernelMfuResult : int32_t {
    READ = 0,
    TABLE_MISSING = 1,  // no table or one of its columns missing
    FAILED = 2,         // already logged
};

class KernelMfuRepo {
public:
    using Connection = std::shared_ptr<Database>;

    static KernelMfuResult QueryKernelMfu(const Connection& connection, const Protocol::KernelMfuListParams& params,
                                          std::vector<Protocol::KernelMfuItem>& data,
                                          std::vector<std::string>& rankOptions, uint64_t& count);
    // Appends one page; true when the rows were read to the end.
    static bool QueryKernelMfuPage(const Connection& connection, const Protocol::KernelMfuListParams& params,
                                   const KernelMfuFilter& filter, std::vector<Protocol::KernelMfuItem>& data);

    // Visible for testing: the statement pieces.
    static std::string QuoteIdentifier(std::string_view name);
    static std::string EscapeLikePattern(std::string_view text);
    static KernelMfuFilter BuildFilter(const Protocol::KernelMfuListParams& params);
    static std::string BuildOrderTerms(const Protocol::KernelMfuListParams& params);
    static std::string BuildCountSql(const KernelMfuFilter& filter);
    static std::string BuildPageSql(const Protocol::KernelMfuListParams& params, const KernelMfuFilter& filter);
};

}  // namespace Vorn::Module::Timeline
