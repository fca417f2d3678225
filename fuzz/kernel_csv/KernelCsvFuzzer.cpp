// The kernel CSV line reader (past a leading byte-order mark): SplitCsvLine of every line, PrepareHeaders of the first into a
// scratch kernel table, ConvertRow and the batched writes of the data lines. Counter names
// that pass are plain (letters, digits, blanks, "-" and "_", never "--"); no write fails; the
// table survives any header; the table's device ids are those of the rows written.
//   input "Name,Type,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),Block Dim\nConv,C,AI_CORE,1,2,0,1\n"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/SafeFile.h"
#include "fuzz/FuzzSupport.h"
#include "modules/operator/KernelParse.h"
#include "modules/operator/TextSummaryDataBase.h"

using namespace Vorn;
using Module::Summary::KernelFileState;
using Module::Summary::KernelParse;
using Module::Summary::TextSummaryDataBase;

namespace {

TextSummaryDataBase& ScratchDatabase()
{
    static const Fuzz::ScratchFile scratch("kernel-csv");
    static TextSummaryDataBase database(std::make_shared<std::recursive_mutex>());
    if (!database.IsOpen() && !database.OpenDb(scratch.Write("") + ".db", false)) {
        Fuzz::Fail("the scratch database does not open");
    }
    return database;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    KernelParse::RegisterRowConverters();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& database = ScratchDatabase();
    database.ReleaseInsertStatement();
    if (!database.DropKernelTable() || !database.CreateKernelTable()) {
        Fuzz::Fail("the kernel table cannot be made");
    }
    static const std::regex plain(R"(^[a-zA-Z0-9\s\-_]+$)");
    std::istringstream lines(Fuzz::TextOf(data, size));
    Module::SkipByteOrderMark(lines);  // as the file opener does
    std::string line;
    KernelFileState state;
    bool accepted = false;
    std::set<std::string> devices;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        bool trailingComma = false;
        auto fields = KernelParse::SplitCsvLine(line, &trailingComma);
        if (number == 1) {
            std::string error;
            accepted = !fields.empty() && KernelParse::PrepareHeaders(database, fields, state, error);
            for (const auto& header : state.counterHeaders) {
                if (!std::regex_match(header, plain) || header.find("--") != std::string::npos) {
                    Fuzz::Fail("a counter header that is not plain: " + header);
                }
            }
            if (accepted && !state.counterHeaders.empty() && state.counterHeaders.front() != "aicore_time_us_") {
                Fuzz::Fail("counter columns that do not start at aicore_time_us_");
            }
            continue;
        }
        if (!accepted) {
            continue;
        }
        if (trailingComma && fields.size() + 1 == state.headerIndex.size()) {
            fields.emplace_back();
        }
        if (fields.empty() || fields.size() != state.headerIndex.size()) {
            continue;
        }
        const auto row = KernelParse::ConvertRow(state, fields, "7");
        if (row.counterValues.size() != state.counterHeaders.size()) {
            continue;
        }
        devices.insert(row.deviceId);
        database.AddKernelDetail(row, state.counterHeaders);
    }
    database.FlushKernelDetails(state.counterHeaders);
    if (database.FailedWrites() != 0) {
        Fuzz::Fail("a batch write failed");
    }
    if (!database.CheckTableExist("kernel_detail")) {
        Fuzz::Fail("the kernel table is gone");
    }
    if (database.QueryRankIds() != devices) {
        Fuzz::Fail("the table's devices are not those of the rows written");
    }
    return 0;
}
