/*
 * Passes the path lock to Database and supplies the fallback answers for a trace database without
 * the data asked for. The query methods report false without touching their output arguments, and
 * the text getters give an empty string. Callers must therefore check the result before they use
 * an output.
 */
#include "modules/timeline/VirtualTraceDatabase.h"

#include <utility>

namespace Vorn::Module::Timeline {

VirtualTraceDatabase::VirtualTraceDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock)) {}

VirtualTraceDatabase::~VirtualTraceDatabase() = default;

// ---- Time range, card alias and the answers of data one flavour lacks ----

bool VirtualTraceDatabase::QueryExtremumTimestamp(uint64_t& /* minTimestamp */, uint64_t& /* maxTimestamp */)
{
    return false;
}

// False here means that no alias was stored.
bool VirtualTraceDatabase::SetCardAlias(const Protocol::SetCardAliasParams& /* params */)
{
    return false;
}

std::string VirtualTraceDatabase::QueryCardAlias()
{
    return {};
}

std::string VirtualTraceDatabase::GetRawHostName()
{
    return {};
}

bool VirtualTraceDatabase::QueryDeviceSlicesByName(const std::string& /* rankId */, const std::string& /* name */,
                                                   const std::string& /* metaType */,
                                                   std::vector<Protocol::NamedSliceItem>& /* slices */)
{
    return false;
}

bool VirtualTraceDatabase::QueryFwdBwdDataFromKvix(std::vector<Protocol::TraceSliceItem>& /* slices */)
{
    return false;
}

bool VirtualTraceDatabase::QueryCommunicationOpsWithConnectionId(std::vector<Protocol::TraceSliceItem>& /* slices */)
{
    return false;
}

}  // namespace Vorn::Module::Timeline
