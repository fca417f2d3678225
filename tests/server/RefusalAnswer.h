#pragma once
// What the failed answer to a request that no module read must say, checked the same way
// whether it is written in-process or read off the WebSocket.

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "common/JsonUtil.h"

namespace ServerTest {

// A response, failed with code 1101, naming the request by its id as the request wrote it
// (JSON text: "7", "\"7\""), its module and command; its message is `message`, or starts with
// it when `message` ends in "*".
inline void ExpectRefusal(const rapidjson::Value& answer, const std::string& requestId, const std::string& moduleName,
                          const std::string& command, const std::string& message)
{
    ASSERT_TRUE(answer.IsObject());
    EXPECT_STREQ(answer["type"].GetString(), "response");
    std::string id;
    Vorn::JsonUtil::WriteCompact(answer["requestId"], id);
    EXPECT_EQ(id, requestId);
    EXPECT_EQ(answer["moduleName"].GetString(), moduleName);
    EXPECT_EQ(answer["command"].GetString(), command);
    EXPECT_FALSE(answer["result"].GetBool());
    EXPECT_EQ(answer["error"]["code"].GetInt(), 1101);
    const std::string text = answer["error"]["message"].GetString();
    if (!message.empty() && message.back() == '*') {
        EXPECT_EQ(text.rfind(message.substr(0, message.size() - 1), 0), 0u) << text;
    } else {
        EXPECT_EQ(text, message);
    }
}

}  // namespace ServerTest
