#include "modules/global/GlobalProtocol.h"

#include "modules/global/GlobalRequestReaders.h"
#include "modules/global/GlobalResponseWriters.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

void GlobalProtocol::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_HEART_CHECK, ReadHeartCheckRequest);
    AddRequestParser(CMD_FILES_GET, ReadFilesGetRequest);
    AddRequestParser(CMD_FILES_UPDATE_PROJECT_EXPLORER, ReadProjectExplorerInfoUpdateRequest);
    AddRequestParser(CMD_FILES_GET_PROJECT_EXPLORER, ReadProjectExplorerInfoGetRequest);
    AddRequestParser(CMD_FILES_DELETE_PROJECT_EXPLORER, ReadProjectExplorerInfoDeleteRequest);
    AddRequestParser(CMD_FILES_CLEAR_PROJECT_EXPLORER, ReadProjectExplorerInfoClearRequest);
    AddRequestParser(CMD_FILES_CHECK_PROJECT_VALID, ReadProjectCheckValidRequest);
    AddRequestParser(CMD_GLOBAL_SET_BASELINE, ReadBaselineSettingRequest);
    AddRequestParser(CMD_GLOBAL_CANCEL_BASELINE, ReadBaselineCancelRequest);
    AddRequestParser(CMD_MODULE_CONFIG_GET, ReadHeartCheckRequest);
}

void GlobalProtocol::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddResponseWriter(CMD_HEART_CHECK, WriteTokenHeartCheckResponse);
    AddResponseWriter(CMD_FILES_GET, WriteFilesGetResponse);
    AddResponseWriter(CMD_FILES_UPDATE_PROJECT_EXPLORER, WriteProjectExplorerInfoUpdateResponse);
    AddResponseWriter(CMD_FILES_GET_PROJECT_EXPLORER, WriteProjectExplorerInfoGetResponse);
    AddResponseWriter(CMD_FILES_DELETE_PROJECT_EXPLORER, WriteProjectExplorerInfoDeleteResponse);
    AddResponseWriter(CMD_FILES_CLEAR_PROJECT_EXPLORER, WriteProjectExplorerInfoClearResponse);
    AddResponseWriter(CMD_FILES_CHECK_PROJECT_VALID, WriteProjectCheckValidResponse);
    AddResponseWriter(CMD_GLOBAL_SET_BASELINE, WriteBaselineSettingResponse);
    AddResponseWriter(CMD_GLOBAL_CANCEL_BASELINE, WriteBaselineCancelResponse);
    AddResponseWriter(CMD_MODULE_CONFIG_GET, WriteModuleConfigGetResponse);
}

void GlobalProtocol::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_FILES_READ_FAIL, WriteReadFileFailEvent);
}

}  // namespace Vorn::Protocol
