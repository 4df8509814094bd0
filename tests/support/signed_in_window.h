#pragma once

// What the scripted service answers for a window signed in as "acct-1": the profile, a one-model
// catalogue, a recent list with conversation c1, c1's history and no unread announcements.

#include <string>

#include "tests/service/test_service.h"

namespace halvex::testing {

inline std::string streamPathOf(const std::string& conversationId) {
  return "/api/v1/conversations/" + conversationId + "/messages/stream/interactive";
}

// Answers with TITLE for c1 and HISTORY as its messages; the history route is returned, so a test
// can limit how often it answers.
inline Reply scriptSignedInWindow(TestService& service, const std::string& title, const Json& history) {
  service.on("GET", "/api/v1/me").data({{"id", "acct-1"}, {"destination", "+8613800000000"}});
  service.on("GET", "/api/v1/catalog/models").data(Json::parse(R"([{"id": "model-a", "platform_default": true}])"));
  service.on("GET", "/api/v1/conversations").data(Json::array({Json{{"id", "c1"}, {"title", title}}}));
  Reply messages = service.on("GET", "/api/v1/conversations/c1/messages");
  messages.data(history);
  service.on("GET", "/api/v1/announcements/unread").data(false);
  return messages;
}

}  // namespace halvex::testing
