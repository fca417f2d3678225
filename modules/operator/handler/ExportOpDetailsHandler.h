#pragma once
// "operator/exportDetails": writes a rank's statistic rows ("Operator Type", "Input Shape",
// "Communication Operator Type") or detail rows ("Operator", "Communication Operator"), or
// their comparison with the baseline, to a CSV file in the project's folder:
//   <folder>/operator_detail_group_by_<group>_<file id, one safe component>_<seconds>.csv
// Plain exports read 1000-row pages; a file stops after the row that passes the byte limit
// (1 GiB), and the answer says so. A file that cannot be made or written fails the answer with
// why ("The export cannot be written into /p: folder is not writable (...)."); a file whose
// writing failed is removed, for a part would pass for the whole.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "modules/operator/OperatorRequestHandler.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Operator {

class ExportOpDetailsHandler : public OperatorRequestHandler {
public:
    static constexpr uint64_t DEFAULT_BYTE_LIMIT = 1073741824;

    ExportOpDetailsHandler();
    ~ExportOpDetailsHandler() override;
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing: a smaller limit shows the cut without a 1 GiB file.
    void SetByteLimit(uint64_t limit) { byteLimit = limit; }
    // Visible for testing: "/", "\" and ":" of the file id become "_"; the name is cut to 255
    // bytes by shortening the file id from its start.
    static std::string ExportFileName(const std::string& group, const std::string& fileId, int64_t seconds);

private:
    using Request = Protocol::OperatorExportDetailsRequest;
    using Response = Protocol::OperatorExportDetailsResponse;

    bool ExportByGroup(Request& request, Response& response);
    bool ExportCompareByGroup(Request& request, Response& response);
    bool ExportStatistic(Request& request, Response& response);
    bool ExportDetail(Request& request, Response& response);
    bool ExportStatisticCompare(Request& request, Response& response);
    bool ExportDetailCompare(Request& request, Response& response);
    template <typename Page, typename Layout, typename Query>
    bool ExportPages(Request& request, Response& response, const Layout& layouts, Query query, const char* failureText,
                     int failureCode);
    template <typename CompareRequest, typename Page, typename Layout, typename Compare>
    bool ExportComparison(Request& request, Response& response, const Layout& layouts, Compare compare);
    bool OpenExportFile(const Request& request, Response& response);
    // False once the bytes written pass the limit (the text is written all the same), or once
    // a write failed.
    bool WriteExportText(std::string_view text);
    bool CloseExportFile();
    // Notes the first write failure of the open file, with the system's words.
    void NoteWriteFailure();
    // The export's failure as its answer says it; empty when nothing failed on the file. A
    // write failure removes the file and clears the answer's path.
    std::string FinishFileFailure(Response& response);

    std::ofstream file;
    std::string failure;        // why the file could not be made or written
    bool writeFailed = false;
    uint64_t byteLimit = DEFAULT_BYTE_LIMIT;
    uint64_t bytesWritten = 0;
};

}  // namespace Vorn::Module::Operator
