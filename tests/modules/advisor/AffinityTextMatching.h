#pragma once
// The affinity-API advice matched and sorted on each call's own texts: the plain road the call
// table's matching by text id replaced, kept here as the oracle its answers are compared with.
//
//   calls "aten::rsqrt", "aten::mul" at positions {0} -> one row at call 0 per rule that
//   starts there; SortRowsByText(rows, "duration", "DESC") orders them, ties kept.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/advisor/AffinityApiAdvice.h"
#include "protocol/TimelineResponses.h"

namespace AffinityTextMatching {

using Vorn::Module::Advisor::AffinityApiMatch;
using Vorn::Module::Advisor::AffinityApiRule;

// Indices into AffinityApiRules() of the rules whose first element accepts `name`, in rule order.
inline std::vector<size_t> RulesStartingWith(const std::string& name)
{
    const auto& rules = Vorn::Module::Advisor::AffinityApiRules();
    std::vector<size_t> found;
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto& first = rules[i].FirstApiNames();
        if (std::find(first.begin(), first.end(), name) != first.end()) {
            found.push_back(i);
        }
    }
    return found;
}

// Whether `rule`'s run starts at `position` of `calls`, names compared as texts.
inline bool RuleMatchesAt(const AffinityApiRule& rule, const std::vector<Vorn::Protocol::FlowDetailItem>& calls,
                          size_t position)
{
    const auto& elements = rule.Elements();
    if (elements.empty() || position + elements.size() > calls.size()) {
        return false;
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        if (std::find(elements[i].begin(), elements[i].end(), calls[position + i].name) == elements[i].end()) {
            return false;
        }
    }
    return true;
}

// Appends one row per rule matching at each candidate position of one thread's calls (the
// trace query's items: timestamp is the start, duration holds the end), in position and rule
// order.
inline void MatchRulesByText(const std::vector<Vorn::Protocol::FlowDetailItem>& calls,
                             const std::vector<uint32_t>& positions, std::vector<AffinityApiMatch>& rows)
{
    const auto& rules = Vorn::Module::Advisor::AffinityApiRules();
    for (const uint32_t position : positions) {
        if (position >= calls.size()) {
            continue;
        }
        const Vorn::Protocol::FlowDetailItem& call = calls[position];
        for (const AffinityApiRule& rule : rules) {
            if (!RuleMatchesAt(rule, calls, position)) {
                continue;
            }
            AffinityApiMatch match;
            match.id = call.id;
            match.pid = call.pid;
            match.tid = call.tid;
            match.name = call.name;
            match.depth = std::max(call.depth, 0);
            match.start = call.timestamp;
            match.end = call.duration;
            match.originApi = rule.OriginApiText();
            match.replaceApi = rule.ReplaceApi();
            match.note = rule.Note();
            rows.push_back(std::move(match));
        }
    }
}

// `orderBy` "startTime", "pid", "tid" or "name" (anything else: the duration); ascending only
// for "ASC". Stable: equal rows keep their order. Texts compare byte by byte.
inline void SortRowsByText(std::vector<AffinityApiMatch>& rows, const std::string& orderBy, const std::string& order)
{
    const bool ascending = order == "ASC";
    const auto sortBy = [&](auto key) {
        std::stable_sort(rows.begin(), rows.end(), [&](const AffinityApiMatch& a, const AffinityApiMatch& b) {
            return ascending ? key(a) < key(b) : key(b) < key(a);
        });
    };
    if (orderBy == "startTime") {
        sortBy([](const AffinityApiMatch& row) { return row.start; });
    } else if (orderBy == "pid") {
        sortBy([](const AffinityApiMatch& row) -> const std::string& { return row.pid; });
    } else if (orderBy == "tid") {
        sortBy([](const AffinityApiMatch& row) -> const std::string& { return row.tid; });
    } else if (orderBy == "name") {
        sortBy([](const AffinityApiMatch& row) -> const std::string& { return row.name; });
    } else {
        sortBy([](const AffinityApiMatch& row) { return row.Duration(); });
    }
}

}  // namespace AffinityTextMatching
