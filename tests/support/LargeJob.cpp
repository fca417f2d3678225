/*
 * Writes the database of a single rank and drives the import of many such ranks over a backend
 * session. StartLargeImport sends the request, reads the cards from the reply and, if they are
 * held back, passes them to AskForCards; AwaitAllPages then collects what follows. These steps
 * read from one message stream, so their order matters.
 */
#include "tests/support/LargeJob.h"

#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace fs = std::filesystem;

namespace {

// Every event of a large import may come before its end.
constexpr size_t MESSAGE_LIMIT = 1000000;

// Joins one chosen field of the cards as JSON strings: ranks 0 and 1 give "0","1", and no cards
// give empty text. Values are not escaped.
std::string QuotedList(const std::vector<JobCard>& cards, std::string JobCard::*field)
{
    std::string list;
    for (const JobCard& card : cards) {
        list += (list.empty() ? "\"" : ",\"") + card.*field + "\"";
    }
    return list;
}

}  // namespace

void WriteProfilerDbRank(const fs::path& root, size_t rank)
{
    const std::string id = std::to_string(rank);
    const fs::path path = root / ("node" + id) / ("dravik_" + id + ".db");
    fs::create_directories(path.parent_path());
    ProfilerDbBuilder::SchemaOptions single;
    single.singleDevice = true;
    // Rank 3 becomes node3/dravik_3.db, mapped to device 0 on host-3 with uid3. The replaced rows
    // are what tell the ranks apart, as the sample rows are the same for each.
    ProfilerDbBuilder()
        .Schema(single)
        .SampleRows()
        .Sql("DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(rankId, deviceId) VALUES (" + id +
             ", 0); UPDATE HOST_INFO SET hostUid = 'uid" + id + "', hostName = 'host-" + id + "';")
        .Build(path);
}

std::vector<JobCard> StartLargeImport(BackendSession& backend, const std::string& name, const fs::path& path,
                                      const std::string& openProject, bool askForCards,
                                      std::chrono::milliseconds replyWait)
{
    const std::string params =
        R"({"projectName":")" + name + R"(","path":[")" + path.string() + R"("],"projectAction":1})";
    std::vector<JobCard> cards;
    if (!backend.Send(RequestJson(backend.NextRequestId(), "timeline", "import/action", params, openProject))) {
        return cards;
    }
    const auto messages = ReceiveMessagesUntil(backend.Client(), "import/action", 1, replyWait, MESSAGE_LIMIT);
    if (messages.empty()) {
        return cards;
    }
    // The awaited reply is the last message; events received before it are dropped here.
    const auto& reply = messages.back().json;
    if (!reply.IsObject() || !reply["result"].GetBool()) {
        return cards;
    }
    for (const auto& entry : reply["body"]["result"].GetArray()) {
        cards.push_back({entry["rankId"].GetString(), entry["dbPath"].GetString()});
    }
    // A failed send also empties the list, so callers need to check only for no cards.
    if (askForCards && reply["body"]["isPending"].GetBool() && !AskForCards(backend, cards)) {
        cards.clear();
    }
    return cards;
}

bool AskForCards(BackendSession& backend, const std::vector<JobCard>& cards)
{
    // The two lists are parallel: entry i of both belongs to the same card. The result tells only
    // that the request was sent.
    return backend.Send(RequestJson(backend.NextRequestId(), "timeline", "parse/cards",
                                    R"({"cards":[)" + QuotedList(cards, &JobCard::rankId) + R"(],"dbPaths":[)" +
                                        QuotedList(cards, &JobCard::dbPath) + "]}"));
}

std::vector<NamedMessage> AwaitAllPages(BackendSession& backend, std::chrono::milliseconds wait)
{
    return ReceiveMessagesUntil(backend.Client(), "allPagesSuccess", 1, wait, MESSAGE_LIMIT);
}

}  // namespace Vorn::Test
