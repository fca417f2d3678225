#include "tests/support/DamagedDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Test {

namespace {

constexpr std::streamoff CHANGE_COUNTER = 24;

void BumpChangeCounter(std::fstream& file)
{
    char counter[4] = {};
    file.seekg(CHANGE_COUNTER);
    file.read(counter, sizeof(counter));
    counter[3] = static_cast<char>(counter[3] + 1);
    file.seekp(CHANGE_COUNTER);
    file.write(counter, sizeof(counter));
}

void WritePage(const std::string& path, int64_t pageSize, int64_t pageNumber, const std::string& bytes,
               bool bumpCounter = true)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((pageNumber - 1) * pageSize));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (bumpCounter) {
        BumpChangeCounter(file);
    }
    if (!file) {
        throw std::runtime_error("cannot write page " + std::to_string(pageNumber) + " of " + path);
    }
}

void GarblePage(const std::string& path, int64_t pageSize, int64_t pageNumber)
{
    WritePage(path, pageSize, pageNumber, std::string(static_cast<size_t>(pageSize), '\x5a'));
}

std::string ReadPage(const std::string& path, int64_t pageSize, int64_t pageNumber)
{
    std::ifstream file(path, std::ios::binary);
    std::string page(static_cast<size_t>(pageSize), '\0');
    file.seekg(static_cast<std::streamoff>((pageNumber - 1) * pageSize));
    if (!file.read(page.data(), pageSize)) {
        throw std::runtime_error("cannot read page " + std::to_string(pageNumber) + " of " + path);
    }
    return page;
}

struct Connection {
    explicit Connection(const std::string& path, int flags = SQLITE_OPEN_READONLY)
    {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~Connection() { sqlite3_close(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int64_t One(const std::string& sql, const std::string& text = "") const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
        }
        if (!text.empty()) {
            sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        }
        const int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
        sqlite3_finalize(statement);
        return value;
    }

    std::vector<int64_t> Column(const std::string& sql, const std::string& text) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
        }
        sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<int64_t> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            values.push_back(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        return values;
    }

    sqlite3* db = nullptr;
};

// The leaf pages of a table or index in key order, and the file's page size.
std::vector<int64_t> LeavesOf(const std::string& path, const std::string& name, int64_t& pageSize)
{
    const Connection db(path);
    pageSize = db.One("PRAGMA page_size");
    auto leaves = db.Column("SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path", name);
    if (leaves.size() < 3) {
        throw std::runtime_error(name + " has fewer than three leaf pages: no row would read before the damage");
    }
    return leaves;
}

// The middle leaf page of a table or index, in key order.
int64_t MiddleLeafOf(const std::string& path, const std::string& name, int64_t& pageSize)
{
    const auto leaves = LeavesOf(path, name, pageSize);
    return leaves[leaves.size() / 2];
}

// A varint of SQLite's b-tree format at `at`; `at` moves past it.
uint64_t ReadVarint(const std::string& page, size_t& at)
{
    uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        const auto byte = static_cast<unsigned char>(page.at(at++));
        if (i == 8) {
            return (value << 8) | byte;
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    return value;
}

// The bytes a value of the record's serial type takes.
uint64_t SerialSize(uint64_t type)
{
    static constexpr uint64_t INTEGER_SIZES[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    return type < 10 ? INTEGER_SIZES[type] : type < 12 ? 0 : (type - 12) / 2;
}

// Where each cell of a leaf page starts (page 1's header follows the file header).
std::vector<size_t> CellsOf(const std::string& page, int64_t pageNumber)
{
    const size_t header = pageNumber == 1 ? 100 : 0;
    const auto byte = [&page](size_t at) { return static_cast<unsigned char>(page.at(at)); };
    const size_t cells = (size_t{byte(header + 3)} << 8) | byte(header + 4);
    std::vector<size_t> starts;
    for (size_t i = 0; i < cells; ++i) {
        const size_t pointer = header + 8 + 2 * i;
        starts.push_back((size_t{byte(pointer)} << 8) | byte(pointer + 1));
    }
    return starts;
}

// The payload bytes a cell keeps on its page (the rest is on overflow pages).
uint64_t LocalPayload(uint64_t payload, int64_t usable, bool tableLeaf)
{
    const auto u = static_cast<uint64_t>(usable);
    const uint64_t most = tableLeaf ? u - 35 : ((u - 12) * 64 / 255) - 23;
    if (payload <= most) {
        return payload;
    }
    const uint64_t least = ((u - 12) * 32 / 255) - 23;
    const uint64_t kept = least + (payload - least) % (u - 4);
    return kept <= most ? kept : least;
}

}  // namespace

void GarbleLastPage(const std::string& path)
{
    constexpr int64_t PAGE = 4096;
    GarblePage(path, PAGE, static_cast<int64_t>(std::filesystem::file_size(path)) / PAGE);
}

void GarbleMiddleLeafOf(const std::string& path, const std::string& table)
{
    int64_t pageSize = 0;
    const int64_t leaf = MiddleLeafOf(path, table, pageSize);
    GarblePage(path, pageSize, leaf);
}

void ZeroMiddleLeavesOf(const std::string& path, const std::string& name, int count)
{
    int64_t pageSize = 0;
    const auto leaves = LeavesOf(path, name, pageSize);
    for (int i = 0; i < count && leaves.size() / 2 + static_cast<size_t>(i) < leaves.size(); ++i) {
        WritePage(path, pageSize, leaves[leaves.size() / 2 + static_cast<size_t>(i)],
                  std::string(static_cast<size_t>(pageSize), '\0'), false);
    }
}

void PromiseMoreThanHeldInLeafOf(const std::string& path, const std::string& table)
{
    int64_t pageSize = 0;
    const int64_t leaf = MiddleLeafOf(path, table, pageSize);
    std::string page = ReadPage(path, pageSize, leaf);
    for (size_t cell : CellsOf(page, leaf)) {
        const uint64_t payload = ReadVarint(page, cell);
        ReadVarint(page, cell);  // the row id
        size_t at = cell;
        const uint64_t headerSize = ReadVarint(page, at);
        uint64_t promised = headerSize;
        while (at < cell + headerSize) {
            const size_t typeAt = at;
            uint64_t type = ReadVarint(page, at);
            if (at == typeAt + 1 && type < 0x7e) {
                type = 0x7e;
                page[typeAt] = static_cast<char>(type);
            }
            promised += SerialSize(type);
        }
        if (promised <= payload) {
            throw std::runtime_error("a record of " + table + " could not be made to promise more than it holds");
        }
    }
    WritePage(path, pageSize, leaf, page);
}

void AliasCellPointersInLeafOf(const std::string& path, const std::string& name)
{
    int64_t pageSize = 0;
    const int64_t leaf = MiddleLeafOf(path, name, pageSize);
    std::string page = ReadPage(path, pageSize, leaf);
    const size_t header = leaf == 1 ? 100 : 0;
    const size_t cells = CellsOf(page, leaf).size();
    if (cells < 2) {
        throw std::runtime_error("the middle leaf of " + name + " holds fewer than two cells");
    }
    const size_t last = header + 8 + 2 * (cells - 1);
    page[last] = page[last - 2];
    page[last + 1] = page[last - 1];
    WritePage(path, pageSize, leaf, page);
}

void BreakOverflowChainOf(const std::string& path, const std::string& table, const std::string& column,
                          int64_t rowid)
{
    {
        Connection db(path, SQLITE_OPEN_READWRITE);
        const std::string sql = "UPDATE \"" + table + "\" SET \"" + column + "\" = 'long_' || hex(zeroblob(10240)) "
                                "WHERE rowid = " + std::to_string(rowid);
        if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK || sqlite3_changes(db.db) != 1) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.db));
        }
    }
    int64_t pageSize = 0;
    const int64_t pages = [&] {
        const Connection db(path);
        pageSize = db.One("PRAGMA page_size");
        return db.One("PRAGMA page_count");
    }();
    for (const int64_t leaf : Connection(path).Column(
             "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path", table)) {
        std::string page = ReadPage(path, pageSize, leaf);
        for (size_t cell : CellsOf(page, leaf)) {
            const uint64_t payload = ReadVarint(page, cell);
            if (static_cast<int64_t>(ReadVarint(page, cell)) != rowid) {
                continue;
            }
            const size_t pointer = cell + LocalPayload(payload, pageSize, true);
            const auto past = static_cast<uint32_t>(pages + 1000);
            for (int i = 0; i < 4; ++i) {
                page[pointer + static_cast<size_t>(i)] = static_cast<char>(past >> (24 - 8 * i));
            }
            WritePage(path, pageSize, leaf, page);
            return;
        }
    }
    throw std::runtime_error("row " + std::to_string(rowid) + " of " + table + " not found");
}

void PointIndexLeafPastRows(const std::string& path, const std::string& index)
{
    int64_t pageSize = 0;
    const int64_t leaf = MiddleLeafOf(path, index, pageSize);
    std::string page = ReadPage(path, pageSize, leaf);
    for (size_t cell : CellsOf(page, leaf)) {
        ReadVarint(page, cell);  // the payload, all on the page for a small index entry
        size_t at = cell;
        const uint64_t headerSize = ReadVarint(page, at);
        uint64_t offset = cell + headerSize;
        uint64_t lastType = 0;
        uint64_t lastAt = 0;
        while (at < cell + headerSize) {
            lastType = ReadVarint(page, at);
            lastAt = offset;
            offset += SerialSize(lastType);
        }
        const uint64_t size = SerialSize(lastType);
        if (lastType < 1 || lastType > 6) {
            throw std::runtime_error("an entry of " + index + " ends in no integer row id");
        }
        // The largest positive value of the size: 0x7f, then 0xff bytes.
        for (uint64_t i = 0; i < size; ++i) {
            page[lastAt + i] = static_cast<char>(i == 0 ? 0x7f : 0xff);
        }
    }
    WritePage(path, pageSize, leaf, page);
}

void PointFreeListPastEnd(const std::string& path)
{
    int64_t pageSize = 0;
    const int64_t pages = [&] {
        const Connection db(path);
        if (db.One("PRAGMA freelist_count") == 0) {
            throw std::runtime_error(path + " has no free page");
        }
        pageSize = db.One("PRAGMA page_size");
        return db.One("PRAGMA page_count");
    }();
    std::string first = ReadPage(path, pageSize, 1);
    constexpr size_t TRUNK_AT = 32;
    const auto past = static_cast<uint32_t>(pages + 1000);
    for (size_t i = 0; i < 4; ++i) {
        first[TRUNK_AT + i] = static_cast<char>(past >> (24 - 8 * i));
    }
    WritePage(path, pageSize, 1, first);
}

void SetModifiedNs(const std::string& path, int64_t modifiedNs)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {modifiedNs / 1000000000, modifiedNs % 1000000000}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the modification time of " + path);
    }
}

int64_t ModifiedNs(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot read the modification time of " + path);
    }
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace Vorn::Test
