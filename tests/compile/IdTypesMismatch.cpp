// Each case passes one id where another kind is asked and must not compile; the case
// RIGHT_TYPES makes the same calls with the types asked and must compile, so that a
// failure of the others is the type check and nothing else.

#include "database/RankResolver.h"

int main()
{
    using namespace Vorn::Module;
    auto& resolver = RankResolver::Instance();
#if defined(RIGHT_TYPES)
    resolver.ForgetFile(DbPath("/runs/a/x.db"));
    resolver.RegisterBaseline(FileId("Baseline_host 0"), DbPath("/runs/a/x.db"));
    resolver.ForgetRanks({RankId("host 0")});
#elif defined(RANK_FOR_PATH)
    resolver.ForgetFile(RankId("host 0"));
#elif defined(RANK_FOR_FILE)
    resolver.RegisterBaseline(RankId("host 0"), DbPath("/runs/a/x.db"));
#elif defined(PATH_FOR_RANK)
    resolver.ForgetRanks({DbPath("/runs/a/x.db")});
#elif defined(TEXT_FOR_PATH)
    resolver.ForgetFile(std::string("/runs/a/x.db"));
#endif
    return 0;
}
