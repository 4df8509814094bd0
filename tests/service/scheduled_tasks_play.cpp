/*
 * Answers the scheduled-task routes from JSON state kept under one mutex: the list with its
 * presets, create, update, delete, enable, run now and each task's runs. Each call of answer takes
 * the lock, checks that the path lies under the root and counts down a planned failure. It then
 * splits the rest of the path into parts and picks the route by their count and the method. A
 * run-now starts a countdown that only list requests advance; carryOutRuns then ends the run and
 * prepends a run record. Nothing is answered until play has been called.
 */
#include "tests/service/scheduled_tasks_play.h"

#include <ctime>

namespace halvex::testing {

namespace {
const std::string kRoot = "/api/v1/scheduled-tasks";

// Second-precision UTC time, stamped on manual_at and on each finished run record.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}
}  // namespace

// Called once by each list request, after that list was copied. A run-now sets the count to 2: the
// first list lowers it to 1 and keeps it; the second lowers it to 0, clears manual_at and prepends
// a run record, so two list answers still show the run pending and the third shows it done. erase
// returns the next iterator, so entries can be removed during the walk.
void ScheduledTasksPlay::carryOutRuns() {
  for (auto it = pendingRuns_.begin(); it != pendingRuns_.end();) {
    if (--it->second > 0) {
      ++it;
      continue;
    }
    for (Json& task : tasks_) {
      if (task.value("id", std::string()) != it->first) continue;
      task["manual_at"] = nullptr;
      Json& runs = runs_[it->first];
      // A task without played runs, or whose runs are not a list, gets a new list; the newest
      // record goes first.
      if (!runs.is_array()) runs = Json::array();
      runs.insert(runs.begin(), Json{{"status", "成功"}, {"detail", "已按要求完成本次运行。"}, {"finished_at", nowText()}});
    }
    it = pendingRuns_.erase(it);
  }
}

// A tasks or presets value that is not an array, or a runs value that is not an object, becomes
// empty. The created counter, pending runs and any planned failure are kept.
void ScheduledTasksPlay::play(Json tasks, Json presets, Json runs) {
  std::lock_guard lock(mutex_);
  playing_ = true;
  tasks_ = tasks.is_array() ? std::move(tasks) : Json::array();
  presets_ = presets.is_array() ? std::move(presets) : Json::array();
  runs_ = runs.is_object() ? std::move(runs) : Json::object();
}

// Example: 1 fails the next request, 2 lets one through and fails the second; 0 or less plans no
// failure.
void ScheduledTasksPlay::failRequest(int nth, std::string code) {
  std::lock_guard lock(mutex_);
  untilFailure_ = nth;
  failureCode_ = std::move(code);
}

void ScheduledTasksPlay::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

ScheduledTasksPlay::Json ScheduledTasksPlay::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

std::optional<ScheduledTasksPlay::Answer> ScheduledTasksPlay::answer(const std::string& method, const std::string& path,
                                                                     const std::string& body) {
  std::lock_guard lock(mutex_);
  if (!playing_ || path.compare(0, kRoot.size(), kRoot) != 0) return std::nullopt;
  // Rejects paths that only begin with the root's text, where the next character is not a slash.
  if (path.size() > kRoot.size() && path[kRoot.size()] != '/') return std::nullopt;
  Answer answer;
  answer.delay = delay_;
  const auto data = [&answer](const Json& value) {
    answer.body = Json{{"data", value}}.dump();
    return answer;
  };
  const auto error = [&answer](int status, const std::string& code) {
    answer.status = status;
    answer.body = Json{{"error", {{"code", code}}}}.dump();
    return answer;
  };
  // The countdown runs before the path is parsed, so every request under the root counts, even one
  // that would answer 404.
  if (untilFailure_ > 0 && --untilFailure_ == 0) return error(500, failureCode_);

  // The parts after the root: none, the id, then "run", "runs" or "enabled".
  std::vector<std::string> parts;
  // Example: "/api/v1/scheduled-tasks/t1/run" gives ["t1", "run"]. A trailing slash after the root
  // gives one empty part, which finds no task unless a task has an empty id.
  for (size_t at = kRoot.size(); at < path.size();) {
    const size_t from = at + 1;
    const size_t to = path.find('/', from);
    parts.push_back(path.substr(from, to == std::string::npos ? std::string::npos : to - from));
    at = to == std::string::npos ? path.size() : to;
  }
  const Json request = Json::parse(body, nullptr, false);
  if (parts.empty()) {
    if (method == "GET") {
      // The list is copied before pending runs advance, so a run finishing on this request first
      // shows in the next list.
      const Json listed{{"tasks", tasks_}, {"presets", presets_}};
      carryOutRuns();
      return data(listed);
    }
    if (method != "POST" || !request.is_object()) return error(400, "BAD_REQUEST");
    // Ids count up per instance (task-new-1, task-new-2, …); the request object is stored as the
    // spec unchanged.
    const std::string id = "task-new-" + std::to_string(++created_);
    tasks_.push_back(Json{{"id", id},
                          {"spec", request},
                          {"enabled", true},
                          {"next_at", nullptr},
                          {"manual_at", nullptr},
                          {"conversation_id", "conv-" + id}});
    return data(Json{{"id", id}});
  }
  auto task = tasks_.end();
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    // No break, so when ids repeat the last task wins.
    if ((*it).value("id", std::string()) == parts[0]) task = it;
  }
  if (task == tasks_.end()) return error(404, "NOT_FOUND");
  const std::string id = parts[0];
  if (parts.size() == 1 && method == "PUT") {
    if (!request.is_object()) return error(400, "BAD_REQUEST");
    (*task)["spec"] = request;
    return data(nullptr);
  }
  if (parts.size() == 1 && method == "DELETE") {
    // A pending run-now of the deleted task stays counted; when its turn comes it finds no task
    // and is simply dropped.
    tasks_.erase(task);
    runs_.erase(id);
    return data(nullptr);
  }
  if (parts.size() == 2 && parts[1] == "runs" && method == "GET") {
    return data(runs_.contains(id) ? runs_[id] : Json::array());
  }
  if (parts.size() == 2 && parts[1] == "run" && method == "POST") {
    (*task)["manual_at"] = nowText();
    // A second run-now before the run is carried out restarts the count at 2.
    pendingRuns_[id] = 2;
    return data(nullptr);
  }
  if (parts.size() == 2 && parts[1] == "enabled" && method == "POST") {
    if (!request.is_object() || !request.contains("enabled") || !request["enabled"].is_boolean()) {
      return error(400, "BAD_REQUEST");
    }
    (*task)["enabled"] = request["enabled"];
    return data(nullptr);
  }
  return error(404, "NOT_FOUND");
}

}  // namespace halvex::testing
