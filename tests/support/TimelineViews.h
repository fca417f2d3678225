#pragma once
// Every timeline view a user opens on an imported rank, asked over the WebSocket: the rank's
// "parse/success" (lane tree and time range), then for each lane of that tree its slices
// ("unit/threadTraces") and its statistics ("unit/threads"), and the rank's
// "systemView/overall". Keyed by view, for comparing a backend's answers with a fresh one's:
//
//   const auto views = AskTimelineViews(backend, success->json["body"]);
//   EXPECT_EQ(views, AskTimelineViews(fresh, freshSuccess->json["body"]));

#include <map>
#include <string>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"

namespace Vorn::Test {

// `parseSuccess` is the body of the rank's "parse/success". Answers are kept as AnswerText
// gives them.
std::map<std::string, std::string> AskTimelineViews(BackendSession& backend, const rapidjson::Value& parseSuccess);

// The lane views as the unit tree asks them, in the open project `project` (none when empty)
// and with an empty "dbPath": for each lane its slices, then for the lane's first slice its
// details ("unit/threadDetail") and flows ("unit/flows"), and "search/all/slices" of that
// slice's name over the rank.
std::map<std::string, std::string> AskLaneViewsIn(BackendSession& backend, const rapidjson::Value& parseSuccess,
                                                  const std::string& project);

// An answer as the views keep it: its body as JSON text; "failed <code> <message>" for an answer
// that failed, so that two failures compare by what they say; empty when none came.
std::string AnswerText(const rapidjson::Value& answer);

// A copy of a rank's "parse/success" body with its card id replaced: the lanes of a file shown
// under another card, such as the baseline's.
rapidjson::Document UnderCard(const rapidjson::Value& parseSuccess, const std::string& card);

// Every view of `actual` equal to `expected` and none more, each difference named as a failure
// of `what`.
void ExpectSameViews(const std::map<std::string, std::string>& expected,
                     const std::map<std::string, std::string>& actual, const std::string& what);

// The views with every "Baseline_" written away: a baseline's card compared with its file alone.
std::map<std::string, std::string> WithoutBaselineMark(std::map<std::string, std::string> views);

// `text` with every `from` written as `to`: answers of two copies of one input, told apart
// only by their folders, compared as one.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace Vorn::Test
