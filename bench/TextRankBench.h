#pragma once
// What the benchmarks of one generated, imported text rank share: their main (the rank made in
// a temporary folder, opened and indexed as the import does, timed with its generation),
// connections of their own for the generator and the bare baseline, and the table of figures
// against that baseline.
//
//   void Run(const Options& options, const std::shared_ptr<TextTraceDatabase>& db, sqlite3* bare, double seconds)
//   {
//       Bench::PrintRankHeader("1000 slices", seconds, options.rounds);
//       Bench::PrintAgainstFirst(Measure(*db, bare, options.rounds), 48, "x scan");
//   }
//   int main(int argc, char** argv)
//   {
//       return Bench::GeneratedRankMain(argc, argv, "XBench", "pendrask-x-bench", ParseOptions, Generate, Run);
//   }

#include <cstdint>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/BenchSql.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/TempDir.h"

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

// The main of such a benchmark: reads the options with `parse`, writes "rank.db" with `generate`
// in a temporary folder of its own (the log quiet on the console), opens and indexes it as the
// import does, then calls `measure` with it, a read-only connection of its own and the seconds
// the preparation took. What is thrown ends it with 1, behind "bench_<name>: ".
template <typename Options>
int GeneratedRankMain(int argc, char** argv, const std::string& name, const std::string& folderPrefix,
                      Options (*parse)(int, char**), void (*generate)(const std::string& path, const Options&),
                      void (*measure)(const Options&, const std::shared_ptr<Vorn::Module::Timeline::TextTraceDatabase>&,
                                      sqlite3* bare, double prepareSeconds))
{
    return RunMain(
        [&]() {
            const Options options = parse(argc, argv);
            Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
            const Vorn::Test::TempDir folder(folderPrefix);
            const std::string path = (folder.Path() / "rank.db").string();
            const auto db =
                std::make_shared<Vorn::Module::Timeline::TextTraceDatabase>(std::make_shared<std::recursive_mutex>());
            const double prepareSeconds = PrepareRank(*db, path, [&]() { generate(path, options); });
            const RankConnection bare = RankConnection::ReadOnly(path);
            measure(options, db, bare.Get(), prepareSeconds);
        },
        "bench_" + name + ": ");
}

// "<sizes>, generated and indexed in <seconds> s; median of <rounds> rounds".
inline void PrintRankHeader(const std::string& sizes, double prepareSeconds, int rounds)
{
    std::cout << sizes << ", generated and indexed in " << std::fixed << std::setprecision(1) << prepareSeconds
              << " s; median of " << rounds << " rounds\n";
}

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
