#pragma once
// Jobs of many ranks, imported as the front end does it: "import/action", then, when the reply
// says the ranks wait ("isPending"), "parse/cards" for every card of the reply.
//
//   for (size_t rank = 0; rank < 64; ++rank) WriteProfilerDbRank(job, rank);
//   const auto cards = StartLargeImport(backend, "job", job);
//   const auto messages = AwaitAllPages(backend);  // .. "allPagesSuccess"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

// Rank `rank` of a job: <root>/node<rank>/dravik_<rank>.db, the profiler builder's sample rows
// on one device of a host of its own.
void WriteProfilerDbRank(const std::filesystem::path& root, size_t rank);

struct JobCard {
    std::string rankId;
    std::string dbPath;
};

// Sends "import/action" of `path` as project `name` while `openProject` is open (empty: none)
// and asks for the held-back cards unless `askForCards` is false; the reply's cards, empty when
// the import is refused or its reply does not come within `replyWait` (a thousand ranks take
// longer than the default).
std::vector<JobCard> StartLargeImport(BackendSession& backend, const std::string& name,
                                      const std::filesystem::path& path, const std::string& openProject = "",
                                      bool askForCards = true,
                                      std::chrono::milliseconds replyWait = WsTestClient::DEFAULT_TIMEOUT);

// "parse/cards" for `cards`; its reply comes among the parse events that follow.
bool AskForCards(BackendSession& backend, const std::vector<JobCard>& cards);

// Every message up to "allPagesSuccess"; empty when it does not come within `wait`.
std::vector<NamedMessage> AwaitAllPages(BackendSession& backend,
                                        std::chrono::milliseconds wait = std::chrono::minutes(2));

}  // namespace Vorn::Test
