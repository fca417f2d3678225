// "unit/setCardAlias" in-process over a registered imported trace.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/SetCardAliasHandler.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::SetCardAliasRequest;
using Vorn::Protocol::SetCardAliasResponse;
using Vorn::Test::Call;

// Calls the handler directly, with no server in between. Store returns the error code of one
// request and StoredAlias reads the value back from the database, so a test checks the answer and
// its effect separately.
class SetCardAliasHandlerTest : public EngineTest::TextRepositoryFixture {
protected:
    void SetUp() override
    {
        TextRepositoryFixture::SetUp();
        OpenTrace(TraceSample());
    }

    int32_t Store(const std::string& alias, const std::string& rankId = EngineTest::LANE)
    {
        auto request = std::make_unique<SetCardAliasRequest>();
        request->params.rankId = rankId;
        request->params.cardAlias = alias;
        const auto answer = Call<SetCardAliasResponse>(handler, std::move(request));
        // The success flag and a zero code must agree, so the tests need to compare only the code.
        EXPECT_EQ(answer.Succeeded(), answer.ErrorCode() == 0) << alias;
        return answer.ErrorCode();
    }

    static std::string StoredAlias()
    {
        return GetTraceDatabase(Vorn::Module::RankId(EngineTest::LANE))->QueryCardAlias();
    }

    SetCardAliasHandler handler;
};

TEST_F(SetCardAliasHandlerTest, TheAliasIsStoredInTheCardsDatabase)
{
    // 500 characters is the longest alias accepted, as 501 is refused below. The empty alias
    // follows a stored one, so it must replace it.
    for (const std::string& alias : std::vector<std::string>{"train card-1 \xc3\xa9", "", std::string(500, 'a')}) {
        EXPECT_EQ(Store(alias), 0);
        EXPECT_EQ(StoredAlias(), alias);
    }
}

TEST_F(SetCardAliasHandlerTest, BadAliasesAndUnknownRanksStoreNothing)
{
    // Stored first so that the last check can tell a refused request from one that cleared or
    // replaced the alias.
    ASSERT_EQ(Store("kept"), 0);
    // The explicit length 3 keeps the zero byte inside the string; without it the alias would be
    // just "a".
    for (const std::string& alias :
         std::vector<std::string>{"a\tb", "a;b", std::string(501, 'a'), std::string("a\0b", 3)}) {
        EXPECT_EQ(Store(alias), REQUEST_PARAMS_ERROR);
    }
    // The alias is valid here, so the unknown rank alone causes the refusal.
    EXPECT_EQ(Store("fine", "no-such-rank"), CONNECT_DATABASE_FAILED);
    EXPECT_EQ(StoredAlias(), "kept");
}

}  // namespace
