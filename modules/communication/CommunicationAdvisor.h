#pragma once
// "communication/advisor": four analyzers over an imported cluster, each giving a named table of
// findings stored column by column; an analyzer that cannot read its input gives no table.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/communication/ByteAlignmentInfo.h"
#include "modules/communication/ClusterQueryRecords.h"
#include "modules/communication/CommunicationRequestHandler.h"
#include "modules/operator/VirtualSummaryDataBase.h"
#include "protocol/CommunicationMessages.h"

namespace Vorn::Module {
class VirtualClusterDatabase;
}

namespace Vorn::Module::Communication {

class CommunicationAdvisorHandler : public CommunicationRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

// The cluster rows two analyzers read (every rank's SDMA operators, the retransmission groups),
// read once for both where the storage can: the first to ask reads them, the other waits for
// that read, and each takes its own part.
class SharedAdvisorRows {
public:
    // False when the storage has no such read or it failed: the analyzer then reads its own.
    bool TakeSdmaOperators(VirtualClusterDatabase& cluster,
                           std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank);
    bool TakeRetransmission(VirtualClusterDatabase& cluster, std::vector<RetransmissionInfo>& rows);

private:
    // Reads at the first call; the lock is held.
    bool ReadOnce(VirtualClusterDatabase& cluster);

    std::mutex mutex;
    bool tried = false;
    bool read = false;
    ClusterAdvisorRows rows;
};

class CommunicationBaseAnalyzer {
public:
    virtual ~CommunicationBaseAnalyzer() = default;
    // Reads the analyzer's input; false: the analyzer gives no table.
    virtual bool QueryData(const std::string& clusterPath) = 0;
    virtual void Analyze() = 0;
    virtual void GetResultTable(Protocol::CommunicationAdvisorItem& item) = 0;

    // QueryData, then Analyze and GetResultTable when it read; what QueryData gave.
    bool Run(Protocol::CommunicationAdvisorItem& item, const std::string& clusterPath);
    // The rows this analyzer may share with the others of one advice; none: it reads its own.
    void ShareRows(std::shared_ptr<SharedAdvisorRows> rows) { sharedRows = std::move(rows); }

protected:
    std::shared_ptr<SharedAdvisorRows> sharedRows;
};

// A number of the tables as "%f" writes it ("0.500000"), whatever its size.
std::string Fixed(double value);

// Ordered by name: the answer's order (the analyzers run side by side).
using AnalyzerRegistry = std::map<std::string, std::unique_ptr<CommunicationBaseAnalyzer>>;

void CreateAnalyzer(AnalyzerRegistry& registry);

// Reads the listed ranks' own databases on a few threads: each rank's is a file of its own, and
// a thousand of them read one after another take seconds. `read` runs once per listing, a rank's
// listings in list order on one thread, and tells whether the rank had its database; the
// answers come back in list order. `read` must touch only what belongs to its rank.
std::vector<bool> ReadRanksInParallel(const std::vector<std::string>& ranks,
                                      const std::function<bool(const std::string&)>& read);
void RunAnalyzers(AnalyzerRegistry& registry, std::vector<Protocol::CommunicationAdvisorItem>& items,
                  const std::string& clusterPath);

class PacketAnalyzer : public CommunicationBaseAnalyzer {
public:
    bool QueryData(const std::string& clusterPath) override;
    void Analyze() override;
    void GetResultTable(Protocol::CommunicationAdvisorItem& item) override;

private:
    struct Transport {
        double smallSizeStandard = 0;  // MB; strictly below is small
        double proportionStandard = 0.2;  // strictly above is an issue
        uint64_t count = 0;
        uint64_t smallCount = 0;
        double smallProportion = 0;
        double smallDuration = 0;  // ms
        bool issue = false;
    };
    std::vector<PacketInfo> packets;
    Transport sdma{16.0};
    Transport rdma{1.0};
};

class RetransmissionAnalyzer : public CommunicationBaseAnalyzer {
public:
    bool QueryData(const std::string& clusterPath) override;
    void Analyze() override;
    void GetResultTable(Protocol::CommunicationAdvisorItem& item) override;

private:
    std::vector<RetransmissionInfo> records;
    std::vector<std::pair<std::string, std::string>> issues;  // rank set, operator
};

// An SDMA task above 512 bytes, not a multiple of 512, off the "ON_CHIP" link.
bool HasUnalignedTask(const ByteAlignmentOperatorInfo& info);

// An empty table of the two rank-reading analyzers says nothing by itself: when the ranks gave
// them nothing to judge, Analyze logs why (a warning naming the cluster and the analysis).
class ByteAlignmentAnalyzer : public CommunicationBaseAnalyzer {
public:
    bool QueryData(const std::string& clusterPath) override;
    void Analyze() override;
    void GetResultTable(Protocol::CommunicationAdvisorItem& item) override;

    // Why the analysis had nothing to judge; empty when some rank holds an SDMA task off the
    // on-chip link.
    std::string NothingToJudge() const;

private:
    std::string clusterKey;
    size_t ranksWithoutDatabase = 0;
    std::map<std::string, std::vector<ByteAlignmentOperatorInfo>> operatorsByRank;
    std::vector<std::pair<std::string, std::string>> issues;  // rank, operator
};

class BandwidthContentionAnalyzer : public CommunicationBaseAnalyzer {
public:
    struct Issue {
        std::string rankId;
        std::string name;
        double duration = 0;  // us
        double bandwidth = 0;  // GB/s
    };

    bool QueryData(const std::string& clusterPath) override;
    void Analyze() override;
    void GetResultTable(Protocol::CommunicationAdvisorItem& item) override;

    // Why the analysis had nothing to judge; empty when some rank holds both a matrix
    // multiplication and an SDMA communication operator.
    std::string NothingToJudge() const;

    // One forward merge of two start-ordered lists; touching ends overlap.
    static void MergeRank(const std::string& rankId, const std::vector<Summary::MatmulKernel>& matmuls,
                          const std::vector<BandwidthContentionInfo>& sdma, std::vector<Issue>& issues);

private:
    std::string clusterKey;
    size_t ranksWithoutDatabase = 0;
    std::map<std::string, std::vector<Summary::MatmulKernel>> matmulsByRank;
    std::map<std::string, std::vector<BandwidthContentionInfo>> sdmaOperatorsByRank;
    std::vector<Issue> issues;
};

}  // namespace Vorn::Module::Communication
