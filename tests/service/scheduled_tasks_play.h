#pragma once

// The account's scheduled tasks as the service keeps them, for the scripted test service: the
// list with its presets, create, update, delete, switch on or off, run now and each task's runs.
// A switch makes the Nth request of these routes fail, and a delay holds every answer back.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::testing {

class ScheduledTasksPlay {
 public:
  using Json = nlohmann::ordered_json;

  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  // TASKS and PRESETS as the list answers them; RUNS maps a task id to its runs.
  void play(Json tasks, Json presets, Json runs);
  // The Nth request of these routes from now on (1: the next one) fails with a 500 and CODE.
  void failRequest(int nth, std::string code);
  void setDelay(std::chrono::milliseconds delay);
  Json tasks() const;

  // The answer for a request below /api/v1/scheduled-tasks, or none (not playing, other path).
  std::optional<Answer> answer(const std::string& method, const std::string& path, const std::string& body);

 private:
  void carryOutRuns();  // the run-now requests whose turn has come

  mutable std::mutex mutex_;
  bool playing_ = false;
  Json tasks_ = Json::array();
  Json presets_ = Json::array();
  Json runs_ = Json::object();
  int created_ = 0;
  std::map<std::string, int> pendingRuns_;  // run now: list answers until the run is carried out
  int untilFailure_ = 0;  // 0: no failure planned
  std::string failureCode_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace halvex::testing
