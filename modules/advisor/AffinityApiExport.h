#pragma once
// The CSV export of a rank's affinity-API advice: every row of the matching, unpaged, in a
// file "advisor_affinity_api_<rankId>_<seconds>.csv" in the project's folder (a further export
// within the same second gets "..._<seconds>_1.csv", "_2" ...; an existing file is never
// overwritten). A rank id that is a path gives one component, its separators written '_'
// ("/runs/a/trace.json" -> "advisor_affinity_api__runs_a_trace.json_<seconds>.csv"):
//
//   EF BB BF "Name,Origin API,Replacement API,Start Time,Duration(ns),Process Id,Thread Id,Notes\n"
//   "aten::gelu,aten::gelu,plusket.fast_gelu,100,20,7,7,\n"
//
// A cell starting with "=", "+", "-" or "@" (and not a number) gets a backslash in front so a
// spreadsheet does not run it; a cell holding a comma, a quote or a line break is quoted with
// its quotes doubled, so every line reads back as eight cells.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "modules/advisor/AffinityApiAdvice.h"
#include "protocol/AdvisorMessages.h"

namespace Vorn::Module::Advisor {

class AffinityApiExporter {
public:
    static constexpr uint64_t DEFAULT_FILE_SIZE_LIMIT = 1073741824;  // reported as "1GB"

    explicit AffinityApiExporter(uint64_t fileSizeLimit = DEFAULT_FILE_SIZE_LIMIT);
    ~AffinityApiExporter();
    AffinityApiExporter(const AffinityApiExporter&) = delete;
    AffinityApiExporter& operator=(const AffinityApiExporter&) = delete;

    // The request's checks: rankId (a path check: a rank id may be a path), orderBy and order
    // texts, then the window. False with the log text in `logText` (the caller records 1101).
    static bool CheckRequest(const Protocol::ExportAffinityAPIRequest& request, std::string& logText);
    // Steps after the request's checks: the rows, the file, the answer's count, path and size
    // flag. False after the log lines; `errorCode` is then the Advisor code to record (3001,
    // 9102, 3103) or 0 for the file failures, which record none and say why in `failure`.
    bool Export(const Protocol::ExportAffinityAPIRequest& request, Protocol::ExportAffinityAPIResponse& response,
                int32_t& errorCode, std::string& failure);

    // One cell as every line of the file writes it: the guard, then the quotes.
    static std::string EscapeCsvCell(const std::string& text);

    // Visible for testing: the file steps. The name of the export's `attempt`-th try (0 the
    // plain name).
    static std::string CsvFileName(const std::string& rankId, int64_t seconds, int attempt);
    bool CreateCsvFile(const std::string& rankId, const std::string& projectName, std::string& filePath,
                       std::string& failure);
    // Writes the whole text; false once more than the limit has been handed to the file (the
    // text stays written). `failed` tells a write or flush error.
    bool WriteCsvText(const std::string& text, bool& failed);
    // False when the close fails.
    bool CloseCsvFile();

private:
    // Hands `text` to the open file (none open: nothing to do); false on a write error.
    bool AppendToFile(const std::string& text);
    // Every line of `advice` into the open file, a chunk at a time; false on a write error.
    bool WriteAdviceRows(const AffinityAdvice& advice);
    // False (after the warning) once more than the limit has been handed to the file.
    bool WithinSizeLimit() const;

    std::ofstream csvFile;
    uint64_t writtenSize = 0;
    uint64_t fileSizeLimit;
};

}  // namespace Vorn::Module::Advisor
