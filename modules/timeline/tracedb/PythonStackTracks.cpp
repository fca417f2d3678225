#include "modules/timeline/tracedb/PythonStackTracks.h"

#include "modules/timeline/tracedb/MetaTypeNames.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int PYTORCH_API_META_TYPE = 5;
constexpr int TEXT_META_TYPE = 27;

std::string MetaTypeName(int number)
{
    return Protocol::GetMetaTypeName(number).value_or("");
}

// The rest of `id` after `prefix`; empty when `id` does not start with it.
std::string_view RestAfter(std::string_view id, std::string_view prefix)
{
    return id.starts_with(prefix) ? id.substr(prefix.size()) : std::string_view{};
}

}  // namespace

const std::string& TextPythonStackPrefix()
{
    static const std::string prefix = std::string(PYTHON_STACK_PREFIX) + "text:";
    return prefix;
}

bool ResolvePythonStackTrack(std::string& trackId, std::string& metaType)
{
    // The longer prefix first: an imported-trace id also starts with the plain one.
    const std::string& textPrefix = TextPythonStackPrefix();
    if (std::string_view(trackId).starts_with(textPrefix)) {
        const std::string_view rest = RestAfter(trackId, textPrefix);
        if (rest.empty()) {
            return false;
        }
        trackId = std::string(rest);
        metaType = MetaTypeName(TEXT_META_TYPE);
        return true;
    }
    if (RestAfter(trackId, PYTHON_STACK_PREFIX).empty()) {
        return false;
    }
    trackId = PYTHON_CALL_THREAD;
    metaType = MetaTypeName(PYTORCH_API_META_TYPE);
    return true;
}

}  // namespace Vorn::Module::Timeline
