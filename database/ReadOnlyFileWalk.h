#pragma once
// A read-only walk of a whole database file for damage that SQLite would meet only half way
// through a read: every row of every table read to its last column (so each record header is
// checked against its cell and each overflow chain followed to its end), every index's pages
// counted with their cells checked, the list of free pages followed (a write takes its pages
// from there), then SQLite's quick check of each table with its indexes, for what no read meets
// (cell pointers of a page that alias). Nothing is written; the file is opened as OpenReadOnlyFile opens it.
//
//   FindDamage("/data/run/x.db", {})   -> nullopt: every row reads
//   FindDamage("/data/run/y.db", {})   -> {"the table TASK", "database disk image is malformed", true}
//
// Large tables are read in row-id ranges side by side, one connection per thread.

#include <optional>
#include <string>
#include <utility>

#include "database/ReadOnlyFile.h"

namespace Vorn::Module {

// Where a walk stopped.
struct FileDamage {
    FileDamage(std::string where, std::string cause, bool damaged, std::string found = "")
        : where(std::move(where)), cause(std::move(cause)), damaged(damaged), found(std::move(found))
    {
    }

    std::string where;   // "the table TASK", "the index i_task of the table TASK", "the list of free pages"
    std::string cause;   // SQLite's words (or, for the list of free pages, what is wrong with it)
    bool damaged = true; // SQLite's corruption error (or a free list past the file); false: another read failure
    std::string found;   // what SQLite's own check said, when it found the damage ("Multiple uses for byte ...")
};

// The first damage of the file in the order of its schema, or nullopt when every row, index and
// free page reads. `options.untouched` as for OpenReadOnlyFile.
std::optional<FileDamage> FindDamage(const std::string& path, ReadOnlyFileOptions options);

// What SQLite's full check (PRAGMA integrity_check) finds that the walk does not: index entries
// that name rows the table lacks, and the like. Far slower than the walk: for a file a read already
// failed on. The cause is SQLite's words for such damage, `where` the index or table the check
// names first.
std::optional<FileDamage> CheckWhole(const std::string& path, ReadOnlyFileOptions options);

// "it is damaged (<cause>, in <where>)", or "it cannot be read (...)" for another failure.
std::string DescribeDamage(const FileDamage& damage);

}  // namespace Vorn::Module
