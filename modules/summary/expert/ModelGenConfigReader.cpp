/*
 * Reads a JSON file and extracts the layer count that tells ExpertHotspotParser how many lines to
 * keep. The checks run from the raw text to the value itself, and the first that fails ends the
 * read, so the count is set only after all of them have passed.
 */
#include "modules/summary/expert/ModelGenConfigReader.h"

#include <cstdint>
#include <exception>

#include "common/JsonUtil.h"
#include "modules/import/trace/FileReader.h"
#include "modules/summary/parallel/SummaryErrorTable.h"

namespace Vorn::Module::Summary {

ModelGenConfig ModelGenConfigReader::Read(const std::string& path, std::string& error)
{
    ModelGenConfig config;
    const std::string text = FileReader().ReadJsonArray(path, 0, 0);
    if (text.empty()) {
        error = "Fail to read model gen config file, the file is empty.";
        SetRequestError(READ_MODEL_GEN_CONFIG_FAILED);
        return config;
    }
    try {
        std::string parseError;
        const auto document = JsonUtil::TryParse(text, parseError);
        if (!parseError.empty() || !document.has_value()) {
            error = parseError;
            return config;
        }
        if (!document->IsObject()) {
            error = "Fail to parser config file, data in wrong format.";
            SetRequestError(READ_MODEL_GEN_CONFIG_FAILED);
            return config;
        }
        // A missing count is no error: `error` stays untouched, and the parser then keeps no
        // lines.
        if (!document->HasMember("num_moe_layers")) {
            return config;
        }
        // Only the low 32 bits count: "3000000000" is a negative count.
        const auto count = static_cast<int32_t>(static_cast<uint32_t>(JsonUtil::GetInt(*document, "num_moe_layers")));
        // The example above wraps to -1294967296 and is refused here, before it can serve as a
        // line count.
        if (count < 0) {
            error = "Fail to read model gen config file, the number of moe layer can't less than zero.";
            SetRequestError(READ_MODEL_GEN_CONFIG_FAILED);
            return config;
        }
        config.moeLayerCount = count;
    } catch (const std::exception& failure) {
        error = std::string("Fail to parser meta data file context. Except: ") + failure.what();
        SetRequestError(PARSE_META_DATA_FAILED);
        // Upholds the zeroed record on failure, whichever statement threw.
        config = {};
    }
    return config;
}

}  // namespace Vorn::Module::Summary
