#include "modules/operator/handler/DetailSidesReadAhead.h"

#include <utility>
#include <vector>

#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

namespace Vorn::Module::Operator {

DetailSidesReadAhead& DetailSidesReadAhead::Instance()
{
    static DetailSidesReadAhead readAhead(ReadAhead::Scheduler::Shared(), &QueryOpDetailInfoHandler::PrepareSide);
    // A file read anew: what the reads would keep is stale.
    static const FileResetRegistration reset("detail sides read-ahead",
                                             [](const ReplacedFile&) { readAhead.StopAll(); });
    return readAhead;
}

DetailSidesReadAhead::DetailSidesReadAhead(std::shared_ptr<ReadAhead::Scheduler> scheduler, Read read)
    : read_(std::move(read)), reads_(std::move(scheduler))
{
}

void DetailSidesReadAhead::NoteRank(const std::string& rankId, const std::string& dbPath)
{
    NoteRank(RankResolver::Instance().ProjectOf(RankId(rankId), DbPath(dbPath)), rankId, dbPath);
}

void DetailSidesReadAhead::NoteRank(const ProjectName& project, const std::string& rankId, const std::string& dbPath)
{
    const Noted rank{project, rankId, dbPath};
    std::vector<Noted> read;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The file before is read once, with the first rank of the newest file; the newest's
        // later ranks (other devices of its file) alone after it. Imports may overlap: the
        // files, not the imports, tell the runs apart.
        const bool newFile = newest_ && newest_->file != rank.file;
        if (newFile) {
            before_ = newest_;
        }
        newest_ = rank;
        if (!before_ || before_->file == rank.file) {
            return;
        }
        read.push_back(rank);
        if (newFile) {
            read.push_back(*before_);
        }
    }
    for (const Noted& side : read) {
        Queue(side);
    }
}

void DetailSidesReadAhead::Queue(const Noted& rank)
{
    // Ahead of the reads queued before (other views' of the imports, seconds long at 10^6 rows):
    // the comparison is what follows a second run; a comparison queued later goes first still.
    reads_.QueueFirst(rank.file + '\n' + rank.rankId, [this, rank](const std::atomic<bool>& stopped) {
        if (!stopped.load() && read_(rank.project, rank.rankId, stopped)) {
            Server::ServerLog::Info("[Operator] Detail rows of rank ", rank.rankId,
                                    " kept ahead of a comparison with it.");
        }
    });
}

void DetailSidesReadAhead::StopAll()
{
    reads_.ForgetAll();
}

std::string DetailSidesReadAhead::NewestFile()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return newest_ ? newest_->file : std::string();
}

}  // namespace Vorn::Module::Operator
