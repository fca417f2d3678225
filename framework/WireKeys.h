#pragma once
// Keys and values of the message envelope on the wire. Every request, response and
// event is one JSON object; the module's own data stands under "params" or "body".

namespace Vorn::Protocol::WireKeys {

inline constexpr const char* ID = "id";
inline constexpr const char* TYPE = "type";
inline constexpr const char* MODULE_NAME = "moduleName";
inline constexpr const char* COMMAND = "command";
inline constexpr const char* PROJECT_NAME = "projectName";
inline constexpr const char* FILE_ID = "fileId";
inline constexpr const char* PARAMS = "params";
inline constexpr const char* REQUEST_ID = "requestId";
inline constexpr const char* RESULT = "result";
inline constexpr const char* ERROR = "error";
inline constexpr const char* ERROR_CODE = "code";
inline constexpr const char* ERROR_MESSAGE = "message";
inline constexpr const char* BODY = "body";
inline constexpr const char* EVENT_NAME = "eventName";

inline constexpr const char* TYPE_REQUEST = "request";
inline constexpr const char* TYPE_RESPONSE = "response";
inline constexpr const char* TYPE_EVENT = "event";

}  // namespace Vorn::Protocol::WireKeys
