#pragma once
// Reads one byte range of a JSON trace file as the text of one JSON array:
//
//   file  [{"a":1},{"a":2},{"a":3}]    range (9, 15) -> [{"a":2}]
//   range (0, 0)                        -> the whole file, unchanged
//
// Ranges come from the splitter (modules/import/trace/JsonTraceSplitter.h); both ends are
// inclusive. Failures are logged and give empty text.

#include <cstdint>
#include <string>

namespace Vorn::Module {

class IFileReader {
public:
    virtual int64_t GetFileSize(const std::string& filePath) = 0;
    virtual std::string ReadJsonArray(const std::string& filePath, int64_t start, int64_t end) = 0;
    virtual ~IFileReader() = default;
};

class FileReader : public IFileReader {
public:
    // The framework's size of the file; 0 when it is not a readable regular file.
    int64_t GetFileSize(const std::string& filePath) override;
    // '[' + bytes start..end + ']', or the whole file for (0, 0); empty on failure (end
    // below start, a file that does not open, a range that runs past the file's end).
    std::string ReadJsonArray(const std::string& filePath, int64_t start, int64_t end) override;
};

}  // namespace Vorn::Module
