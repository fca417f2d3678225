// The bytes as an inference job's "model_gen_config.json" through ModelGenConfigReader::Read.
// Beyond "no crash": the count is never negative, and a failure leaves it 0 with a message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/BaseModule.h"
#include "fuzz/FuzzSupport.h"
#include "modules/summary/expert/ModelGenConfigReader.h"

using namespace Vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    static const Fuzz::ScratchFile file("expert-config");
    const std::string path = file.Write(Fuzz::TextOf(data, size));
    std::string error;
    const auto config = Module::Summary::ModelGenConfigReader::Read(path, error);
    if (config.moeLayerCount < 0) {
        Fuzz::Fail("a negative count");
    }
    if (!error.empty() && config.moeLayerCount != 0) {
        Fuzz::Fail("a count beside a failure");
    }
    Module::ModuleRequestHandler::ClearRequestContextError();
    return 0;
}
