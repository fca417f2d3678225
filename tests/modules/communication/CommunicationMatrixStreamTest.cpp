// The matrix answer's road in process: the links merged by sorting and written straight into the
// text give byte for byte what the road they replaced gave (merge by ordered maps of key texts,
// a JSON tree written at the end), kept here as the oracle, on links with duplicate keys, keys
// of one side only, extreme and negative ranks, texts that need escapes, and numbers that are
// not finite. A large matrix read by parts gives the rows of the one statement.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "framework/ProtocolUtil.h"
#include "modules/communication/CommunicationMatrixHandlers.h"
#include "modules/communication/CommunicationProtocol.h"
#include "modules/communication/TextClusterDatabase.h"
#include "protocol/JsonFields.h"
#include "protocol/MessageText.h"
#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ScopedClusterPool.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::MatrixInfo;
using Vorn::Protocol::MatrixItem;
using Vorn::Protocol::MatrixListResponse;
namespace Json = Vorn::Protocol::Json;

// ---- the old road: the oracle ----

double OldRound(double value)
{
    return std::round(value * 10000.0) / 10000.0;
}

Vorn::Protocol::MatrixInfo OldSide(const std::map<std::string, MatrixInfo>& map, const std::string& key)
{
    Vorn::Protocol::MatrixInfo side;
    const auto found = map.find(key);
    if (found != map.end()) {
        side = {found->second.transportType, found->second.opName, found->second.transitSize,
                found->second.transitTime, found->second.bandwidth};
    }
    return side;
}

std::vector<MatrixItem> OldMerge(const std::vector<MatrixInfo>& compare, const std::vector<MatrixInfo>& baseline)
{
    const auto key = [](const MatrixInfo& row) { return std::to_string(row.srcRank) + "_" + std::to_string(row.dstRank); };
    std::map<std::string, MatrixInfo> compareMap;
    std::map<std::string, MatrixInfo> baselineMap;
    std::map<std::string, std::pair<int32_t, int32_t>> keys;
    for (const MatrixInfo& row : compare) {
        keys.insert_or_assign(key(row), std::make_pair(row.srcRank, row.dstRank));
        compareMap.insert_or_assign(key(row), row);
    }
    for (const MatrixInfo& row : baseline) {
        keys.insert_or_assign(key(row), std::make_pair(row.srcRank, row.dstRank));
        baselineMap.insert_or_assign(key(row), row);
    }
    std::vector<MatrixItem> items;
    for (const auto& [text, ranks] : keys) {
        MatrixItem item;
        item.srcRank = ranks.first;
        item.dstRank = ranks.second;
        item.baseline = OldSide(baselineMap, text);
        item.compare = OldSide(compareMap, text);
        item.diff.transitSize = OldRound(item.compare.transitSize - item.baseline.transitSize);
        item.diff.transitTime = OldRound(item.compare.transitTime - item.baseline.transitTime);
        item.diff.bandwidth = OldRound(item.compare.bandwidth - item.baseline.bandwidth);
        items.push_back(std::move(item));
    }
    return items;
}

double OldFinite(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

rapidjson::Value OldSideJson(const Vorn::Protocol::MatrixInfo& info, Json::Allocator& allocator)
{
    rapidjson::Value object(rapidjson::kObjectType);
    Json::AddFixed(object, "transportType", info.transportType, allocator);
    Json::AddFixed(object, "transitSize", OldFinite(info.transitSize), allocator);
    Json::AddFixed(object, "transitTime", OldFinite(info.transitTime), allocator);
    Json::AddFixed(object, "bandwidth", OldFinite(info.bandwidth), allocator);
    Json::AddFixed(object, "opName", info.opName, allocator);
    return object;
}

std::string OldText(const MatrixListResponse& response)
{
    std::vector<MatrixItem> links;
    for (const std::vector<MatrixItem>& part : response.matrixParts) {
        links.insert(links.end(), part.begin(), part.end());
    }
    const rapidjson::Document document =
        Vorn::Protocol::WithBody(response, [&](rapidjson::Value& body, Json::Allocator& allocator) {
            Json::AddFixed(body, "matrixList", Json::ArrayOf(links, allocator, [&](const MatrixItem& item) {
                               rapidjson::Value object(rapidjson::kObjectType);
                               Json::AddFixed(object, "srcRank", item.srcRank, allocator);
                               Json::AddFixed(object, "dstRank", item.dstRank, allocator);
                               rapidjson::Value sides(rapidjson::kObjectType);
                               Json::AddFixed(sides, "compare", OldSideJson(item.compare, allocator), allocator);
                               Json::AddFixed(sides, "baseline", OldSideJson(item.baseline, allocator), allocator);
                               Json::AddFixed(sides, "diff", OldSideJson(item.diff, allocator), allocator);
                               Json::AddFixed(object, "matrixData", std::move(sides), allocator);
                               return object;
                           }),
                           allocator);
        });
    std::string text;
    EXPECT_TRUE(Json::WriteText(document, text));
    return text;
}

// ---- inputs ----

const std::string AWKWARD = "quote\" back\\slash\ttab\nline \x01 ctl \x7f, \xe5\xbe\xae \xf0\x9f\x94\xa5 end";
constexpr int32_t LOWEST = std::numeric_limits<int32_t>::min();
constexpr int32_t HIGHEST = std::numeric_limits<int32_t>::max();

MatrixInfo Link(int32_t src, int32_t dst, std::string transport, std::string op, double size, double time,
                double bandwidth)
{
    return {{std::move(transport), std::move(op), size, time, bandwidth}, src, dst};
}

// Ranks 1, 2, 9, 10 and extremes; "10_2" sorts before "1_2", "2_0" after "1_9"; duplicate keys on
// both sides (the later row stays); links of one side only; numbers that round half away from
// zero, that are tiny, huge, negative zero, not finite.
std::vector<MatrixInfo> CompareRows()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {Link(1, 2, "PLOVEX", "allreduce_1", 0.12345, 0.5, 4.0),
            Link(10, 2, "RDMA", "allreduce_1", 2.0, 0.25, 8.0),
            Link(2, 0, "SDMA", AWKWARD, 1e-7, 1e300, -0.0),
            Link(1, 9, "", "", 0.0, 0.0, 0.0),
            Link(1, 2, "HCCS", std::string("nul\0inside", 10), 3.00005, 1.5, 2.0),  // replaces the first 1_2
            Link(LOWEST, HIGHEST, AWKWARD, "op", nan, inf, -inf),
            Link(HIGHEST, LOWEST, "SIO", "op", 5e-324, -1.7976931348623157e308, 123456789012345678.0),
            Link(-1, 0, "PCIE", "p2p_send", -0.00005, 0.00004999, 1.0 / 3.0)};
}

std::vector<MatrixInfo> BaselineRows()
{
    return {Link(1, 2, "PLOVEX", "allreduce_1", 0.12340, 0.4, 4.5),
            Link(0, 3, "RDMA", "broadcast_2", 2.00005, 0.5, 4.0),  // baseline only
            Link(2, 0, "SDMA", "x", 1.0, 2.0, 3.0),
            Link(2, 0, "SDMA", "later", 1.5, 2.5, 3.5),  // replaces the first 2_0
            Link(-1, 0, "PCIE", "p2p_send", 0.00005, 0.0, 0.0)};
}

// Every link of ranks 0 to 12 in a scrambled order ("10_x" and "11_x" between "1_x" and "2_x"),
// every `step`-th link twice with other figures (the later stays): `shift` moves the figures so
// that both sides differ.
std::vector<MatrixInfo> GridRows(int step, double shift)
{
    std::vector<MatrixInfo> rows;
    constexpr int RANKS = 13;
    for (int at = 0; at < RANKS * RANKS; ++at) {
        const int scrambled = (at * 7 + 3) % (RANKS * RANKS);
        const int src = scrambled / RANKS;
        const int dst = scrambled % RANKS;
        rows.push_back(Link(src, dst, at % 2 == 0 ? "HCCS" : "RDMA", "op_" + std::to_string(src), at + shift,
                            0.5 * at, shift - at));
        if (at % step == 0) {
            rows.push_back(Link(src, dst, "PCIE", "again", -at - shift, 0.0, 1e-5 * at));
        }
    }
    return rows;
}

MatrixListResponse Answer(bool failed)
{
    auto response = Vorn::Test::Answered<MatrixListResponse>(9, "communication");
    if (failed) {
        response.result = false;
        response.error = Vorn::Protocol::ErrorMessage{1101, AWKWARD};
    }
    return response;
}

MatrixListResponse Answer(std::vector<std::vector<MatrixItem>> parts, bool failed)
{
    MatrixListResponse response = Answer(failed);
    response.matrixParts = std::move(parts);
    return response;
}

MatrixListResponse Answer(Vorn::Protocol::MatrixLinks links, bool failed)
{
    MatrixListResponse response = Answer(failed);
    response.links = std::move(links);
    return response;
}

TEST(CommunicationMatrixStream, MergedAndStreamedLinksAreTheOldRoadsText)
{
    struct Case {
        const char* what;
        std::vector<MatrixInfo> compare;
        std::vector<MatrixInfo> baseline;
        bool failed;
    };
    const std::vector<Case> cases = {
        {"no links", {}, {}, false},
        {"no links, refused", {}, {}, true},
        {"current only", CompareRows(), {}, false},
        {"baseline only", {}, BaselineRows(), false},
        {"both sides", CompareRows(), BaselineRows(), false},
        {"both sides, answered as failed", CompareRows(), BaselineRows(), true},
    };
    // One part; parts of one, two and three links (pieces written side by side, the values that
    // are not finite in a middle one).
    for (const size_t linksPerPart : {size_t{1000}, size_t{1}, size_t{2}, size_t{3}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", parts of " + std::to_string(linksPerPart));
            const MatrixListResponse old = Answer({OldMerge(c.compare, c.baseline)}, c.failed);
            const MatrixListResponse streamed = Answer(
                Vorn::Module::Communication::MergeMatrixWithBaseline(c.compare, c.baseline, linksPerPart), c.failed);
            const std::string expected = OldText(old);
            std::string text;
            Vorn::Test::LogCapture log;
            ASSERT_TRUE(streamed.WriteText(text));
            EXPECT_EQ(text, expected);
            const bool odd = !c.compare.empty();
            EXPECT_EQ(log.Count("A value that is not a finite number was written as 0. command: "
                                "communication/matrix/bandwidthInfo"),
                      odd ? 1U : 0U);
            // The pieces sent one after another in one frame are the same text.
            std::vector<std::string> pieces;
            ASSERT_TRUE(streamed.WriteTextPieces(pieces));
            std::string joined;
            for (const std::string& piece : pieces) {
                EXPECT_FALSE(piece.empty());
                joined += piece;
            }
            EXPECT_EQ(joined, expected);
            // The document that other callers of the registry get is the same text.
            EXPECT_EQ(Vorn::Test::TextOf(Vorn::Protocol::WriteMatrixListResponse(streamed)), text);
            // The message the session sends is the same text: the pieces of its own, and the body
            // kept for a repeat shared behind the repeat's base fields.
            Vorn::Protocol::MessageText message;
            ASSERT_TRUE(streamed.WriteMessage(message));
            EXPECT_EQ(message.Joined(), expected);
            std::vector<std::string> body;
            streamed.WriteBodyPieces(body);
            MatrixListResponse repeat = Answer(c.failed);
            repeat.keptBody = std::make_shared<const Vorn::Protocol::WireText>(std::move(body));
            std::string again;
            ASSERT_TRUE(repeat.WriteText(again));
            EXPECT_EQ(again, expected);
            Vorn::Protocol::MessageText shared;
            ASSERT_TRUE(repeat.WriteMessage(shared));
            EXPECT_EQ(shared.Joined(), expected);
        }
    }
}

// Ranks of one and two digits with every link on one side or both, some twice: the order of the
// key texts and the row kept of each key as the old road gives them.
TEST(CommunicationMatrixStream, AGridOfRanksIsMergedInTheOrderOfItsKeyTexts)
{
    const std::vector<MatrixInfo> compare = GridRows(5, 0.25);
    std::vector<MatrixInfo> baseline = GridRows(7, 1.5);
    baseline.resize(baseline.size() / 2);
    for (const size_t linksPerPart : {size_t{1000}, size_t{7}}) {
        SCOPED_TRACE(linksPerPart);
        for (const auto& [current, base] : {std::pair{compare, baseline}, std::pair{baseline, compare}}) {
            const MatrixListResponse streamed = Answer(
                Vorn::Module::Communication::MergeMatrixWithBaseline(current, base, linksPerPart), false);
            std::string text;
            ASSERT_TRUE(streamed.WriteText(text));
            EXPECT_EQ(text, OldText(Answer({OldMerge(current, base)}, false)));
        }
    }
}

// Rows of the asked matrix ("m@g" of group "g", step "1") among rows of other operators, steps
// and groups, in runs and one by one; a link read twice (the later stays in the view), ranks
// written as texts (one negative), NULL and unrounded figures.
std::string InterleavedMatrixSql()
{
    std::string sql =
        "CREATE INDEX IF NOT EXISTS idx_matrix_view on communication_matrix(group_name, iteration_id, op_sort);";
    const auto row = [](const std::string& step, const std::string& op, const std::string& group, int src, int dst,
                        const std::string& size) {
        return "INSERT INTO communication_matrix (group_id, iteration_id, op_name, op_sort, group_name, src_rank, "
               "dst_rank, transport_type, transit_size, transit_time, bandwidth) VALUES ('" + group + "', '" + step +
               "', 'm', '" + op + "', '" + group + "', '" + std::to_string(src) + "', '" + std::to_string(dst) +
               "', 'SDMA', " + size + ", 0.123456789, 1e300);";
    };
    // Figures of every shape the rounding meets: halves of the fourth place (held as the double
    // just below or above them), negative ones, tiny, large, texts and NULL.
    const std::vector<std::string> shapes = {"NULL", ".00005", "-0.00005", "-0.00004", "'7.5 MB'", "0.03125",
                                             "-2.00005", "1e-9", "9e15", "8589934592.00005", "0.12345678"};
    for (int i = 0; i < 300; ++i) {
        const int src = i % 17 - 1;
        const std::string& shape = shapes[static_cast<size_t>(i) % shapes.size()];
        const std::string size = shape.front() == '.' ? std::to_string(i) + shape : shape;
        sql += row("1", "m@g", "g", src, i % 13, size);
        if (i % 3 == 0) {
            sql += row("1", "other@g", "g", src, i, "1");
            sql += row("2", "m@g", "g", src, i, "2");
            sql += row("1", "m@g", "h", src, i, "3");
        }
    }
    return sql;
}

// The matrix the fixture asks for: operator "m@g" of group "g", step "1".
Vorn::Protocol::MatrixBandwidthParams AskedMatrix()
{
    Vorn::Protocol::MatrixBandwidthParams block;
    block.groupIdHash = "g";
    block.iterationId = "1";
    block.operatorName = "m@g";
    return block;
}

std::string Row(const MatrixInfo& row)
{
    char figures[96];
    std::snprintf(figures, sizeof(figures), " %.17g %.17g %.17g ", row.transitSize, row.transitTime, row.bandwidth);
    return std::to_string(row.srcRank) + "_" + std::to_string(row.dstRank) + " " + row.transportType + figures +
           row.opName;
}

TEST(CommunicationMatrixStream, AMatrixReadByPartsIsTheOneStatementsRows)
{
    Vorn::Test::TempDir folder("pendrask-matrix-parts");
    const std::string path = (folder.Path() / "cluster.db").string();
    Vorn::Test::ClusterDbBuilder().TextSchema().Sql(InterleavedMatrixSql()).Build(path);
    Vorn::Test::ScopedClusterPool pool("matrix-parts", path, Vorn::Module::Timeline::DataType::TEXT);
    const auto database = pool.Borrow<Vorn::Module::TextClusterDatabase>();
    ASSERT_NE(database, nullptr);
    for (const char* op : {"m@g", "absent@g"}) {
        SCOPED_TRACE(op);
        Vorn::Protocol::MatrixBandwidthParams block;
        block.groupIdHash = "g";
        block.iterationId = "1";
        block.operatorName = op;
        std::vector<MatrixInfo> whole;
        ASSERT_TRUE(database->QueryMatrix(block, whole));
        Vorn::Module::MatrixRowSpan span;
        ASSERT_TRUE(database->QueryMatrixSpan(block, span));
        EXPECT_EQ(span.last < span.first, whole.empty());
        std::vector<std::string> expected;
        for (const MatrixInfo& row : whole) {
            expected.push_back(Row(row));
        }
        for (const size_t parts : {1U, 2U, 3U, 7U}) {
            // The counts of the ranges the parts read: the rows of each, all of them together.
            if (!whole.empty()) {
                const std::vector<Vorn::Module::RowIdRange> ranges = Vorn::Module::SplitRowIds(
                    Vorn::Module::RowIdRange{span.first, span.last}, Vorn::Module::RowIdPartBudget{parts, 1});
                std::vector<int64_t> sizes;
                ASSERT_TRUE(database->QueryMatrixPartSizes(block, ranges, sizes));
                ASSERT_EQ(sizes.size(), ranges.size());
                int64_t counted = 0;
                for (const int64_t size : sizes) {
                    EXPECT_GT(size, 0) << parts << " parts";
                    counted += size;
                }
                EXPECT_EQ(counted, static_cast<int64_t>(whole.size()));
            }
            std::vector<MatrixInfo> read;
            ASSERT_TRUE(Vorn::Module::Communication::QueryMatrixInParts(pool.Key(), database, block, span, parts, read))
                << parts;
            std::vector<std::string> texts;
            for (const MatrixInfo& row : read) {
                texts.push_back(Row(row));
            }
            EXPECT_EQ(texts, expected) << parts << " parts";
        }
    }
}

// The figures rounded by the reader are those the statement rounded itself gave.
TEST(CommunicationMatrixStream, AMatrixReadRoundsItsFiguresAsTheStatementDid)
{
    Vorn::Test::TempDir folder("pendrask-matrix-round");
    const std::string path = (folder.Path() / "cluster.db").string();
    Vorn::Test::ClusterDbBuilder().TextSchema().Sql(InterleavedMatrixSql()).Build(path);
    std::vector<std::string> expected;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT src_rank, dst_rank, transport_type, ROUND(transit_size, 4), "
                                     "ROUND(transit_time, 4), ROUND(bandwidth, 4), op_name FROM communication_matrix "
                                     "WHERE group_name = 'g' AND iteration_id = '1' AND op_sort = 'm@g' ORDER BY id",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto text = [statement](int column) {
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
            };
            expected.push_back(Row(MatrixInfo{{text(2), text(6), sqlite3_column_double(statement, 3),
                                               sqlite3_column_double(statement, 4), sqlite3_column_double(statement, 5)},
                                              sqlite3_column_int(statement, 0),
                                              sqlite3_column_int(statement, 1)}));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ASSERT_EQ(expected.size(), 300U);
    Vorn::Test::ScopedClusterPool pool("matrix-round", path, Vorn::Module::Timeline::DataType::TEXT);
    const auto database = pool.Borrow<Vorn::Module::TextClusterDatabase>();
    ASSERT_NE(database, nullptr);
    const Vorn::Protocol::MatrixBandwidthParams block = AskedMatrix();
    std::vector<MatrixInfo> read;
    Vorn::Protocol::MatrixBandwidthParams asked = block;
    ASSERT_TRUE(database->QueryMatrix(asked, read));
    std::vector<std::string> texts;
    for (const MatrixInfo& row : read) {
        texts.push_back(Row(row));
    }
    EXPECT_EQ(texts, expected);
}

// A read that breaks off part of the way (a damaged page) is a failed read, by either road, not
// a short matrix passed as whole.
TEST(CommunicationMatrixStream, AMatrixReadThatBreaksOffFails)
{
    Vorn::Test::TempDir folder("pendrask-matrix-damaged");
    const std::string path = (folder.Path() / "cluster.db").string();
    Vorn::Test::ClusterDbBuilder().TextSchema().Sql(InterleavedMatrixSql()).Build(path);
    Vorn::Test::GarbleMiddleLeafOf(path, "communication_matrix");
    Vorn::Test::ScopedClusterPool pool("matrix-damaged", path, Vorn::Module::Timeline::DataType::TEXT);
    const auto database = pool.Borrow<Vorn::Module::TextClusterDatabase>();
    ASSERT_NE(database, nullptr);
    const Vorn::Protocol::MatrixBandwidthParams block = AskedMatrix();
    Vorn::Test::LogCapture log;
    std::vector<MatrixInfo> whole;
    Vorn::Protocol::MatrixBandwidthParams asked = block;
    EXPECT_FALSE(database->QueryMatrix(asked, whole));
    EXPECT_TRUE(log.Contains("Failed to read the matrix list."));
    Vorn::Module::MatrixRowSpan span;
    if (database->QueryMatrixSpan(block, span)) {
        std::vector<MatrixInfo> read;
        EXPECT_FALSE(Vorn::Module::Communication::QueryMatrixInParts(pool.Key(), database, block, span, 3, read));
    }
}

// Identical matrices asked at once are written once and share the one body, which a repeat is
// answered from; a matrix whose read failed is answered but written again for a repeat.
TEST(CommunicationMatrixStream, IdenticalMatricesAskedAtOnceAreWrittenOnce)
{
    constexpr const char* WRITTEN = "Matrix body written: ";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        Vorn::Test::TempDir folder("pendrask-matrix-once");
        const std::string path = (folder.Path() / "cluster.db").string();
        Vorn::Test::ClusterDbBuilder().TextSchema().Sql(InterleavedMatrixSql()).Build(path);
        if (damaged) {
            Vorn::Test::GarbleMiddleLeafOf(path, "communication_matrix");
        }
        Vorn::Test::ScopedClusterPool pool(damaged ? "matrix-once-damaged" : "matrix-once", path,
                                           Vorn::Module::Timeline::DataType::TEXT);
        Vorn::Protocol::MatrixBandwidthParams params = AskedMatrix();
        params.stage = "s";
        params.pgName = "p";
        params.clusterPath = pool.Key();
        Vorn::Test::LogCapture log;

        constexpr size_t ASKERS = 8;
        std::vector<std::shared_ptr<const Vorn::Protocol::WireText>> bodies(ASKERS);
        std::latch start(ASKERS);
        std::vector<std::thread> askers;
        for (size_t asker = 0; asker < ASKERS; ++asker) {
            askers.emplace_back([&, asker] {
                start.arrive_and_wait();
                Vorn::Protocol::MatrixLinks read;
                bodies[asker] = Vorn::Module::Communication::MatrixBody(params, read);
            });
        }
        for (std::thread& asker : askers) {
            asker.join();
        }
        const size_t written = log.Count(WRITTEN);
        EXPECT_GE(written, 1U);
        if (!damaged) {
            EXPECT_EQ(written, 1U);
        }
        for (const auto& body : bodies) {
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(body->Joined(), bodies[0]->Joined());
        }

        Vorn::Protocol::MatrixLinks read;
        const auto repeat = Vorn::Module::Communication::MatrixBody(params, read);
        ASSERT_NE(repeat, nullptr);
        EXPECT_EQ(repeat->Joined(), bodies[0]->Joined());
        EXPECT_EQ(log.Count(WRITTEN), damaged ? written + 1 : 1U);
        EXPECT_EQ(repeat == bodies[0], !damaged) << "the kept body is the one answered";
    }
}

}  // namespace
