#pragma once
// A detail row of the operator views as one line of text, every column and counter in order:
// answers of two roads compare as texts, and a mismatch shows the row that differs.

#include <string>

#include "protocol/OperatorMessages.h"

namespace Vorn::Test {

inline std::string DetailRowText(const Protocol::OperatorDetailInfoRes& row)
{
    std::string text = row.deviceId + "|" + row.stepId + "|" + row.name + "|" + row.type + "|" + row.accCore + "|" +
                       row.startTime + "|" + row.duration + "|" + row.waitTime + "|" + row.blockNum + "|" +
                       row.inputShape + "|" + row.inputType + "|" + row.inputFormat + "|" + row.outputShape + "|" +
                       row.outputType + "|" + row.outputFormat;
    for (const auto& [name, value] : row.pmuValues) {
        text += "|" + name + "=" + value;
    }
    return text;
}

}  // namespace Vorn::Test
