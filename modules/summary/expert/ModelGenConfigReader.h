#pragma once
// The model generation configuration of an inference job: only "num_moe_layers" is read.
//
//   {"num_moe_layers": 58, "other": 1} -> {58}
//   {} -> {0}, no message;  [] -> {0}, "Fail to parser config file, data in wrong format.", 4301
//
// A failure writes its message into `error`, records its Summary error code for the request
// (none for a JSON syntax error) and gives the zeroed record.

#include <string>

#include "protocol/ExpertDataRecords.h"

namespace Vorn::Module::Summary {

class ModelGenConfigReader {
public:
    static ModelGenConfig Read(const std::string& path, std::string& error);
};

}  // namespace Vorn::Module::Summary
