#pragma once
// What the benchmarks of one generated, imported text rank share: the import's open and
// indexes timed together with the generation, connections of their own for the generator and
// the bare baseline, and the table of figures against that baseline.
//
//   const double prepareSeconds = Bench::PrepareRank(db, path, [&] { Generate(path, options); });
//   const Bench::RankConnection bare = Bench::RankConnection::ReadOnly(path);
//   Bench::PrintAgainstFirst(Measure(db, bare.Get(), rounds), 48, "x scan");

#include <cstdint>
#include <functional>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/BenchSql.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Bench {

// Throws "<what> failed" unless `condition` holds.
inline void Check(bool condition, const std::string& what)
{
    if (!condition) {
        throw std::runtime_error(what + " failed");
    }
}

// Runs `generate`, then opens the rank at `path` in `db` and builds the import's indexes; the
// seconds all of it took.
inline double PrepareRank(Vorn::Module::Timeline::TextTraceDatabase& db, const std::string& path,
                          const std::function<void()>& generate)
{
    return Time([&]() {
        generate();
        Check(db.OpenDb(path, false), "open");
        Check(db.CreateIndexes(), "indexes");
    });
}

// A connection of its own to the rank: read-write for the generator, read-only for the bare
// statements.
class RankConnection {
public:
    // Throws `failure` when `path` does not open with `flags`.
    RankConnection(const std::string& path, int flags, const std::string& failure)
    {
        if (sqlite3_open_v2(path.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(connection);
            throw std::runtime_error(failure);
        }
    }
    RankConnection(const RankConnection&) = delete;
    RankConnection& operator=(const RankConnection&) = delete;
    ~RankConnection() { sqlite3_close(connection); }

    // For writing the rows of the generator.
    static RankConnection Writable(const std::string& path)
    {
        return RankConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "cannot open " + path);
    }
    // For the bare statements.
    static RankConnection ReadOnly(const std::string& path)
    {
        return RankConnection(path, SQLITE_OPEN_READONLY, "bare open failed");
    }

    sqlite3* Get() const { return connection; }

private:
    sqlite3* connection = nullptr;
};

struct Figure {
    std::string name;
    double ms = 0;
};

// One line a figure: its name in `nameWidth` columns, its milliseconds and its ratio to the
// first figure (the baseline), followed by `ratioUnit`.
inline void PrintAgainstFirst(const std::vector<Figure>& figures, int nameWidth, const std::string& ratioUnit)
{
    const double baseline = figures.front().ms;
    for (const Figure& figure : figures) {
        std::cout << std::left << std::setw(nameWidth) << figure.name << std::right << std::fixed << std::setw(10)
                  << std::setprecision(1) << figure.ms << " ms" << std::setw(10) << std::setprecision(2)
                  << figure.ms / baseline << ratioUnit << "\n";
    }
}

}  // namespace Bench
