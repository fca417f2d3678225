// Each case passes one id where another kind is asked and must not compile; the case
// RIGHT_TYPES makes the same calls with the types asked and must compile, so that a
// failure of the others is the type check and nothing else.

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

// Each build defines one case macro, and the result is whether this function compiles, so the ids
// need the right types but not real files behind them. With no macro, or one that is not in the
// chain, every branch is dropped and the function compiles; a misspelt case name therefore shows
// up as a mismatch that builds.
int main()
{
    using namespace Vorn::Module;
    // Declared ahead of the branches and shared by them, so that a mismatch case holds little
    // besides the expression that must be refused.
    auto& resolver = RankResolver::Instance();
    auto& manager = Timeline::DataBaseManager::Instance();
    const ProjectName project("cur");
#if defined(RIGHT_TYPES)
    // A mismatch case proves something only while its correct counterpart compiles here. Otherwise
    // a renamed function or a changed argument count would make it fail for another reason, so a
    // new case needs its counterpart in this branch.
    resolver.ForgetFile(DbPath("/runs/a/x.db"));
    resolver.RegisterBaseline(FileId("Baseline_host 0"), DbPath("/runs/a/x.db"));
    resolver.ForgetRanks({RankId("host 0")});
    manager.DeleteFileDatabases(DbPath("/runs/a/x.db"));
    manager.RegisterFileIdAlias(FileId("/runs/a/x.db"), DbPath("/runs/a/x.db"));
    manager.FindRankDeviceId(DbPath("/runs/a/x.db"), RankId("host 0"));
    Timeline::GetSummaryDatabase(DbPath("/runs/a/x.db"), false);
    // A rank is accepted together with its project, while a path stands alone; the mismatch cases
    // pass a rank without the project.
    Timeline::GetSummaryDatabase(project, RankId("host 0"), false);
    Timeline::GetMemoryDatabase(DbPath("/runs/a/x.db"));
    Timeline::GetMemoryDatabase(project, RankId("host 0"));
    Timeline::CreateMemoryDatabase(FileId("/runs/a/x.db"), DbPath("/runs/a/x.db"));
    Timeline::GetMemoryDatabase(FileId("/runs/a/x.db"));
    // The same name takes a rank, a file id or a path, so the argument's type alone picks the
    // overload.
    Timeline::GetTraceDatabase(RankId("host 0"));
    Timeline::GetTraceDatabase(FileId("Baseline_host 0"));
    Timeline::GetTraceDatabase(DbPath("/runs/a/x.db"));
    Timeline::GetTraceDatabaseByFileName("/runs/a", RankId("host 0"));
    Timeline::SliceQuery query;
    query.rankId = RankId("host 0");
    query.dbPath = DbPath("/runs/a/x.db");
    Timeline::GetSummaryDatabase(FileId("/runs/a/x.db"), false);
    Timeline::GetSummaryDatabaseByFileName("/runs/a", RankId("host 0"));
    Timeline::GetPlatformDatabase(FileId("host 0#platform"));
    Numa::GetNumaDatabase(RankId("host 0"), DbPath("/runs/a/x.db"));
    Memory::OpenRank(RankId("host 0"));
    Timeline::FindRequestDatabase(DbPath("/runs/a/x.db"), RankId("host 0"));
#elif defined(RANK_FOR_PATH)
    resolver.ForgetFile(RankId("host 0"));
#elif defined(RANK_FOR_FILE)
    resolver.RegisterBaseline(RankId("host 0"), DbPath("/runs/a/x.db"));
#elif defined(PATH_FOR_RANK)
    // The wrong id sits inside a braced list, so this checks the type of the list's elements.
    resolver.ForgetRanks({DbPath("/runs/a/x.db")});
#elif defined(TEXT_FOR_PATH)
    // Text must be wrapped in an id type by name; an implicit conversion from std::string would
    // let this compile.
    resolver.ForgetFile(std::string("/runs/a/x.db"));
#elif defined(RANK_FOR_MANAGER_PATH)
    manager.DeleteFileDatabases(RankId("host 0"));
#elif defined(RANK_FOR_MANAGER_FILE)
    manager.RegisterFileIdAlias(RankId("host 0"), DbPath("/runs/a/x.db"));
#elif defined(PATH_FOR_MANAGER_RANK)
    // The first argument is right, which leaves the second as the one to be refused.
    manager.FindRankDeviceId(DbPath("/runs/a/x.db"), DbPath("/runs/a/x.db"));
#elif defined(RANK_FOR_SUMMARY_PATH)
    Timeline::GetSummaryDatabase(RankId("host 0"), false);
#elif defined(RANK_FOR_MEMORY_PATH)
    Timeline::GetMemoryDatabase(RankId("host 0"));
#elif defined(PATH_FOR_MEMORY_RANK)
    Timeline::GetMemoryDatabase(project, DbPath("/runs/a/x.db"));
#elif defined(RANK_FOR_MEMORY_FILE)
    Timeline::CreateMemoryDatabase(RankId("host 0"), DbPath("/runs/a/x.db"));
#elif defined(TEXT_FOR_MEMORY_FILE)
    Timeline::GetMemoryDatabase(std::string("/runs/a/x.db"));
#elif defined(TEXT_FOR_TRACE_ID)
    Timeline::GetTraceDatabase(std::string("host 0"));
#elif defined(PATH_FOR_TRACE_RANK)
    Timeline::GetTraceDatabaseByFileName("/runs/a", DbPath("/runs/a/x.db"));
#elif defined(RANK_FOR_SLICE_PATH)
    Timeline::SliceQuery query;
    // Fields are checked by assignment, which a conversion between id types would let through just
    // as it would in a call.
    query.dbPath = RankId("host 0");
#elif defined(PATH_FOR_SLICE_RANK)
    Timeline::SliceQuery query;
    query.rankId = DbPath("/runs/a/x.db");
#elif defined(TEXT_FOR_SLICE_RANK)
    Timeline::SliceQuery query;
    query.rankId = std::string("host 0");
#elif defined(TEXT_FOR_SUMMARY_FILE)
    Timeline::GetSummaryDatabase(std::string("/runs/a/x.db"), false);
#elif defined(PATH_FOR_SUMMARY_RANK)
    Timeline::GetSummaryDatabaseByFileName("/runs/a", DbPath("/runs/a/x.db"));
#elif defined(RANK_FOR_PLATFORM_FILE)
    Timeline::GetPlatformDatabase(RankId("host 0"));
#elif defined(PATH_FOR_MEMORY_OPEN_RANK)
    Memory::OpenRank(DbPath("/runs/a/x.db"));
#elif defined(SWAPPED_REQUEST_FRAME_IDS)
    // Both types are ones the function takes, only in the other order, so this catches swapped
    // arguments.
    Timeline::FindRequestDatabase(RankId("host 0"), DbPath("/runs/a/x.db"));
#elif defined(SWAPPED_NUMA_IDS)
    // Here the rank comes first and the path second, the reverse of FindRequestDatabase, so the
    // order that is right there must fail here.
    Numa::GetNumaDatabase(DbPath("/runs/a/x.db"), RankId("host 0"));
#endif
    return 0;
}
