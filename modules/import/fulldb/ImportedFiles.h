#pragma once
// The profiler databases this build imported to the end, as each was on disk then: its device
// and inode, size, modification time and SQLite's change counter, kept beside the file's side
// index in the backend's cache folder (so a later backend with the same folder knows them).
// A file that is still exactly so need not be walked for damage again: the import read it whole.
// Any write since (another program's, a tool's, a copy over it) changes one of them.
//
//   ImportedFiles::Instance().Record("/data/run/x.db");       // at the import's end
//   ImportedFiles::Instance().IsAsImported("/data/run/x.db");  // true until the file changes
//
// What a file says of itself (a version stamp of ours, a table our import wrote) tells only
// that some import of ours wrote it: a copy of another file this build imported says the same.
// The record says which file it was.
//
// An import that writes into the file it reads (an ftrace database) says so when it begins
// (BeginImport): until its Record, the file is the one being imported as long as no other file
// took its place (device and inode), since the import's own writes change the rest.

#include <map>
#include <mutex>
#include <string>

namespace Vorn::Module::FullDb {

class ImportedFiles {
public:
    static ImportedFiles& Instance();

    // Records the file as it is now; false (nothing recorded) when it cannot be read or the
    // record cannot be written. Ends the import BeginImport began either way.
    bool Record(const std::string& path);
    // True when the file is the one last recorded under its path.
    bool IsAsImported(const std::string& path);
    // True when the file is the one last recorded under its path, or the one an import under
    // way is writing.
    bool IsTheImportedFile(const std::string& path);
    // The record goes, and the import under way with it: the file's next import reads it as a
    // new file (a profiler database is walked for damage again).
    void Forget(const std::string& path);
    // An import of the file as it is now begins writing it.
    void BeginImport(const std::string& path);

private:
    ImportedFiles() = default;

    std::mutex mutex;
    std::map<std::string, std::string> underWay;  // normalised path -> "device inode" at BeginImport
};

}  // namespace Vorn::Module::FullDb
