#pragma once
// Statement texts of the analysis queries: the profiler-database twins of the advice texts
// over imported traces (AI CPU, operator library, affinity), the fusion advice over an
// imported trace, and the communication operators of one group of a profiler database.
// Builders only write text; the caller prepares it and binds in the order given with each
// builder. A refused order column or order word gives the empty text (logged), which
// callers treat as a statement that failed to prepare.

#include <string>
#include <vector>

#include "modules/timeline/sql/AdviceSqlRecords.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

// A rule's match condition over the imported fusion data: "( op = 'a'  AND next1 = 'b' )".
std::string TextFusionRuleCondition(const SqlFusionRule& rule);

class AnalysisSqlBuilder {
public:
    AnalysisSqlBuilder() = delete;

    // Kernels of "kernel_detail" of one device (cores other than TRELL and COMMUNICATION), in
    // the ordering by track, then start, whose types and those of the following kernels match
    // a rule. Columns: deviceId, name, op_type, accelerator_core, startTime, duration, pid,
    // tid, id, depth, track_id, row_num, op, next1.., total_count, originOpList, fusedOp.
    // Binds: minimum timestamp; device id; [window start, end (absolute)]; page size; offset.
    // An empty rule list gives the empty text: callers answer no rows without a statement.
    static std::string BuildTextFusibleOperatorSql(const AdviceSqlParams& params,
                                                   const std::vector<SqlFusionRule>& rules);
    static std::string WrapTextFusionRules(std::string withText, const std::vector<SqlFusionRule>& rules);

    // AI CPU tasks whose type is listed, whose data types a rule flags, or that last at least
    // the bound duration (ns). Binds: minimum timestamp; device id; [window]; threshold.
    static std::string BuildDbAiCpuOperatorSql(const std::vector<std::string>& listedTypes,
                                               const AdviceSqlParams& params, const AiCpuRuleTable& rules);
    // One rule's condition over the string columns s1 (type), s3 (input), s4 (output).
    static std::string BuildDbAiCpuRuleCondition(const std::string& key, const AiCpuDataTypes& rule,
                                                 const std::vector<std::string>& namedTypes);
    // Tasks of "brqnn..." operators whose name occurs at least the bound number of times.
    // Binds: minimum timestamp; device id; [window]; threshold.
    static std::string BuildDbBrqnnOperatorSql(const AdviceSqlParams& params);
    // Framework calls (PYTORCH_API) whose name is in `nameListText`, a list of quoted names
    // the caller builds from a fixed table (StringUtil::JoinQuoted). Binds: minimum timestamp;
    // [window].
    static std::string BuildDbAffinityOptimizerSql(const std::string& nameListText, const AdviceSqlParams& params);
    // The framework calls of the affinity-API advice in thread, then start order; binds the
    // offset twice, then the window.
    static std::string BuildDbAffinityApiSql(const AdviceSqlParams& params);
    // Communication operators of one group on one device, in time order: id, name, startNs,
    // duration, endNs. Reads `name` (filter) and the window of the parameters. Binds: offset;
    // offset; device id; group name id; ["%" + name + "%"]; [window start, end (absolute)].
    static std::string BuildDbGroupCommunicationOpSql(const Protocol::SystemViewOverallParams& params);
};

}  // namespace Vorn::Module::Timeline
