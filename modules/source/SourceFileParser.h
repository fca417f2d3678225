#pragma once
// The operator-binary (source) file parser. Holds what it read for the baseline file so
// that comparisons need not read it again; cancelling the baseline empties it.

#include <mutex>
#include <string>

namespace Vorn::Module::Source {

class SourceFileParser {
public:
    static SourceFileParser& Instance();

    void SetBaselineFile(const std::string& path);
    std::string GetBaselineFile();
    // Forgets the baseline file and its data.
    void ResetBaseline();
    // Forgets the parse state of the opened file. The opened file is read on request and
    // nothing of it is kept yet, so only the baseline holds state (not touched here).
    void Reset() {}

private:
    SourceFileParser() = default;
    std::mutex mutex;
    std::string baselineFilePath;
};

}  // namespace Vorn::Module::Source
