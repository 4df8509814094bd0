#pragma once

// The scripted test service: a real HTTP server on a free loopback port that answers what a test
// scripts for it and records every request it received. Tests of every area talk to it over real
// HTTP and SSE, exactly as the client talks to the hosted service.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/service/account_play.h"
#include "tests/service/package_files.h"
#include "tests/service/store_play.h"

namespace halvex::testing {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query, percent-decoded
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> headers;  // names lowercased
  std::string body;

  std::optional<std::string> header(const std::string& name) const;  // name case-insensitive
  std::optional<std::string> query(const std::string& name) const;
  Json json() const;  // the body parsed as JSON; throws when it is not JSON
};

// One scripted answer. Built fluently from TestService::on(); every setter returns *this.
class Reply {
 public:
  Reply& status(int code);
  Reply& header(std::string name, std::string value);  // a Content-Type given here always wins
  Reply& body(std::string text, std::string contentType = "application/json");
  Reply& json(const Json& document);             // body is the document as written
  Reply& data(const Json& value);                // {"data": value}
  Reply& error(int status, const std::string& code);  // {"error": {"code": code}}
  // An event stream: each event written as "data: <json>\n\n", one write each, `pace` apart.
  Reply& events(std::vector<Json> events, std::chrono::milliseconds pace = 0ms);
  // An event stream written as exactly these chunks (for framing tests), `pace` apart.
  Reply& chunks(std::vector<std::string> chunks, std::chrono::milliseconds pace = 0ms);
  Reply& delay(std::chrono::milliseconds before);  // wait before answering at all
  // Close the connection without sending anything. Qt resends a request once when a reused
  // keep-alive connection closes without a byte, so a drop meant to reach the client should not
  // be limited to one answer with `times(1)`.
  Reply& dropBeforeAnswer();
  Reply& dropAfterBody();      // stream the body, then close without ending the response
  Reply& times(int count);     // answer this many matching requests, then stop matching
  Reply& whenBodyContains(std::string text);  // match only requests whose body holds TEXT
  // A stream that remembers each message it answers, with its reply, in its conversation (the
  // path's part before "/messages"), for the conversation's history routes.
  Reply& remembersMessages();
  // A stream whose final message carries a desktop action answers each request with an action of
  // its own, as the service does: the message id gets "-1", "-2", … in the order of the requests,
  // and a folder target (any target beginning with "@" but a sidebar or device one) becomes the
  // request's `project_root` when it sends one. A project run's pattern "<id>-*" plays them all.
  Reply& actionPerRun();
  // A record each request makes anew (a created conversation): the data's text id gets "-1",
  // "-2", … in the order of the requests.
  Reply& idPerRequest();
  // A history: ROWS, then the conversation's remembered messages, paged by `after`, `before`
  // and `limit` (the newest 50 by default).
  Reply& history(std::vector<Json> rows);

  struct Script;
  explicit Reply(std::shared_ptr<Script> script);

 private:
  std::shared_ptr<Script> script_;
};

// A project run the service plays below a desktop action's path (a "*" part matches any one
// part): it answers the claim, hands out the planned step answers by the number of steps a
// step request carries, keeps the checkpoint the client saves, and accepts the changes, steering
// and budget posts. A step request marked stopped is answered with `stoppedAnswer`. The posted
// file changes go on the remembered reply of the action's message (with its
// `desktop_action_state` once the run ends), the changes address answers their state and their
// patches, an undo is queued, handed out by the next device heartbeat with a lease, and ended by
// the computer's receipt ("done", or "conflict" with the receipt's detail).
struct ProjectRunPlan {
  std::vector<Json> steps;  // step answers in order: tool calls, `verify_delivery`, …
  Json finished = Json{{"finished", true}, {"content", "完成"}};
  Json stoppedAnswer = Json{{"finished", true}, {"content", "已停止"}};
  bool stream = false;       // the claim answers `step_stream`; step streams send progress first
  bool checkpoints = true;   // the claim carries the saved steps
  bool fileChanges = false;
  bool steering = false;
  std::optional<Json> budget;
  // Step requests and checkpoints dropped at random (0 to 1), from this seed; at most this many
  // drops in a row, so a run always gets through.
  double dropRate = 0;
  unsigned seed = 1;
  int maxDropsInRow = 3;
  std::chrono::milliseconds stepDelay{0};  // before each step answer, so a person can watch
  Json claimExtra = Json::object();  // members merged into the claim answer (running_step, …)
};

class TestService {
 public:
  TestService();  // binds 127.0.0.1 on a port the system chooses and starts serving
  explicit TestService(int port);  // a fixed port (0: the system chooses); throws when taken
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  int port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"

  // Scripts an answer for METHOD and exact PATH (query ignored for matching). Routes are tried
  // in the order they were added; a route whose `times` ran out no longer matches. A "*" part of
  // PATH matches any one non-empty part ("/conversations/*/messages"). An unscripted
  // request gets 404 with {"error": {"code": "NOT_SCRIPTED"}}.
  Reply on(const std::string& method, const std::string& path);

  // Routes from a scenario document: {"routes": [{"method", "path", "status", "data" | "body" |
  // "bodyBase64" | "error" | "events" | "chunks", "paceMs", "delayMs", "drop": "before" | "after", "times",
  // "headers": {..}, "remember": true (with "events"), "history": true (with a "data" array),
  // "bodyContains": text}]}.
  // A document may also hold "devices": {"permissions": [{"conversation_id", "enabled"}]}, which
  // plays the desktop devices (playDesktopDevices) with those permissions, and "projectRuns": [{"actionPath", "steps", "finished", "stoppedAnswer",
  // "stream", "checkpoints", "fileChanges", "steering", "budget", "dropRate", "seed", "stepDelayMs"}], each
  // played as by playProjectRun.
  // "body" is a text sent as is or a JSON document; "bodyBase64" bytes in base64 (their type in
  // "headers"); "error" is a code or a
  // whole error object and needs "status"; "paceMs" goes with "events" or "chunks"; an optional
  // "description" is allowed at both levels. Anything else throws std::invalid_argument naming
  // the route, and a document that throws adds no route at all.
  void loadScenario(const Json& scenario);

  // Plays PLAN for every action path matching ACTION_PATH; scripted routes still win.
  void playProjectRun(const std::string& actionPath, ProjectRunPlan plan);
  // The steps the client last saved in the checkpoint of ACTION_PATH (the concrete path).
  Json savedSteps(const std::string& actionPath) const;

  // The account's desktop devices as the service keeps them (scripted routes still win):
  // - a heartbeat answers {} or hands out the next queued undo request with a fresh lease;
  // - the permission sync lists every permission with its revision and the revision last
  //   acknowledged, and an acknowledgement (a body with `receipts`) records those revisions;
  // - next-action hands each queued task once, to the first poll of its device (of any device
  //   when the task names none), and {"action": null} otherwise;
  // - a receipt of an undo is accepted;
  // - a history request for `at=<id>` of a device message answers that message, and a project
  //   run below the message's desktop action that finishes marks it "completed" with the run's
  //   closing content.
  void playDesktopDevices();
  // A new revision of CONVERSATION_ID's remote full access.
  void setDevicePermission(const std::string& conversationId, bool enabled);
  void queueDeviceTask(const Json& action, const std::string& deviceId = {});
  void queueDeviceUndo(const std::string& conversationId, const std::string& messageId);
  void setDeviceMessage(const std::string& conversationId, const Json& message);
  std::optional<Json> deviceMessage(const std::string& conversationId, const std::string& messageId) const;
  // The permissions as the service holds them (with `acknowledged_revision`).
  Json devicePermissions() const;

  // The account's project materials (ProjectMaterialsPlay): the catalogue MATERIALS, newest
  // first, and the project names PROJECTS; uploads, moves and removals change them. Scripted
  // routes still win.
  void playProjectMaterials(const Json& materials = Json::array(), const Json& projects = Json::array());
  // The next COUNT material uploads fail with a 500.
  void failMaterialUploads(int count);
  void delayProjectMaterials(std::chrono::milliseconds delay);
  Json projectMaterials() const;
  Json materialProjects() const;
  std::optional<std::string> materialContent(const std::string& id) const;

  // The account's scheduled tasks as the service keeps them (scripted routes still win): the list
  // with PRESETS, create, update, delete, switch, run now (carried out two list answers later, with
  // a run added) and RUNS, a map from task id to its runs. A scenario's "scheduledTasks": {"tasks",
  // "presets", "runs"} plays the same.
  void playScheduledTasks(const Json& tasks, const Json& presets = Json::array(), const Json& runs = Json::object());
  // The Nth scheduled-task request from now on (1: the next one) fails with a 500 and CODE.
  void failScheduledTaskRequest(int nth, const std::string& code = "INTERNAL_ERROR");
  // Every scheduled-task answer waits this long first.
  void delayScheduledTasks(std::chrono::milliseconds delay);
  // The tasks as the service now holds them.
  Json scheduledTasks() const;

  // The account's announcements (AccountPlay): ITEMS newest first, PAGE_SIZE a page; reads mark
  // them read. A scenario's "account": {"announcements", "pageSize", "profile", "security":
  // {"codes", "cooldownSeconds", "answersLocalCode", "takenPhones"}} plays the same. Scripted
  // routes still win.
  void playAnnouncements(const Json& items, int pageSize = 10);
  // PROFILE answers GET /api/v1/me; a phone change changes its `destination`.
  void playAccountProfile(const Json& profile);
  // The security codes, the phone change and the password change under RULES.
  void playAccountSecurity(AccountSecurityRules rules = {});
  // The shop under RULES (StorePlay): products, orders, payments on a schedule and the credits
  // ledger; a paid order sets the played profile's `plan_name` (plans) and `credit_balance`. A
  // scenario's "store": {"products", "channels", "payments", "ledger", "pageSize", "cashierUrl"}
  // plays the same. Scripted routes still win.
  void playStore(StoreRules rules);
  Json storeOrders() const;
  Json announcements() const;
  Json accountProfile() const;
  std::optional<std::string> accountPassword() const;

  // Serves BYTES at PATH as a release server does: whole, or by one byte range, with SERVING's
  // fault for the requests it names. Scripted routes still win.
  void servePackage(const std::string& path, std::string bytes, PackageServing serving = {});

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
  // Waits until a request for PATH (any method) has arrived and answers the earliest one still
  // recorded (also one that arrived before the call); nullopt after `timeout`.
  std::optional<RecordedRequest> waitForRequest(const std::string& path,
                                                std::chrono::milliseconds timeout = 5s) const;
  void clearRequests();
  void clearRoutes();  // and the project runs it plays
  // Whether recorded requests keep their bodies: a long benchmark run that resends a growing
  // body would otherwise hold every copy of it.
  void keepRequestBodies(bool keep);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::testing
