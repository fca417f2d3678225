#pragma once
// Shared set-up of the tests of the operator database over profiler databases: a profiler
// database built in a temp folder with kernels and communication operators of known times,
// opened as the import opens it (strings cache first, then the operator database).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>


#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/operator/DbSummaryDataBase.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace OperatorDbTest {

using Vorn::Module::FullDb::DbSummaryDataBase;
using Vorn::Test::ProfilerDbBuilder;

// One compute kernel of the fixture; times in nanoseconds.
struct Kernel {
    std::string name;
    std::string type;
    std::string core = "AI_CORE";
    std::string shape = "8,16";
    int device = 0;
    int64_t start = 0;
    int64_t duration = 0;
    std::string waitNs = "NULL";  // SQL text
    std::map<std::string, std::string> pmu = {};  // counter name -> value as SQL text
};

// One communication operator, its task on `device`.
struct CommunicationOp {
    std::string name;
    int device = 0;
    int64_t start = 0;
    int64_t duration = 0;
};

// One query of a table of cases that compare two roads: its group, top K, order and filters
// (column, value); Apply sets them on `params`.
struct QueryCase {
    std::string group;
    int64_t topK = -1;
    std::string orderBy;
    std::string order;
    std::vector<std::pair<std::string, std::string>> filters;

    Vorn::Protocol::OperatorStatisticReqParams Apply(Vorn::Protocol::OperatorStatisticReqParams params) const
    {
        params.group = group;
        params.topK = topK;
        params.orderBy = orderBy;
        params.order = order;
        for (const auto& [column, value] : filters) {
            Vorn::Protocol::OperatorColumnFilter filter;
            filter.columnName = column;
            filter.value = value;
            params.filters.push_back(filter);
        }
        return params;
    }
    std::string Name() const { return group + " top " + std::to_string(topK) + " by " + orderBy + " " + order; }
};

// SQL that replaces the sample's tasks, kernels and operators by the given ones, and drops
// COMMUNICATION_OP.opType so that opening derives it. Names are new STRING_IDS rows from
// id 1000 on, one per distinct text; an operator name "x__..." also registers "x_".
class OperatorRows {
public:
    OperatorRows& Add(const Kernel& kernel);
    OperatorRows& Add(const CommunicationOp& op);
    // A STRING_IDS row for `text` (also one that no row names).
    int64_t Id(const std::string& text);
    std::string Sql() const;

private:
    std::map<std::string, int64_t> ids;
    std::string rows;
    int64_t nextTask = 1;
    int64_t nextConnection = 1;
};

class DbSummaryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the file (the sample rows, then `extraSql`) and returns its path.
    std::string Build(const std::string& extraSql, const ProfilerDbBuilder::SchemaOptions& options = {},
                      const std::string& name = "rank0");
    // Loads the strings cache and opens an operator database on the path; null when the
    // trace database does not open. OpenDb must give `opens`; `reads` runs its background reads.
    std::shared_ptr<DbSummaryDataBase> Open(const std::string& path, bool opens = true,
                                            Vorn::Module::Summary::OpeningReads reads = {});
    // The bytes of the file.
    static std::string FileBytes(const std::string& path);

    Vorn::Test::TempDir folder{"pendrask-operator-db"};
    std::vector<std::unique_ptr<Vorn::Module::FullDb::DbTraceDataBase>> traces;
};

// One block of operator memory: name, bytes, allocation and release (ns).
struct MemoryBlock {
    std::string name;
    int64_t bytes;
    int64_t allocation;
    int64_t release;
};

// One run of a job on device 0 of the sample's host, as two runs of one machine are compared:
// kernels, communication operators, operator memory and memory records.
struct OneDeviceRun {
    std::vector<Kernel> kernels;
    std::vector<CommunicationOp> operators;
    std::vector<MemoryBlock> blocks;
    std::vector<std::pair<int64_t, int64_t>> records;  // (timestamp, total allocated bytes)
};

// The run's profiler database at `data`/`project`/node/`fileName`, one device; its path.
std::filesystem::path BuildOneDeviceRun(const std::filesystem::path& data, const std::string& project,
                                        const OneDeviceRun& run,
                                        const std::string& fileName = "zorbel_pytorch_profiler_0.db");

}  // namespace OperatorDbTest
