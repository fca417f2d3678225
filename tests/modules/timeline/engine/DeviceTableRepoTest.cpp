// The CCU and DPU lanes and the merge of their argument texts into a detail.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonUtil.h"
#include "modules/timeline/repository/CcuRepo.h"
#include "modules/timeline/repository/DeviceTableQuery.h"
#include "modules/timeline/repository/DpuRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Adds CCU and DPU rows to the sample rank and reads them back through both repositories as lane
// slices, as records by id and as JSON details. The fixture opens the database before each test,
// and Lane turns a track's names into a window query. A detail is built from fixed columns, to
// which the stored argument text is added. The last tests call MergeDetailArgs directly, without a
// database, to pin down that step for its two text forms. ALL as a window end leaves the window
// open.
constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

// No row ids are given, so the tables number their rows from 1 in the order listed, and the tests
// use those numbers as slice ids. Name id 99 and the DPU ids 77 and 88 have no text on purpose.
// String 41 is a key-value array, 42 a plain word, and 45 and 48 are objects.
const char* DEVICE_TABLES_SQL = R"(
INSERT INTO STRING_IDS(id, value) VALUES (40, 'ccu_task'), (41, '["k1", 5, "k2", "v"]'), (42, 'word'),
  (45, '{"o": 1}'), (48, '{"streamId": 9, "x": [1, {"y": null}]}');
INSERT INTO CCU(deviceId, globalTaskId, name, startNs, endNs, args) VALUES
  (0, 11, 40, 1000, 2000, 41),
  (0, 12, 40, 2000, 3000, 42),
  (1, 13, 40, 1500, 1600, 41),
  (NULL, 14, 99, 5000, 6000, 99);
INSERT INTO DPU_TASK(dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, taskId, opName, args, depth)
VALUES
  (3, 12, 1000, 2000, 21, 5, 31, 40, 45, 1),
  (3, 12, 2000, 2500, 22, 5, 32, 77, 88, -1),
  (3, 12, 1500, 1600, 23, 6, 33, 40, 45, 0),
  (4, 12, 1000, 2000, 24, 5, NULL, 40, 48, NULL);
)";

class DeviceTableRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, as the database is opened through the fixture it prepares.
        RepositoryFixture::SetUp();
        path = Open(Sample().Sql(DEVICE_TABLES_SQL));
    }

    // Works for either repository, since both offer the same slice query. The window is given
    // relative to the offset: a start of 1300 with an offset of 700 stands for a recorded 2000.
    template <typename Repo>
    std::vector<SimpleSlice> Lane(Repo& repository, const std::string& pid, const std::string& tid, uint64_t start,
                                  uint64_t end, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track(pid, tid), start, end, offset), slices);
        return slices;
    }

    CcuRepo ccu;
    DpuRepo dpu;
    std::string path;
};

TEST_F(DeviceTableRepoTest, CcuLanesShowTheirDevicesRowsWithBothWindowEndsIncluded)
{
    // Adding 700 to the largest value would wrap round to 699 and match no row, so getting both
    // rows shows that the sum is capped.
    EXPECT_EQ(IdsOf(Lane(ccu, "ccu", "0", 0, ALL, 700)), (std::vector<uint64_t>{1, 2}));  // saturated end
    // 1300 + 700 is 2000, the end of row 1 and the start of row 2, so this window of zero length
    // finds both.
    EXPECT_EQ(IdsOf(Lane(ccu, "ccu", "0", 1300, 1300, 700)), (std::vector<uint64_t>{1, 2}));  // 2000 touches both
    EXPECT_EQ(IdsOf(Lane(ccu, "ccu", "1", 0, ALL)), (std::vector<uint64_t>{3}));
    // With no offset the times come back as stored. The table has no depth, so the slice reports
    // 0.
    EXPECT_EQ(Lane(ccu, "ccu", "0", 0, ALL).front(), (SimpleSlice{1, 1000, 2000, 0, ""}));
}

TEST_F(DeviceTableRepoTest, CcuCompeteSlicesAndDetails)
{
    std::vector<CompeteSlice> slices;
    // Id 404 has no row and is dropped without failing the call, which leaves rows 2 and 4.
    ccu.QueryCompeteSlice(Query(0, 0, 0), {2, 4, 2, 404}, slices);
    ASSERT_EQ(slices.size(), 2U);  // an id listed twice gives one record
    EXPECT_EQ(slices[0].name, "ccu_task");
    EXPECT_EQ(slices[0].endTime, 3000U);
    EXPECT_EQ(slices[1].name, "");  // no text for its name id

    CompeteSlice detail;
    // A marker value: the CCU rows have no depth, so the detail must not touch this field.
    detail.depth = 9;
    ASSERT_TRUE(ccu.QuerySliceDetail(DetailQuery("1"), detail));
    // The array text is spread into members after the fixed ones. Fixed values are written as
    // strings, while the 5 from the text stays a number.
    EXPECT_EQ(detail.args,
              R"j({"deviceId":"0","globalTaskId":"11","name":"ccu_task","startNs":"1000","endNs":"2000",)j"
              R"j("k1":5,"k2":"v"})j");
    EXPECT_EQ(detail.depth, 9U);  // left as it was
    ASSERT_TRUE(ccu.QuerySliceDetail(DetailQuery("2"), detail));
    // The text 'word' is not JSON, so it is kept whole under "args".
    EXPECT_EQ(detail.args,
              R"j({"deviceId":"0","globalTaskId":"12","name":"ccu_task","startNs":"2000","endNs":"3000",)j"
              R"j("args":"word"})j");
    ASSERT_TRUE(ccu.QuerySliceDetail(DetailQuery("4"), detail));
    // Id 99 has no text either as name or as arguments: the name becomes empty and no "args"
    // member is added.
    EXPECT_EQ(detail.args, R"j({"deviceId":"0","globalTaskId":"14","name":"","startNs":"5000","endNs":"6000"})j");

    LogCapture log;
    CompeteSlice untouched;
    untouched.name = "kept";
    EXPECT_FALSE(ccu.QuerySliceDetail(DetailQuery("404"), untouched));
    EXPECT_EQ(untouched.name, "kept");
    // An id without a row is an ordinary outcome here: the call returns false, leaves the detail
    // alone and logs nothing.
    EXPECT_TRUE(log.Records().empty());
}

// Both databases have a row 1, and the task ids tell them apart: 77 and 78 in the second, 11 and
// 21 in the first.
TEST_F(DeviceTableRepoTest, CcuReadsTheDatabaseOfDbPathAndDpuThatOfFileId)
{
    const std::string otherPath = Open(Sample().Sql("INSERT INTO CCU(deviceId, globalTaskId, name, startNs, endNs) "
                                                    "VALUES (0, 77, 40, 1, 2);"
                                                    "INSERT INTO DPU_TASK(dpuDeviceId, globalTid, startNs, endNs, "
                                                    "globalTaskId, streamId, taskId, opName, args, depth) VALUES "
                                                    "(3, 12, 1, 2, 78, 5, 1, 40, NULL, 0);"),
                                       "node11");
    SliceQuery query = DetailQuery("1");
    // From here the query names two databases, the second by path and the first by file id.
    query.dbPath = Vorn::Module::DbPath(otherPath);
    CompeteSlice detail;
    ASSERT_TRUE(ccu.QuerySliceDetail(query, detail));
    EXPECT_NE(detail.args.find(R"j("globalTaskId":"77")j"), std::string::npos);
    ASSERT_TRUE(dpu.QuerySliceDetail(query, detail));
    // Task 21 comes from the first database, so the DPU read ignored the path; 78 would have come
    // from the second.
    EXPECT_NE(detail.args.find(R"j("globalTaskId":"21")j"), std::string::npos);
}

TEST_F(DeviceTableRepoTest, FailuresAreLoggedAtErrorLevel)
{
    LogCapture log;
    std::vector<SimpleSlice> slices;
    // No track is registered under 999, so the query ends at the lookup.
    ccu.QuerySimpleSlice(Query(999, 0, ALL), slices);
    dpu.QuerySimpleSlice(Query(999, 0, ALL), slices);
    SliceQuery missing = Query(0, 0, ALL);
    // A rank without a database: the lookup by id fails at the connection instead of at the track.
    missing.rankId = Vorn::Module::RankId("missing");
    std::vector<CompeteSlice> compete;
    ccu.QueryCompeteSlice(missing, {1}, compete);
    dpu.QueryCompeteSlice(missing, {1}, compete);
    // Returns before a connection is asked for, which is why the CCU failure below is still
    // counted once.
    ccu.QueryCompeteSlice(missing, {}, compete);  // an empty list asks nothing
    EXPECT_TRUE(slices.empty());
    EXPECT_TRUE(compete.empty());
    size_t errors = 0;
    // The message checks below don't look at the level, so error records are counted separately.
    for (const auto& record : log.Records()) {
        errors += record.level == Vorn::LogLevel::ERROR ? 1 : 0;
    }
    EXPECT_TRUE(log.Contains("CCU query all slice track info does not exist, track is: 999"));
    EXPECT_TRUE(log.Contains("DPU query all slice track info does not exist, track is: 999"));
    EXPECT_EQ(log.Count("CCU open database failed."), 1U);
    EXPECT_EQ(log.Count("DPU open database failed."), 1U);
    // Two unknown tracks and two failed connections make four. The lower bound leaves room for
    // errors logged by the layers beneath.
    EXPECT_GE(errors, 4U);
}

TEST_F(DeviceTableRepoTest, DpuLanesSelectTheirKeyAndStream)
{
    // The process name joins the thread id 12 and the device id 3, and the thread name is the
    // stream. Row 3 has the same key but stream 6, so it is left out.
    EXPECT_EQ(IdsOf(Lane(dpu, "DPU_12_3", "5", 0, ALL, 10)), (std::vector<uint64_t>{1, 2}));
    // 2000 is where row 1 ends and row 2 starts.
    EXPECT_EQ(IdsOf(Lane(dpu, "DPU_12_3", "5", 2000, 2000)), (std::vector<uint64_t>{1, 2}));  // ends included
    EXPECT_EQ(IdsOf(Lane(dpu, "DPU_12_3", "6", 0, ALL)), (std::vector<uint64_t>{3}));
    EXPECT_EQ(IdsOf(Lane(dpu, "DPU_12_4", "5", 0, ALL)), (std::vector<uint64_t>{4}));
    const std::vector<SimpleSlice> slices = Lane(dpu, "DPU_12_3", "5", 0, ALL);
    EXPECT_EQ(slices[0], (SimpleSlice{1, 1000, 2000, 1, ""}));
    EXPECT_EQ(slices[1].depth, 0U);  // a negative depth reads as 0
}

TEST_F(DeviceTableRepoTest, DpuCompeteSlicesAndDetails)
{
    std::vector<CompeteSlice> slices;
    dpu.QueryCompeteSlice(Query(0, 0, 0), {1, 2}, slices);
    ASSERT_EQ(slices.size(), 2U);
    EXPECT_EQ(slices[0].name, "ccu_task");
    EXPECT_EQ(slices[0].depth, 1U);
    // Unlike the CCU read, which gives an empty name, the DPU read falls back to the id as text.
    EXPECT_EQ(slices[1].name, "77");  // no text: the column's own value

    CompeteSlice detail;
    ASSERT_TRUE(dpu.QuerySliceDetail(DetailQuery("1"), detail));
    EXPECT_EQ(detail.args,
              R"j({"dpuDeviceId":"3","globalTid":"12","globalTaskId":"21","streamId":"5","taskId":"31",)j"
              R"j("name":"ccu_task","startNs":"1000","endNs":"2000","o":1})j");
    ASSERT_TRUE(dpu.QuerySliceDetail(DetailQuery("2"), detail));
    // Argument id 88 has no text, so the number itself takes the place of the arguments and ends
    // up under "args".
    EXPECT_EQ(detail.args,
              R"j({"dpuDeviceId":"3","globalTid":"12","globalTaskId":"22","streamId":"5","taskId":"32",)j"
              R"j("name":"77","startNs":"2000","endNs":"2500","args":"88"})j");
    // The detail is reused from row 1, whose depth is 1, so the 0 shows that the field is written
    // again: -1 is raised to 0.
    EXPECT_EQ(detail.depth, 0U);
    ASSERT_TRUE(dpu.QuerySliceDetail(DetailQuery("4"), detail));
    // Row 4 has no task id, which reads as an empty string. Its text also holds "streamId": 9, but
    // the fixed "5" wins, and the nested "x" is copied with its null.
    EXPECT_EQ(detail.args,
              R"j({"dpuDeviceId":"4","globalTid":"12","globalTaskId":"24","streamId":"5","taskId":"",)j"
              R"j("name":"ccu_task","startNs":"1000","endNs":"2000","x":[1,{"y":null}]})j");
    EXPECT_FALSE(dpu.QuerySliceDetail(DetailQuery("404"), detail));
}

// ---- MergeDetailArgs ----

std::string Merged(const std::string& argsText, DetailArgsForm form)
{
    // Starts with two members that stand for the fixed columns, so the cases can show what happens
    // when a text repeats their keys.
    rapidjson::Document object(rapidjson::kObjectType);
    Vorn::JsonUtil::AddMember(object, "name", "fixed", object.GetAllocator());
    Vorn::JsonUtil::AddMember(object, "streamId", "5", object.GetAllocator());
    MergeDetailArgs(object, argsText, form);
    // Comparing the written text checks the order of members and the types of values as well as
    // the content.
    return Vorn::JsonUtil::ToString(object);
}

TEST(MergeDetailArgsTest, KeyValueArrays)
{
    // Has no closing brace, because each case supplies the rest. A tail of just "}" means that the
    // text added nothing.
    const std::string fixed = R"j({"name":"fixed","streamId":"5")j";
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"j(["a", 1, "b", "s"])j", R"j(,"a":1,"b":"s"})j"},           // types kept
        {R"j(["a", 1, "b"])j", R"j(,"a":1})j"},                        // whole pairs only
        {R"j(["name", "x", "c", true])j", R"j(,"c":true})j"},          // a fixed member stays
        {R"j(["d", 1, "d", 2])j", R"j(,"d":1})j"},                     // the first value of a key
        {R"j([1, "v", "k", [2]])j", R"j(,"k":[2]})j"},                 // a key that is no string
        {R"j(["x"])j", "}"},
        {"[]", "}"},
        {"", "}"},
        {R"j({"o": 1})j", R"j(,"args":"{\"o\": 1}"})j"},             // not of the form
        {"word", R"j(,"args":"word"})j"},
        {R"j(["a", 1)j", R"j(,"args":"[\"a\", 1"})j"},                 // not JSON
    };
    for (const auto& [text, tail] : cases) {
        EXPECT_EQ(Merged(text, DetailArgsForm::KeyValueArray), fixed + tail) << text;
    }
}

// The mirror of the array cases: here an array, or valid JSON such as 12 that is no object, is
// kept whole under "args".
TEST(MergeDetailArgsTest, Objects)
{
    const std::string fixed = R"j({"name":"fixed","streamId":"5")j";
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"j({"a": 1, "b": {"c": [null]}})j", R"j(,"a":1,"b":{"c":[null]}})j"},
        {R"j({"streamId": 9, "e": false})j", R"j(,"e":false})j"},
        {"{}", "}"},
        {"[1, 2]", R"j(,"args":"[1, 2]"})j"},
        {"12", R"j(,"args":"12"})j"},
    };
    for (const auto& [text, tail] : cases) {
        EXPECT_EQ(Merged(text, DetailArgsForm::Object), fixed + tail) << text;
    }
}

// RapidJSON's default parser calls itself for each level, so 200000 levels could exhaust the
// stack. The depth has to be limited before such a text is parsed.
TEST(MergeDetailArgsTest, TextsNestedTooDeeplyAreKeptWholeAsAString)
{
    const size_t levels = 200000;
    const std::string deepArray = std::string(levels, '[') + std::string(levels, ']');
    const std::string deepObject = "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    // Each text is paired with the form its outer bracket fits, so the depth is the one reason to
    // refuse it.
    for (const auto& [text, form] : {std::pair{deepArray, DetailArgsForm::KeyValueArray},
                                     std::pair{deepObject, DetailArgsForm::Object}}) {
        rapidjson::Document object(rapidjson::kObjectType);
        MergeDetailArgs(object, text, form);
        // Stops the test if the member is missing, since RapidJSON asserts when an absent member
        // is indexed.
        ASSERT_TRUE(object.HasMember("args"));
        EXPECT_EQ(Vorn::JsonUtil::GetString(object["args"]), text);
    }
    // 64 levels are merged; 65 are not.
    const std::string inner64 = std::string(63, '[') + std::string(63, ']');
    // The outer array is a level too: 1 + 63 makes 64, the deepest text still merged.
    EXPECT_EQ(Merged("[\"k\"," + inner64 + "]", DetailArgsForm::KeyValueArray),
              R"j({"name":"fixed","streamId":"5","k":)j" + inner64 + "}");
    // 1 + 64 makes 65, one level too many, so the text goes under "args" unparsed.
    const std::string inner65 = std::string(64, '[') + std::string(64, ']');
    EXPECT_NE(Merged("[\"k\"," + inner65 + "]", DetailArgsForm::KeyValueArray).find("\"args\":"), std::string::npos);
    // Brackets inside strings do not count as nesting.
    EXPECT_EQ(Merged(R"j(["k", "[[[[{{{{", "q", "\"[[["])j", DetailArgsForm::KeyValueArray),
              R"j({"name":"fixed","streamId":"5","k":"[[[[{{{{","q":"\"[[["})j");
}

}  // namespace
}  // namespace EngineTest
