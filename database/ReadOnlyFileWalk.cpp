#include "database/ReadOnlyFileWalk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "common/WorkerThreads.h"
#include "database/LongPathVfs.h"
#include "database/SqlIdentifier.h"
#include "database/SqliteStatement.h"
#include "database/sqlite/FileFormat.h"
#include "database/sqlite/IntegrityCheck.h"

namespace Vorn::Module {

namespace {

// A table of more rows than this is read in row-id ranges of about this many, side by side.
constexpr int64_t ROWS_PER_PART = 1 << 19;
constexpr int64_t MOST_PARTS_PER_TABLE = 64;

// One read of the walk: a whole table, a row-id range of it, an index, or SQLite's own check of
// a table and its indexes (`checked` names the table). `rows` is about how many rows (or index
// entries) it reads, 0 when not known: the longest parts start first.
struct Part {
    std::string where;
    std::string sql;
    bool ranged = false;
    int64_t first = 0;
    int64_t last = 0;
    std::string checked;
    uint64_t rows = 0;

    static Part Read(std::string where, std::string sql, uint64_t rows)
    {
        return {std::move(where), std::move(sql), false, 0, 0, "", rows};
    }
    static Part Range(std::string where, std::string sql, int64_t first, int64_t last)
    {
        return {std::move(where), std::move(sql), true, first, last, "",
                static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1};
    }
    static Part Check(const std::string& table, uint64_t rows) { return {"the table " + table, "", false, 0, 0, table, rows}; }
};

std::string Text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string() : std::string(text);
}

FileDamage DamageOf(sqlite3* connection, int result, std::string where)
{
    const int primary = result & 0xff;
    return {std::move(where), sqlite3_errmsg(connection), primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB};
}

// Steps `statement` to its end; the failure, named `where`, when a step fails.
std::optional<FileDamage> StepThrough(sqlite3* connection, sqlite3_stmt* statement, const std::string& where)
{
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (stepped != SQLITE_DONE) {
        return DamageOf(connection, stepped, where);
    }
    return std::nullopt;
}

// SQLite's quick check of one table and its indexes: what no read of the rows meets (cell
// pointers that alias, pages of two trees). The damage is named as the check names it.
std::optional<FileDamage> CheckPart(sqlite3* connection, const Part& part)
{
    const auto outcome = SqliteIntegrity::Run(connection, SqliteIntegrity::Depth::QUICK, part.checked);
    if (outcome.code != SQLITE_OK) {
        return DamageOf(connection, outcome.code, part.where);
    }
    if (outcome.problems.empty()) {
        return std::nullopt;
    }
    return FileDamage{SqliteIntegrity::WhereOf(connection, outcome.problems.front()), sqlite3_errstr(SQLITE_CORRUPT),
                      true, outcome.problems.front()};
}

// Runs one part on `connection`.
std::optional<FileDamage> ReadPart(sqlite3* connection, const Part& part)
{
    if (!part.checked.empty()) {
        return CheckPart(connection, part);
    }
    int prepared = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(connection, part.sql, &prepared);
    if (!statement) {
        // A schema SQLite cannot plan this read of is one the walk cannot vouch for: damage when
        // SQLite says so, else a read that failed (a collation or module this build lacks).
        return DamageOf(connection, prepared == SQLITE_OK ? SQLITE_ERROR : prepared, part.where);
    }
    if (part.ranged) {
        sqlite3_bind_int64(statement.get(), 1, part.first);
        sqlite3_bind_int64(statement.get(), 2, part.last);
    }
    return StepThrough(connection, statement.get(), part.where);
}

// The column a read must take so that SQLite parses the whole record of every row: the last
// stored one (a rowid alias is no stored column). Empty when the table stores none.
std::optional<std::string> LastStoredColumn(sqlite3* connection, const std::string& table, bool withoutRowid,
                                            std::optional<FileDamage>& failure)
{
    const SqliteStatementHandle statement =
        PrepareStatement(connection, "SELECT name, upper(type), pk, hidden FROM pragma_table_xinfo(?1)");
    if (!statement) {
        failure = DamageOf(connection, sqlite3_errcode(connection), "the schema");
        return std::nullopt;
    }
    sqlite3_bind_text(statement.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    struct Column {
        std::string name;
        bool integerKey = false;
        bool stored = false;
    };
    std::vector<Column> columns;
    int keys = 0;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const int hidden = sqlite3_column_int(statement.get(), 3);
        const bool key = sqlite3_column_int(statement.get(), 2) > 0;
        keys += key ? 1 : 0;
        // 0 a plain column, 3 a stored generated one; 2 (computed when read) and 1 are not stored.
        columns.push_back({Text(statement.get(), 0), key && Text(statement.get(), 1) == "INTEGER",
                           hidden == 0 || hidden == 3});
    }
    if (stepped != SQLITE_DONE) {
        failure = DamageOf(connection, stepped, "the schema");
        return std::nullopt;
    }
    for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
        const bool rowidAlias = !withoutRowid && keys == 1 && column->integerKey;
        if (column->stored && !rowidAlias) {
            return column->name;
        }
    }
    return std::string();
}

// The parts of one table: its row-id span cut into ranges when it is large. `span` is set to
// the row-id span (0 when not known).
std::optional<FileDamage> AddTableParts(sqlite3* connection, const std::string& table, bool withoutRowid,
                                        std::vector<Part>& parts, uint64_t& span)
{
    span = 0;
    std::optional<FileDamage> failure;
    const auto column = LastStoredColumn(connection, table, withoutRowid, failure);
    if (!column) {
        return failure;
    }
    const std::string where = "the table " + table;
    const std::string quoted = QuoteIdentifier(table);
    // max() reads the column's value: the header is parsed to its end and the overflow pages the
    // value lies on are followed (a test for NULL or of the type would not load the value). NOT
    // INDEXED keeps it from answering out of an index.
    const std::string read = column->empty() ? "SELECT count(*) FROM " + quoted + " NOT INDEXED"
                                             : "SELECT max(" + QuoteIdentifier(*column) + ") FROM " + quoted +
                                                   " NOT INDEXED";
    if (withoutRowid) {
        parts.push_back(Part::Read(where, read, 0));
        return std::nullopt;
    }
    // The first and last row ids, each a seek of the table itself (an index holding the row ids
    // would answer a min and max together, and reading it is not reading the table).
    const auto end = [&](const char* order, int64_t& rowid) {
        const SqliteStatementHandle seek = PrepareStatement(
            connection, "SELECT rowid FROM " + quoted + " NOT INDEXED ORDER BY rowid " + order + " LIMIT 1");
        const int stepped = seek ? sqlite3_step(seek.get()) : sqlite3_errcode(connection);
        if (stepped == SQLITE_ROW) {
            rowid = sqlite3_column_int64(seek.get(), 0);
        }
        return stepped;
    };
    int64_t low = 0;
    int64_t high = 0;
    const int first = end("ASC", low);
    if (first != SQLITE_ROW && first != SQLITE_DONE) {
        return DamageOf(connection, first, where);
    }
    const int last = first == SQLITE_ROW ? end("DESC", high) : SQLITE_DONE;
    if (last != SQLITE_ROW && last != SQLITE_DONE) {
        return DamageOf(connection, last, where);
    }
    if (last == SQLITE_ROW && high >= low) {
        span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
    }
    const bool large = last == SQLITE_ROW && high > low &&
                       static_cast<uint64_t>(high) - static_cast<uint64_t>(low) > static_cast<uint64_t>(ROWS_PER_PART);
    if (!large) {
        parts.push_back(Part::Read(where, read, span));
        return std::nullopt;
    }
    const uint64_t width = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    const uint64_t count = std::min<uint64_t>(width / ROWS_PER_PART + 1, MOST_PARTS_PER_TABLE);
    const uint64_t step = width / count + 1;
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t first = static_cast<int64_t>(static_cast<uint64_t>(low) + i * step);
        const int64_t last = i + 1 == count ? high : static_cast<int64_t>(static_cast<uint64_t>(first) + step - 1);
        parts.push_back(Part::Range(where, read + " WHERE rowid BETWEEN ?1 AND ?2", first, last));
    }
    return std::nullopt;
}

// Every read of the walk, tables first, in the order of the schema.
std::optional<FileDamage> PlanParts(sqlite3* connection, std::vector<Part>& parts)
{
    // Virtual tables have no pages of their own (and may need a module this backend lacks).
    // An index of part of its table (SQLite's own flag, from its index list) cannot be counted
    // whole through INDEXED BY.
    const SqliteStatementHandle schema = PrepareStatement(
        connection,
        "SELECT m.type, m.name, m.tbl_name, coalesce(il.partial, 0), coalesce(l.wr, 0) FROM sqlite_master m "
        "LEFT JOIN pragma_table_list l ON l.schema = 'main' AND l.name = m.name "
        "LEFT JOIN pragma_index_list(m.tbl_name) il ON m.type = 'index' AND il.name = m.name "
        "WHERE (m.type = 'table' AND coalesce(m.sql, '') NOT LIKE 'CREATE VIRTUAL%') OR m.type = 'index' "
        "ORDER BY m.type = 'index', m.rowid");
    if (!schema) {
        return DamageOf(connection, sqlite3_errcode(connection), "the schema");
    }
    struct Entry {
        bool index = false;
        std::string name;
        std::string table;
        bool partial = false;
        bool withoutRowid = false;
    };
    std::vector<Entry> entries;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(schema.get())) == SQLITE_ROW) {
        entries.push_back({Text(schema.get(), 0) == "index", Text(schema.get(), 1), Text(schema.get(), 2),
                           sqlite3_column_int(schema.get(), 3) != 0, sqlite3_column_int(schema.get(), 4) != 0});
    }
    if (stepped != SQLITE_DONE) {
        return DamageOf(connection, stepped, "the schema");
    }
    // Rows of each table, and those its check reads (the table's and its indexes' entries).
    std::map<std::string, uint64_t> spans;
    std::map<std::string, uint64_t> checked;
    for (const Entry& entry : entries) {
        if (!entry.index) {
            uint64_t& span = spans[entry.name];
            if (auto failure = AddTableParts(connection, entry.name, entry.withoutRowid, parts, span)) {
                return failure;
            }
            checked[entry.name] += span;
            continue;
        }
        // Tables come first in the schema's order: the index's table is known by now.
        const uint64_t indexed = spans.count(entry.table) > 0 ? spans[entry.table] : 0;
        checked[entry.table] += indexed;
        if (!entry.partial) {
            // A count through the index walks its pages, each one's cells checked. An index of
            // part of the table cannot be counted whole this way and is left to the reads.
            parts.push_back(Part::Read("the index " + entry.name + " of the table " + entry.table,
                                       "SELECT count(*) FROM " + QuoteIdentifier(entry.table) + " INDEXED BY " +
                                           QuoteIdentifier(entry.name),
                                       indexed));
        }
    }
    // After every read, so that damage a read meets is named as the read meets it.
    for (const Entry& entry : entries) {
        if (!entry.index) {
            parts.push_back(Part::Check(entry.name, checked[entry.name]));
        }
    }
    return std::nullopt;
}

// The order the workers take the parts in: on one worker the parts' own, so that the first
// damage stops the walk soonest; on several the longest first, so that the check of a large
// table (one part, for SQLite checks a table on one connection) runs beside the ranged reads
// instead of after them. Which damage is named does not depend on it.
std::vector<size_t> WorkOrder(const std::vector<Part>& parts, size_t workers)
{
    std::vector<size_t> order(parts.size());
    for (size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    if (workers > 1) {
        std::stable_sort(order.begin(), order.end(),
                         [&parts](size_t a, size_t b) { return parts[a].rows > parts[b].rows; });
    }
    return order;
}

// Runs the parts on a few connections at once; the damage of the first part (in order) that
// fails. `first` is the planning connection, taken by the first worker.
std::optional<FileDamage> ReadParts(const std::string& path, ReadOnlyFileOptions options, SqliteConnectionHandle first,
                                    const std::vector<Part>& parts)
{
    std::mutex lock;
    std::vector<std::optional<FileDamage>> failures(parts.size());
    // Parts past the first failure need not be read.
    std::atomic<size_t> firstFailed{parts.size()};
    std::atomic<size_t> next{0};
    std::atomic<bool> firstTaken{false};
    std::vector<size_t> order;
    options.oneThread = true;
    const auto work = [&] {
        SqliteConnectionHandle connection;
        if (!firstTaken.exchange(true)) {
            connection = std::move(first);
        } else {
            std::string cause;
            connection = OpenReadOnlyFile(path, cause, options);
            if (!connection || !SqliteIntegrity::EnableCellSizeCheck(connection.get())) {
                return;  // the other workers read its parts
            }
        }
        for (size_t taken = next++; taken < order.size(); taken = next++) {
            const size_t index = order[taken];
            if (index >= firstFailed) {
                continue;
            }
            auto failure = ReadPart(connection.get(), parts[index]);
            if (!failure) {
                continue;
            }
            const std::lock_guard<std::mutex> guard(lock);
            failures[index] = std::move(failure);
            firstFailed = std::min(firstFailed.load(), index);
        }
    };
    // Threads and connections of their own pay only where a table was cut into ranges: a small
    // file (a rank of a large cluster, read beside seven others) is read on one.
    const bool large = std::any_of(parts.begin(), parts.end(), [](const Part& part) { return part.ranged; });
    const size_t workers = large ? std::min(parts.size(), WorkerThreadCount(MAX_WORKER_THREADS, HALVING_DIVISOR)) : 1;
    order = WorkOrder(parts, WorkerThreadCount(workers));
    RunOnWorkers(workers, work);
    const auto failed = std::find_if(failures.begin(), failures.end(), [](const auto& f) { return f.has_value(); });
    return failed == failures.end() ? std::nullopt : *failed;
}

// The list of free pages as the file holds it: every trunk and leaf page inside the file, no
// trunk holding more leaves than fit, no more pages than the header counts. Read from the file's
// bytes, so only for a file without a write-ahead log beside it.
std::optional<FileDamage> CheckFreeList(const std::string& path)
{
    const auto header = SqliteFormat::ReadDatabaseHeader(path);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!header || error || header->freePageCount == 0) {
        return std::nullopt;
    }
    const int64_t pageSize = header->pageSize;
    const int64_t pageCount = header->PageCountIsCurrent() ? header->pageCount : static_cast<int64_t>(size) / pageSize;
    const int64_t freeCount = header->freePageCount;
    const auto outside = [pageCount](int64_t page) { return page < 2 || page > pageCount; };
    const auto damage = [](const std::string& cause) { return FileDamage{"the list of free pages", cause, true}; };
    const auto notInFile = [&](int64_t page) {
        return damage("page " + std::to_string(page) + " is not one of the file's " + std::to_string(pageCount) +
                      " pages");
    };
    DatabaseFileReader file(path);
    int64_t trunk = header->firstFreeTrunk;
    int64_t seen = 0;
    std::vector<unsigned char> page(header->UsableBytes());
    while (trunk != 0) {
        if (outside(trunk)) {
            return notInFile(trunk);
        }
        if (++seen > freeCount || !file.Read((trunk - 1) * pageSize, page.data(), page.size())) {
            return damage("it holds more pages than the " + std::to_string(freeCount) + " the header counts");
        }
        const auto parsed = SqliteFormat::ParseFreeTrunk(page.data(), page.size());
        if (!parsed || seen + parsed->leafCount > freeCount) {
            return damage("page " + std::to_string(trunk) + " lists more free pages than it can hold");
        }
        for (uint32_t i = 0; i < parsed->leafCount; ++i) {
            if (outside(parsed->Leaf(i))) {
                return notInFile(parsed->Leaf(i));
            }
        }
        seen += parsed->leafCount;
        trunk = parsed->next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileDamage> FindDamage(const std::string& path, ReadOnlyFileOptions options)
{
    std::string cause;
    options.oneThread = true;
    SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause, options);
    if (!connection) {
        return FileDamage{"the file", cause, false};
    }
    if (!SqliteIntegrity::EnableCellSizeCheck(connection.get())) {
        return FileDamage{"the file", "SQLite's check of cell sizes cannot be turned on", false};
    }
    std::vector<Part> parts;
    if (auto failure = PlanParts(connection.get(), parts)) {
        return failure;
    }
    if (options.untouched) {
        if (auto failure = CheckFreeList(path)) {
            return failure;
        }
    }
    return ReadParts(path, options, std::move(connection), parts);
}

std::optional<FileDamage> CheckWhole(const std::string& path, ReadOnlyFileOptions options)
{
    std::string cause;
    options.oneThread = true;
    const SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause, options);
    if (!connection) {
        return FileDamage{"the file", cause, false};
    }
    const auto outcome = SqliteIntegrity::Run(connection.get(), SqliteIntegrity::Depth::FULL);
    if (outcome.code != SQLITE_OK) {
        return DamageOf(connection.get(), outcome.code, "the file");
    }
    if (outcome.problems.empty()) {
        return std::nullopt;
    }
    return FileDamage{SqliteIntegrity::WhereOf(connection.get(), outcome.problems.front()),
                      sqlite3_errstr(SQLITE_CORRUPT), true, outcome.problems.front()};
}

std::string DescribeDamage(const FileDamage& damage)
{
    return std::string(damage.damaged ? "it is damaged (" : "it cannot be read (") + damage.cause + ", in " +
           damage.where + ")";
}

}  // namespace Vorn::Module
