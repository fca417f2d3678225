#pragma once
// The rows of both sides of a detail comparison read ahead once a second file is in, before any
// baseline is set: whoever imports two runs compares them next, and the first compare page would
// otherwise read every kernel of both files after "global/setBaseline". The newest file's rank
// and the last rank of the file noted before it are read (either may become the baseline), into
// the kept sides the pairings share; only sides that can be kept (KeepsDetailPairRows) are read.
//
//   DetailSidesReadAhead::Instance().NoteRank(rankId, dbPath);   // the kernels are complete
//                                                                 // (the import's units ended)
//
// A file read anew stops the reads.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/RankIds.h"
#include "common/ReadAhead.h"

namespace Vorn::Module::Operator {

class DetailSidesReadAhead {
public:
    // Reads and keeps the side of the rank as `project` means it; true when it kept one.
    using Read = std::function<bool(const ProjectName& project, const std::string& rankId,
                                    const std::atomic<bool>& stopped)>;

    static DetailSidesReadAhead& Instance();
    DetailSidesReadAhead(std::shared_ptr<ReadAhead::Scheduler> scheduler, Read read);
    DetailSidesReadAhead(const DetailSidesReadAhead&) = delete;
    DetailSidesReadAhead& operator=(const DetailSidesReadAhead&) = delete;

    // The rank's operator data of the file `dbPath` is in.
    void NoteRank(const std::string& rankId, const std::string& dbPath);
    void NoteRank(const ProjectName& project, const std::string& rankId, const std::string& dbPath);
    // Stops every read (a queued one never starts, a running one is waited for).
    void StopAll();
    // The file of the rank noted last; empty before any. Visible for testing.
    std::string NewestFile();

private:
    struct Noted {
        ProjectName project;
        std::string rankId;
        std::string file;
    };
    void Queue(const Noted& rank);

    const Read read_;
    std::mutex mutex_;  // guards the noted ranks
    std::optional<Noted> newest_;
    std::optional<Noted> before_;  // the last rank of the file noted before the newest's
    // Last: it ends the reads, which look at the rest, before the rest goes.
    ReadAhead::KeyedReads<std::string> reads_;
};

}  // namespace Vorn::Module::Operator
