/*
 * Answers the account requests of the scripted test service from state installed by the play
 * calls. Every entry point holds the one mutex. `answer` takes it once and then hands off to the
 * announcement and security helpers, which change the stored state in place. That state is the
 * unread flags, the codes sent per purpose, the profile's or rules' phone number and the last
 * password. Replies are JSON bodies shaped as {"data": …} with status 200, or as {"error":
 * {"code": …}} with the refusal's status.
 */
#include "tests/service/account_play.h"

#include <regex>

#include "tests/service/test_service.h"

namespace halvex::testing {

namespace {

// Matched as a prefix, and the remainder selects the list, `/unread` or `/{id}/read`.
const std::string kAnnouncements = "/api/v1/announcements";

AccountPlay::Answer accountData(const nlohmann::ordered_json& value) {
  return AccountPlay::Answer{200, nlohmann::ordered_json{{"data", value}}.dump()};
}

AccountPlay::Answer accountRefusal(int status, const std::string& code) {
  return AccountPlay::Answer{status, nlohmann::ordered_json{{"error", {{"code", code}}}}.dump()};
}

// Characters as the service counts a password: code points of its UTF-8.
size_t codePoints(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is the bytes C3 A9; A9
  // & 0xC0 == 0x80, so it counts once.
  size_t count = 0;
  for (const unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Lets string and numeric ids match a path segment alike: "a7" stays "a7", and the number 7 dumps
// to "7".
std::string idText(const nlohmann::ordered_json& id) {
  return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

// Non-array items become an empty list. The page size is raised to at least 1, so a page holds
// rows whenever any remain past its start.
void AccountPlay::playAnnouncements(Json items, int pageSize) {
  std::lock_guard lock(mutex_);
  announcementsPlayed_ = true;
  announcements_ = items.is_array() ? std::move(items) : Json::array();
  pageSize_ = std::max(1, pageSize);
}

void AccountPlay::playProfile(Json profile) {
  std::lock_guard lock(mutex_);
  profile_ = std::move(profile);
}

// New rules forget every code sent so far, so old codes stop working and every cooldown starts
// over.
void AccountPlay::playSecurity(AccountSecurityRules rules) {
  std::lock_guard lock(mutex_);
  security_ = std::move(rules);
  sent_.clear();
}

AccountPlay::Json AccountPlay::announcements() const {
  std::lock_guard lock(mutex_);
  return announcements_;
}

AccountPlay::Json AccountPlay::profile() const {
  std::lock_guard lock(mutex_);
  return profile_.value_or(Json());
}

std::optional<std::string> AccountPlay::password() const {
  std::lock_guard lock(mutex_);
  return password_;
}

// A played profile answers GET /api/v1/me before anything else. Announcements are tried only once
// played. A request they don't handle falls through to the security endpoints, and none tells the
// caller that no account play matched.
std::optional<AccountPlay::Answer> AccountPlay::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (profile_ && request.method == "GET" && request.path == "/api/v1/me") return accountData(*profile_);
  if (announcementsPlayed_) {
    if (auto answer = announcementAnswer(request)) return answer;
  }
  if (security_) return securityAnswer(request);
  return std::nullopt;
}

std::optional<AccountPlay::Answer> AccountPlay::announcementAnswer(const RecordedRequest& request) {
  if (request.path.compare(0, kAnnouncements.size(), kAnnouncements) != 0) return std::nullopt;
  const std::string rest = request.path.substr(kAnnouncements.size());
  if (request.method == "GET" && rest.empty()) {
    int page = 1;
    // A missing `page` means 1. Text `stoi` rejects, or a page below 1, gets a 422.
    try {
      page = std::stoi(request.query("page").value_or("1"));
    } catch (const std::exception&) {
      return accountRefusal(422, "VALIDATION_ERROR");
    }
    if (page < 1) return accountRefusal(422, "VALIDATION_ERROR");
    Json rows = Json::array();
    // With page size 10 and page 3, `first` is 20 and rows 20–29 are returned. `more` is true only
    // if 30 < the item count.
    const size_t first = static_cast<size_t>(page - 1) * static_cast<size_t>(pageSize_);
    for (size_t index = first; index < announcements_.size() && index < first + pageSize_; ++index) {
      Json row = announcements_[index];
      row.erase("body");  // the list carries previews; the body comes with the read
      rows.push_back(std::move(row));
    }
    return accountData(Json{{"items", rows}, {"more", first + pageSize_ < announcements_.size()}});
  }
  // True as soon as any item has a boolean `unread` of true. Non-boolean values count as read.
  if (request.method == "GET" && rest == "/unread") {
    for (const Json& item : announcements_) {
      const auto unread = item.find("unread");
      if (unread != item.end() && unread->is_boolean() && unread->get<bool>()) return accountData(true);
    }
    return accountData(false);
  }
  // POST /{id}/read marks the first item with that id read and returns its detail. An empty or
  // absent body falls back to the preview, and other missing texts become "". An unknown id gets a
  // 404.
  static const std::regex read("^/([^/]+)/read$");
  std::smatch match;
  if (request.method == "POST" && std::regex_match(rest, match, read)) {
    for (Json& item : announcements_) {
      if (idText(item.value("id", Json())) != match[1].str()) continue;
      item["unread"] = false;
      // Members as given, null and absent ones as empty texts.
      const auto text = [&item](const char* key) {
        const auto found = item.find(key);
        return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
      };
      const std::string body = text("body");
      return accountData(Json{{"id", item["id"]},
                              {"title", text("title")},
                              {"body", body.empty() ? text("preview") : body},
                              {"published_at", text("published_at")}});
    }
    return accountRefusal(404, "NOT_FOUND");
  }
  return std::nullopt;
}

// Codes are single-use. This fails when none was sent for the purpose, when it was already used,
// or when it differs from the code given. A non-empty destination must also equal the number it
// was sent to. Only success marks the code used.
bool AccountPlay::takeCode(const std::string& purpose, const std::string& code, const std::string& destination) {
  const auto found = sent_.find(purpose);
  if (found == sent_.end() || found->second.used || found->second.code != code) return false;
  if (!destination.empty() && found->second.destination != destination) return false;
  found->second.used = true;
  return true;
}

// Handles only POSTs to the three paths and returns none for anything else. It needs a "Bearer "
// authorization header, with any token accepted, and a JSON object body, else 401 or 422. It is
// called only while rules are played.
std::optional<AccountPlay::Answer> AccountPlay::securityAnswer(const RecordedRequest& request) {
  const bool codes = request.path == "/api/v1/auth/security-codes";
  const bool phone = request.path == "/api/v1/auth/change-phone";
  const bool passwordChange = request.path == "/api/v1/auth/change-password";
  if (request.method != "POST" || !(codes || phone || passwordChange)) return std::nullopt;
  if (!request.header("authorization").value_or("").starts_with("Bearer ")) return accountRefusal(401, "UNAUTHENTICATED");
  Json body;
  try {
    body = request.json();
  } catch (const std::exception&) {
    return accountRefusal(422, "VALIDATION_ERROR");
  }
  if (!body.is_object()) return accountRefusal(422, "VALIDATION_ERROR");
  const AccountSecurityRules& rules = *security_;
  // The played profile's number, else the rules' own.
  const std::string current = profile_ ? profile_->value("destination", std::string()) : rules.destination;
  // A profile whose `channel` is not "sms" refuses all three endpoints. An absent channel counts
  // as "sms".
  if (profile_ && profile_->value("channel", std::string("sms")) != "sms") return accountRefusal(400, "PHONE_REQUIRED");
  // "+86", a 1, then exactly ten digits: "+8613800000000" passes.
  static const std::regex mainland("^\\+861[0-9]{10}$");
  const auto text = [&body](const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
  };

  // The checks run in a fixed order: a known purpose, then for "new_phone" a well-formed,
  // different and free number, then SMS availability, then the per-purpose cooldown. Any refusal
  // leaves the previous send's time untouched.
  if (codes) {
    const std::string purpose = text("purpose");
    if (!rules.codes.contains(purpose)) return accountRefusal(422, "VALIDATION_ERROR");
    std::string destination = current;
    if (purpose == "new_phone") {
      destination = text("new_phone");
      if (!std::regex_match(destination, mainland)) return accountRefusal(422, "VALIDATION_ERROR");
      if (destination == current) return accountRefusal(400, "NEW_PHONE_REQUIRED");
      if (rules.takenPhones.contains(destination)) return accountRefusal(409, "PHONE_IN_USE");
    }
    if (!rules.smsConfigured) return accountRefusal(503, "SMS_NOT_CONFIGURED");
    if (rules.smsFails) return accountRefusal(502, "SMS_SEND_FAILED");
    const auto now = std::chrono::steady_clock::now();
    const auto earlier = sent_.find(purpose);
    // With 60 s, a second send 30 s after the last is refused; one at 60 s or later goes through.
    if (earlier != sent_.end() && now - earlier->second.at < std::chrono::seconds(rules.cooldownSeconds)) {
      return accountRefusal(429, "RATE_LIMITED");
    }
    const std::string code = rules.codes.at(purpose);
    // Recording the destination ties the code to the number it went to. Overwriting the entry
    // resets `used`, so a resent code is good again.
    sent_[purpose] = SentCode{code, destination, now, false};
    return accountData(rules.answersLocalCode ? Json{{"local_verification_code", code}} : Json::object());
  }

  // Length counts code points, from 8 to 128. The "password" code must be unused and sent to the
  // current number. The password is stored only after both checks pass.
  if (passwordChange) {
    const std::string password = text("password");
    const size_t length = codePoints(password);
    if (length < 8 || length > 128) return accountRefusal(422, "VALIDATION_ERROR");
    if (!takeCode("password", text("code"), current)) return accountRefusal(400, "INVALID_CODE");
    password_ = password;
    return accountData(nullptr);
  }

  const std::string newPhone = text("new_phone");
  if (!std::regex_match(newPhone, mainland)) return accountRefusal(422, "VALIDATION_ERROR");
  if (newPhone == current) return accountRefusal(400, "NEW_PHONE_REQUIRED");
  if (rules.takenPhones.contains(newPhone)) return accountRefusal(409, "PHONE_IN_USE");
  // Both codes are checked before either is spent, so one wrong code leaves the other usable.
  const auto oldSent = sent_.find("old_phone");
  const auto newSent = sent_.find("new_phone");
  const bool oldGood = oldSent != sent_.end() && !oldSent->second.used && oldSent->second.code == text("old_code") &&
                       oldSent->second.destination == current;
  const bool newGood = newSent != sent_.end() && !newSent->second.used && newSent->second.code == text("new_code") &&
                       newSent->second.destination == newPhone;
  if (!oldGood || !newGood) return accountRefusal(400, "INVALID_CODE");
  takeCode("old_phone", text("old_code"), current);
  takeCode("new_phone", text("new_code"), newPhone);
  // The new number replaces the profile's destination, or the rules' when no profile is played.
  // Later sends and checks then treat it as current.
  if (profile_) (*profile_)["destination"] = newPhone;
  else security_->destination = newPhone;
  return accountData(Json{{"destination", newPhone}});
}

}  // namespace halvex::testing
