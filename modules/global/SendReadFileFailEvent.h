#pragma once
// Tells the front end that a file of an import cannot be read: the event "files/read/fail"
// with body {"filePath", "error"}. Callable from any thread; reports nothing back.

#include <string>

namespace Vorn::Module::Global {

void SendReadFileFailEvent(const std::string& filePath, const std::string& error);

}  // namespace Vorn::Module::Global
