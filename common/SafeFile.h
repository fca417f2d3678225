#pragma once
// Opening files for reading, and naming the files the backend writes. Every file the backend
// reads as a stream is opened here, after the framework's path check, so that a request can
// never make it read through an insecure path or open a file for writing by mistake.

#include <cstdint>
#include <fstream>
#include <istream>
#include <string>

namespace Vorn::Module {

// Largest CSV statistics file that is imported (a file of exactly this size passes).
inline constexpr int64_t MAX_CSV_FILE_BYTES = 2147483648LL;

// An input stream on `path`: open and good on success. A mode holding the output bit, or a
// path refused by CheckPathSecurity (mode 4), is logged and gives a stream that is not open
// and reads as failed; a failed open gives a failed stream without a log line.
std::ifstream OpenReadFileSafely(const std::string& path, std::ios_base::openmode mode);

// OpenReadFileSafely of a CSV file, read as bytes, past the UTF-8 byte-order mark that
// spreadsheet tools write before the header: every CSV reader opens its file here.
//   "\xEF\xBB\xBFName,Size\n..." -> the first line read is "Name,Size"
std::ifstream OpenCsvFileSafely(const std::string& path);

// Moves `stream` past a UTF-8 byte-order mark at its start; a stream that starts otherwise
// (or is shorter than a mark) is left at its start, good when it was.
void SkipByteOrderMark(std::istream& stream);

// True when the CSV file opens safely, is readable and is at most MAX_CSV_FILE_BYTES long;
// each refusal is logged. The content is not read.
bool CheckCsvFile(const std::string& path);

// The name `head` + `id` + `tail` of a file an export writes, named after an id that may be a
// path: one component (every '/', '\\' and ':' of the id becomes '_') of at most 255 bytes,
// the id cut from its front, at a character boundary, when the whole would be longer:
//   ("advisor_affinity_api_", "/runs/a;b/trace.json", "_17.csv")
//     -> "advisor_affinity_api__runs_a;b_trace.json_17.csv"
std::string ExportFileName(const std::string& head, const std::string& id, const std::string& tail);

// Why an export cannot write its file `path` into `folder`, as its answer says it:
//   "The export cannot be written into /p: folder is not writable (Read-only file system)."
// Empty when it can: the folder passes the write check and the path holds no control character.
std::string ExportFolderRefusal(const std::string& folder, const std::string& path);
// "The project 'x' is not recorded: the export has no folder to write into."
std::string ExportProjectMissing(const std::string& projectName);

}  // namespace Vorn::Module
