#pragma once

// The signed-in account as the service keeps it, for the scripted test service: the announcements
// (paged, each unread until its read endpoint is called, the unread flag), the profile that
// GET /api/v1/me answers, and the security endpoints: codes per purpose with their cooldown, the
// phone change and the password change with the service's refusals.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::testing {

struct RecordedRequest;

struct AccountSecurityRules {
  std::string destination = "+8613800000000";  // the account's number while no profile is played
  // The code each purpose ("old_phone", "new_phone", "password") sends.
  std::map<std::string, std::string> codes{{"old_phone", "111111"}, {"new_phone", "222222"}, {"password", "333333"}};
  bool answersLocalCode = true;  // the answer carries `local_verification_code`, as a test service does
  int cooldownSeconds = 60;      // a second send of one purpose within it is RATE_LIMITED
  std::set<std::string> takenPhones;  // numbers ("+86…") bound to other accounts: PHONE_IN_USE
  bool smsConfigured = true;          // false: SMS_NOT_CONFIGURED
  bool smsFails = false;              // true: SMS_SEND_FAILED
};

class AccountPlay {
 public:
  using Json = nlohmann::ordered_json;

  struct Answer {
    int status = 200;
    std::string body;
  };

  // ITEMS newest first (id, title, published_at, optional preview and body, unread), PAGE_SIZE a page.
  void playAnnouncements(Json items, int pageSize);
  // PROFILE as GET /api/v1/me answers it (its `destination` changes with a phone change).
  void playProfile(Json profile);
  void playSecurity(AccountSecurityRules rules);

  Json announcements() const;
  Json profile() const;
  std::optional<std::string> password() const;  // the password last set

  // The answer for an account request, or none (not playing, another path).
  std::optional<Answer> answer(const RecordedRequest& request);

 private:
  struct SentCode {
    std::string code;
    std::string destination;
    std::chrono::steady_clock::time_point at;
    bool used = false;
  };

  std::optional<Answer> announcementAnswer(const RecordedRequest& request);
  std::optional<Answer> securityAnswer(const RecordedRequest& request);
  bool takeCode(const std::string& purpose, const std::string& code, const std::string& destination);

  mutable std::mutex mutex_;
  bool announcementsPlayed_ = false;
  Json announcements_ = Json::array();
  int pageSize_ = 10;
  std::optional<Json> profile_;
  std::optional<AccountSecurityRules> security_;
  std::map<std::string, SentCode> sent_;  // by purpose
  std::optional<std::string> password_;
};

}  // namespace halvex::testing
