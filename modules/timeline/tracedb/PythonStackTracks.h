#pragma once
// Python call-stack lanes. The timeline names such a lane by PYTHON_STACK_PREFIX and the
// thread id; a lane of an imported trace carries TextPythonStackPrefix() instead.

#include <string>
#include <string_view>

namespace Vorn::Module::Timeline {

inline constexpr std::string_view PYTHON_STACK_PREFIX = "python_stack:";
// The thread id under which a profiler database keeps its python calls.
inline constexpr const char* PYTHON_CALL_THREAD = "pytorch";

// "python_stack:text:", built once and kept for the life of the process.
const std::string& TextPythonStackPrefix();

// Turns a python-stack lane id into the thread and kind the trace databases answer for: an
// imported-trace id into its thread and "TEXT", a profiler id into "pytorch" and
// "PYTORCH_API". A bare prefix or any other id is left as is. True when both were rewritten.
bool ResolvePythonStackTrack(std::string& trackId, std::string& metaType);

}  // namespace Vorn::Module::Timeline
