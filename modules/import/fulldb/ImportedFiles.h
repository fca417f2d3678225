#pragma once
// The profiler databases this build imported to the end, as each was on disk then: its device
// and inode, size, modification time and SQLite's change counter, kept beside the file's side
// index in the backend's cache folder (so a later backend with the same folder knows them).
// A file that is still exactly so need not be walked for damage again: the import read it whole.
// Any write since (another program's, a tool's, a copy over it) changes one of them.
//
//   ImportedFiles::Instance().Record("/data/run/x.db");       // at the import's end
//   ImportedFiles::Instance().IsAsImported("/data/run/x.db");  // true until the file changes

#include <string>

namespace Vorn::Module::FullDb {

class ImportedFiles {
public:
    static ImportedFiles& Instance();

    // Records the file as it is now; false (nothing recorded) when it cannot be read or the
    // record cannot be written.
    bool Record(const std::string& path);
    // True when the file is the one last recorded under its path.
    bool IsAsImported(const std::string& path);
    // The record goes: the file's next import walks it.
    void Forget(const std::string& path);

private:
    ImportedFiles() = default;
};

}  // namespace Vorn::Module::FullDb
