#include "database/ReadOnlyFileWalk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

#include "common/WorkerThreads.h"
#include "database/SqlIdentifier.h"

namespace Vorn::Module {

namespace {

// A table of more rows than this is read in row-id ranges of about this many, side by side.
constexpr int64_t ROWS_PER_PART = 1 << 19;
constexpr int64_t MOST_PARTS_PER_TABLE = 64;

// One read of the walk: a whole table, a row-id range of it, or an index.
struct Part {
    std::string where;
    std::string sql;
    bool ranged = false;
    int64_t first = 0;
    int64_t last = 0;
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

// Runs one part on `connection`.
std::optional<FileDamage> ReadPart(sqlite3* connection, const Part& part)
{
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(connection, part.sql.c_str(), -1, &raw, nullptr);
    const SqliteStatementHandle statement(raw);
    if (prepared != SQLITE_OK) {
        // A schema SQLite reads but cannot plan this way (an index no count can walk) is no
        // damage; a schema it cannot read at all is.
        const int primary = prepared & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
            return DamageOf(connection, prepared, part.where);
        }
        return std::nullopt;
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
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(connection, "SELECT name, upper(type), pk, hidden FROM pragma_table_xinfo(?1)", -1, &raw,
                       nullptr);
    const SqliteStatementHandle statement(raw);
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

// The parts of one table: its row-id span cut into ranges when it is large.
std::optional<FileDamage> AddTableParts(sqlite3* connection, const std::string& table, bool withoutRowid,
                                        std::vector<Part>& parts)
{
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
        parts.push_back({where, read});
        return std::nullopt;
    }
    // The first and last row ids, each a seek of the table itself (an index holding the row ids
    // would answer a min and max together, and reading it is not reading the table).
    const auto end = [&](const char* order, int64_t& rowid) {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(connection,
                           ("SELECT rowid FROM " + quoted + " NOT INDEXED ORDER BY rowid " + order + " LIMIT 1").c_str(),
                           -1, &raw, nullptr);
        const SqliteStatementHandle seek(raw);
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
    const bool large = last == SQLITE_ROW && high > low &&
                       static_cast<uint64_t>(high) - static_cast<uint64_t>(low) > static_cast<uint64_t>(ROWS_PER_PART);
    if (!large) {
        parts.push_back({where, read});
        return std::nullopt;
    }
    const uint64_t width = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    const uint64_t count = std::min<uint64_t>(width / ROWS_PER_PART + 1, MOST_PARTS_PER_TABLE);
    const uint64_t step = width / count + 1;
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t first = static_cast<int64_t>(static_cast<uint64_t>(low) + i * step);
        const int64_t last = i + 1 == count ? high : static_cast<int64_t>(static_cast<uint64_t>(first) + step - 1);
        parts.push_back({where, read + " WHERE rowid BETWEEN ?1 AND ?2", true, first, last});
    }
    return std::nullopt;
}

bool IsPartialIndex(const std::string& sql)
{
    std::string upper(sql.size(), ' ');
    std::transform(sql.begin(), sql.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::isspace(c) ? ' ' : std::toupper(c)); });
    return upper.find(" WHERE ") != std::string::npos;
}

// Every read of the walk, tables first, in the order of the schema.
std::optional<FileDamage> PlanParts(sqlite3* connection, std::vector<Part>& parts)
{
    // Virtual tables have no pages of their own (and may need a module this backend lacks).
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(connection,
                       "SELECT m.type, m.name, m.tbl_name, coalesce(m.sql, ''), coalesce(l.wr, 0) FROM sqlite_master m "
                       "LEFT JOIN pragma_table_list l ON l.schema = 'main' AND l.name = m.name "
                       "WHERE (m.type = 'table' AND coalesce(m.sql, '') NOT LIKE 'CREATE VIRTUAL%') OR m.type = 'index' "
                       "ORDER BY m.type = 'index', m.rowid",
                       -1, &raw, nullptr);
    const SqliteStatementHandle schema(raw);
    if (!schema) {
        return DamageOf(connection, sqlite3_errcode(connection), "the schema");
    }
    struct Entry {
        bool index = false;
        std::string name;
        std::string table;
        std::string sql;
        bool withoutRowid = false;
    };
    std::vector<Entry> entries;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(schema.get())) == SQLITE_ROW) {
        entries.push_back({Text(schema.get(), 0) == "index", Text(schema.get(), 1), Text(schema.get(), 2),
                           Text(schema.get(), 3), sqlite3_column_int(schema.get(), 4) != 0});
    }
    if (stepped != SQLITE_DONE) {
        return DamageOf(connection, stepped, "the schema");
    }
    for (const Entry& entry : entries) {
        if (!entry.index) {
            if (auto failure = AddTableParts(connection, entry.name, entry.withoutRowid, parts)) {
                return failure;
            }
        } else if (!IsPartialIndex(entry.sql)) {
            // A count through the index walks its pages, each one's cells checked. An index of
            // part of the table cannot be counted whole this way and is left to the reads.
            parts.push_back({"the index " + entry.name + " of the table " + entry.table,
                             "SELECT count(*) FROM " + QuoteIdentifier(entry.table) + " INDEXED BY " +
                                 QuoteIdentifier(entry.name)});
        }
    }
    return std::nullopt;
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
    options.oneThread = true;
    const auto work = [&] {
        SqliteConnectionHandle connection;
        if (!firstTaken.exchange(true)) {
            connection = std::move(first);
        } else {
            std::string cause;
            connection = OpenReadOnlyFile(path, cause, options);
            if (!connection) {
                return;  // the other workers read its parts
            }
            sqlite3_exec(connection.get(), "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
        }
        for (size_t index = next++; index < parts.size() && index < firstFailed; index = next++) {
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
    const size_t workers = large ? std::min(parts.size(), WorkerThreadCount(MAX_WORKER_THREADS, HALF_THE_PROCESSORS)) : 1;
    RunOnWorkers(workers, work);
    const auto failed = std::find_if(failures.begin(), failures.end(), [](const auto& f) { return f.has_value(); });
    return failed == failures.end() ? std::nullopt : *failed;
}

uint32_t BigEndian32(const unsigned char* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// The list of free pages as the file holds it: every trunk and leaf page inside the file, no
// trunk holding more leaves than fit, no more pages than the header counts. Read from the file's
// bytes, so only for a file without a write-ahead log beside it.
std::optional<FileDamage> CheckFreeList(const std::string& path, sqlite3* connection)
{
    const auto pragma = [connection](const char* sql) {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
        const SqliteStatementHandle statement(raw);
        return statement && sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0)
                                                                          : int64_t{-1};
    };
    const int64_t pageSize = pragma("PRAGMA page_size");
    const int64_t pageCount = pragma("PRAGMA page_count");
    const int64_t freeCount = pragma("PRAGMA freelist_count");
    constexpr int64_t TRUNK_AT = 32;
    constexpr int64_t RESERVED_AT = 20;
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, 4> trunkBytes{};
    char reserved = 0;
    if (pageSize < 512 || pageCount < 1 || freeCount <= 0 || !file.seekg(RESERVED_AT) || !file.get(reserved) ||
        !file.seekg(TRUNK_AT) || !file.read(reinterpret_cast<char*>(trunkBytes.data()), trunkBytes.size())) {
        return std::nullopt;
    }
    const int64_t usable = pageSize - static_cast<unsigned char>(reserved);
    const auto outside = [pageCount](int64_t page) { return page < 2 || page > pageCount; };
    const auto damage = [](const std::string& cause) { return FileDamage{"the list of free pages", cause, true}; };
    int64_t trunk = BigEndian32(trunkBytes.data());
    int64_t seen = 0;
    std::vector<unsigned char> page(static_cast<size_t>(usable));
    while (trunk != 0) {
        if (outside(trunk)) {
            return damage("page " + std::to_string(trunk) + " is not one of the file's " + std::to_string(pageCount) +
                          " pages");
        }
        if (++seen > freeCount || !file.seekg((trunk - 1) * pageSize) ||
            !file.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()))) {
            return damage("it holds more pages than the " + std::to_string(freeCount) + " the header counts");
        }
        const int64_t leaves = BigEndian32(page.data() + 4);
        if (leaves > usable / 4 - 2 || seen + leaves > freeCount) {
            return damage("page " + std::to_string(trunk) + " lists more free pages than it can hold");
        }
        for (int64_t i = 0; i < leaves; ++i) {
            const int64_t leaf = BigEndian32(page.data() + 8 + 4 * i);
            if (outside(leaf)) {
                return damage("page " + std::to_string(leaf) + " is not one of the file's " +
                              std::to_string(pageCount) + " pages");
            }
        }
        seen += leaves;
        trunk = BigEndian32(page.data());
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
    sqlite3_exec(connection.get(), "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    std::vector<Part> parts;
    if (auto failure = PlanParts(connection.get(), parts)) {
        return failure;
    }
    if (options.untouched) {
        if (auto failure = CheckFreeList(path, connection.get())) {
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
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(connection.get(), "PRAGMA integrity_check(1)", -1, &raw, nullptr);
    const SqliteStatementHandle check(raw);
    const int stepped = check ? sqlite3_step(check.get()) : sqlite3_errcode(connection.get());
    if (stepped != SQLITE_ROW) {
        return DamageOf(connection.get(), stepped, "the file");
    }
    const std::string found = Text(check.get(), 0);
    if (found == "ok") {
        return std::nullopt;
    }
    // "row 12 missing from index i_task", "wrong # of entries in index i_task", ...
    const std::string words = sqlite3_errstr(SQLITE_CORRUPT);
    const size_t named = found.rfind("index ");
    if (named == std::string::npos) {
        return FileDamage{"the file (" + found + ")", words, true};
    }
    const std::string index = found.substr(named + 6, found.find(' ', named + 6) - named - 6);
    sqlite3_prepare_v2(connection.get(), "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?1", -1,
                       &raw, nullptr);
    const SqliteStatementHandle table(raw);
    sqlite3_bind_text(table.get(), 1, index.c_str(), -1, SQLITE_TRANSIENT);
    const bool known = table && sqlite3_step(table.get()) == SQLITE_ROW;
    return FileDamage{"the index " + index + (known ? " of the table " + Text(table.get(), 0) : std::string()), words,
                      true};
}

std::string DescribeDamage(const FileDamage& damage)
{
    return std::string(damage.damaged ? "it is damaged (" : "it cannot be read (") + damage.cause + ", in " +
           damage.where + ")";
}

}  // namespace Vorn::Module
