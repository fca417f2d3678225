#pragma once
// A trace database double for the advice computations: it answers the affinity-API query
// with the calls a test gives (per thread, already outermost and in start order) and the
// fusion query with a canned page, or fails either on request. Registered with the database
// manager for the scope of the object.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/ParseStatusManager.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace AdvisorTest {

struct TraceAnswers {
    std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> calls;
    bool fail = false;
    Vorn::Protocol::FusibleOperatorResult fusion;
    std::vector<Vorn::Protocol::AdvisorOpItem> ops;        // the AI CPU, library and dispatch rows
    std::vector<Vorn::Protocol::TraceSliceItem> steps;     // the optimizer rows
    // What the last query was asked.
    Vorn::Module::Advisor::AdvisorQueryParams asked;
    std::set<std::string> askedNames;
    size_t affinityQueries = 0;  // affinity-API queries run
    size_t askedRules = 0;
    std::string askedNameList;
    uint64_t askedThreshold = 0;
};

class AdvisorTraceDouble : public Vorn::Module::Timeline::VirtualTraceDatabase {
public:
    explicit AdvisorTraceDouble(std::shared_ptr<TraceAnswers> shared)
        : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), answers(std::move(shared))
    {
    }
    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        SetDbPath(path);
        return true;
    }
    bool QueryAffinityApi(const Vorn::Module::Advisor::AdvisorQueryParams& params, const std::set<std::string>& names,
                          uint64_t /* minTimestamp */,
                          std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>>& calls,
                          std::map<uint64_t, std::vector<uint32_t>>& positions) override
    {
        answers->asked = params;
        answers->askedNames = names;
        ++answers->affinityQueries;
        if (answers->fail) {
            return false;
        }
        for (const auto& [group, groupCalls] : answers->calls) {
            calls[group] = groupCalls;
            for (uint32_t i = 0; i < groupCalls.size(); ++i) {
                if (names.count(groupCalls[i].name) > 0) {
                    positions[group].push_back(i);
                }
            }
        }
        return true;
    }
    bool QueryFusibleOperators(const Vorn::Module::Advisor::AdvisorQueryParams& params,
                               const std::vector<Vorn::Module::Advisor::FusionRule>& rules,
                               Vorn::Protocol::FusibleOperatorResult& result, uint64_t /* minTimestamp */) override
    {
        answers->asked = params;
        answers->askedRules = rules.size();
        if (answers->fail) {
            return false;
        }
        // One page of the canned matches, counted over all pages, as the trace query pages them.
        const auto& all = answers->fusion.data;
        result.count = answers->fusion.count;
        const uint64_t size = params.pageSize;
        if (params.currentPage >= 1 && size >= 1 && params.currentPage - 1 <= (all.size() + size - 1) / size) {
            const uint64_t first = std::min<uint64_t>((params.currentPage - 1) * size, all.size());
            result.data.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                               all.begin() + static_cast<std::ptrdiff_t>(first + std::min(size, all.size() - first)));
        }
        return true;
    }

    bool QueryAICpuOpCanBeOptimized(const Vorn::Module::Advisor::AdvisorQueryParams& params,
                                    const std::vector<std::string>& /* opTypes */,
                                    const std::map<std::string, Vorn::Module::Advisor::AICpuTypeRule>& /* rules */,
                                    std::vector<Vorn::Protocol::AdvisorOpItem>& items,
                                    uint64_t /* minTimestamp */) override
    {
        return AnswerOps(params, items);
    }
    bool QueryBrqnnOpExceedThreshold(const Vorn::Module::Advisor::AdvisorQueryParams& params, uint64_t threshold,
                                     std::vector<Vorn::Protocol::AdvisorOpItem>& items,
                                     uint64_t /* minTimestamp */) override
    {
        answers->askedThreshold = threshold;
        return AnswerOps(params, items);
    }
    bool QueryOperatorDispatchData(const Vorn::Module::Advisor::AdvisorQueryParams& params,
                                   std::vector<Vorn::Protocol::AdvisorOpItem>& items, uint64_t /* minTimestamp */,
                                   uint64_t threshold) override
    {
        answers->askedThreshold = threshold;
        return AnswerOps(params, items);
    }
    bool QueryAffinityOptimizer(const Vorn::Module::Advisor::AdvisorQueryParams& params, const std::string& names,
                                std::vector<Vorn::Protocol::TraceSliceItem>& items,
                                uint64_t /* minTimestamp */) override
    {
        answers->asked = params;
        answers->askedNameList = names;
        if (answers->fail) {
            return false;
        }
        items = answers->steps;
        return true;
    }

private:
    bool AnswerOps(const Vorn::Module::Advisor::AdvisorQueryParams& params,
                   std::vector<Vorn::Protocol::AdvisorOpItem>& items)
    {
        answers->asked = params;
        if (answers->fail) {
            return false;
        }
        items = answers->ops;
        return true;
    }

    std::shared_ptr<TraceAnswers> answers;
};

// A call of thread `tid`: start and end in ns.
inline Vorn::Protocol::FlowDetailItem Call(const std::string& name, uint64_t start, uint64_t end,
                                           const std::string& tid = "7", const std::string& pid = "7", int depth = 0)
{
    Vorn::Protocol::FlowDetailItem call;
    call.id = name + "@" + std::to_string(start);
    call.name = name;
    call.timestamp = start;
    call.duration = end;  // the trace query keeps the end here
    call.tid = tid;
    call.pid = pid;
    call.depth = depth;
    return call;
}

// The double registered under `rankId`, answering from `answers`.
class RegisteredTrace {
public:
    RegisteredTrace(const std::string& rankId, std::shared_ptr<TraceAnswers> shared)
        : answers(std::move(shared)),
          registration(rankId, "/double/" + rankId + ".db",
                       [copy = answers] { return std::make_unique<AdvisorTraceDouble>(copy); })
    {
        Reimported();
    }
    TraceAnswers& Answers() { return *answers; }
    // What an import does for the kept advice: rows of the double's earlier answers are never
    // served again.
    static void Reimported() { Vorn::Module::ParseStatusManager::Instance().AdvanceImportGeneration(); }

private:
    std::shared_ptr<TraceAnswers> answers;
    Vorn::Test::ScopedTraceDatabase registration;
};

}  // namespace AdvisorTest
