// The bytes as a "decode_global_deployment.json" through ExpertDeploymentParser::Parse into a
// scratch cluster database. Beyond "no crash": every queued row has a non-empty expert list,
// and the stage's expert count is never negative.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "database/DataBaseManager.h"
#include "fuzz/FuzzSupport.h"
#include "modules/communication/TextClusterDatabase.h"
#include "modules/summary/expert/ExpertDeploymentParser.h"

using namespace Vorn;

namespace {

// The database is built on the mutex that DataBaseManager keeps for this path, not on one of its
// own, so code asking the manager for the same path shares the lock.
std::shared_ptr<Module::TextClusterDatabase> OpenCluster(const std::string& path)
{
    auto database = std::make_shared<Module::TextClusterDatabase>(
        Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path));
    bool reused = false;
    if (!database->OpenDb(path, false) || !database->PrepareForImport(reused, true)) {
        Fuzz::Fail("the scratch cluster database does not open");
    }
    return database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile scratch("expert-deployment");
    // The empty write only serves to learn the scratch folder, where the database and the input
    // file are then placed.
    static const std::filesystem::path folder = std::filesystem::path(scratch.Write("")).parent_path();
    // Opened once and kept for all inputs, so rows have to be cleared at the end of each run.
    static const auto database = OpenCluster((folder / "cluster.db").string());
    const std::filesystem::path file = folder / "decode_global_deployment.json";
    {
        // The inner block closes the stream, which puts the buffered bytes into the file before
        // the parser opens it. Truncation drops the tail of a longer previous input.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << Fuzz::TextOf(data, size);
    }
    Module::Summary::ExpertDeploymentParser parser(database);
    parser.Parse(file.string(), "fuzz");
    for (const auto& [stage, info] : parser.GetModelInfo()) {
        if (info.expertNumber < 0) {
            Fuzz::Fail("a negative expert count");
        }
    }
    // Writes out the queued rows, so that the query below can return them.
    database->FlushExpertDeployment();
    // The second argument must equal the one passed to Parse, or the loop would not look at this
    // input's rows.
    for (const auto& row : database->QueryExpertDeployment("decode", "fuzz")) {
        if (row.expertList.empty()) {
            Fuzz::Fail("a row without experts");
        }
    }
    database->DeleteExpertDeployment("", "");
    return 0;
}
