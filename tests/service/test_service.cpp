/*
 * Runs a scripted HTTP service on the loopback address for tests. An acceptor thread takes
 * connections, and each connection gets its own thread that feeds httplib's request parser through
 * a socket stream it owns, so it can drop a connection or close every one at once. answer records
 * each request, then tries in order: device message reads, scripted routes, project-run plays,
 * change records, device posts, scheduled tasks, store, account, project materials and package
 * files, and otherwise answers 404 NOT_SCRIPTED. Routes come from Reply builders or a scenario
 * document; stop wakes the acceptor through a pipe, shuts down open connections and joins every
 * thread.
 */
#include "tests/service/test_service.h"

#include "tests/service/account_play.h"
#include "tests/service/project_materials_play.h"
#include "tests/service/scheduled_tasks_play.h"
#include "tests/service/package_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace halvex::testing {

namespace {

// Seconds an idle keep-alive connection is held open. Long, so that a client never races a
// server-side close between two requests of one test; stopping still closes it at once.
constexpr int kKeepAliveSeconds = 60;
// Longest wait for a readable socket before one read; past it the read fails and httplib gives up
// on the request.
constexpr int kReadTimeoutMs = 5000;
// Same for each write, so a client that stops reading cannot hold a serving thread forever.
constexpr int kWriteTimeoutMs = 5000;

// Header names are stored and looked up in lower case, so RecordedRequest::header ignores case.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Route and query methods are upper-cased so "get" matches a GET request.
std::string uppercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// -1 for any non-hex character, so a malformed escape is kept as written.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and "%XY" with two hex digits becomes that byte; a '%' without two hex
// digits after it, such as a trailing "%4", stays as it is.
std::string decodeQueryComponent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

// Trims only spaces and tabs at both ends, as header values are padded.
std::string trimSpaces(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// Splits on every slash, keeping empty parts: "/a/b" gives ["", "a", "b"] and "/a/" gives ["",
// "a", ""], so a leading or trailing slash must match on both sides.
std::vector<std::string_view> pathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1)) {
    parts.push_back(path.substr(0, slash));
  }
  parts.push_back(path);
  return parts;
}

// A route's "*" part stands for any one non-empty part of the request's path, so one route can
// answer every conversation; a part "<prefix>*" for any part that begins with the prefix and
// goes on (the numbered actions of one reply route).
bool pathMatches(const std::string& route, const std::string& path) {
  const auto routeParts = pathParts(route);
  const auto requestParts = pathParts(path);
  return std::equal(routeParts.begin(), routeParts.end(), requestParts.begin(), requestParts.end(),
                    [](std::string_view wanted, std::string_view part) {
                      if (wanted == "*") return !part.empty();
                      if (wanted.size() > 1 && wanted.back() == '*') {
                        const std::string_view prefix = wanted.substr(0, wanted.size() - 1);
                        return part.size() > prefix.size() && part.substr(0, prefix.size()) == prefix;
                      }
                      return wanted == part;
                    });
}

// A CR or LF would end the header line early, so Reply::header refuses names and values holding
// one.
bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// BeforeAnswer writes nothing and closes the connection; AfterBody sends the whole body, then
// closes without the closing chunk of a chunked answer.
enum class Drop { None, BeforeAnswer, AfterBody };

// What one scripted route answers; copied out of its script when a request matches, so a test
// that rescripts a reply later never races a request being answered.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "application/json";
  std::optional<std::string> contentTypeHeader;  // a Content-Type the test set; always wins
  std::string body;
  bool isStream = false;
  // Each piece is written as its own chunk, in order.
  std::vector<std::string> pieces;
  // Wait between pieces, none before the first.
  std::chrono::milliseconds pace{0};
  // Wait before anything is written; a stop during it drops the answer.
  std::chrono::milliseconds delay{0};
  Drop drop = Drop::None;
  // Conversation memory for trying the client by hand: a stream route that remembers each
  // message it answers (the user's and the reply), and a history route that lists them.
  std::string replyText;          // what a remembered reply says
  Json replyFields = Json::object();  // the final message's other members (model name, credits)
  bool remembersMessages = false;
  bool actionPerRun = false;  // each answer's desktop action is its own (Reply::actionPerRun)
  bool idPerRequest = false;  // each answer's data id is its own (Reply::idPerRequest)
  bool servesHistory = false;
  std::vector<Json> historyRows;  // the history's rows before any remembered ones
};

// Per connection: whether the current answer is being dropped, and the request's header block
// exactly as it came off the wire (httplib percent-decodes header values as it parses them).
struct ConnectionContext {
  int fd = -1;
  // Set by answer for a dropped answer; the stream then refuses reads and writes and serve closes
  // the connection.
  bool isDropped = false;
  bool isHeaderBlockComplete = false;
  // The raw bytes up to the end of the header lines, as read for the current request.
  std::string headerBlock;
  std::multimap<std::string, std::string> headers;

  // Called before every request on a keep-alive connection, so nothing carries over from the last
  // one.
  void beginRequest() {
    isDropped = false;
    isHeaderBlockComplete = false;
    headerBlock.clear();
    headers.clear();
  }

  // Copies the bytes httplib reads until the blank line. The search starts three bytes back so a
  // "\r\n\r\n" split across two reads is still found. The block is cut to keep the last header
  // line's CRLF but not the blank line or any body bytes that came in the same read.
  void capture(const char* data, size_t size) {
    if (isHeaderBlockComplete) return;
    const size_t searchFrom = headerBlock.size() < 3 ? 0 : headerBlock.size() - 3;
    headerBlock.append(data, size);
    const auto end = headerBlock.find("\r\n\r\n", searchFrom);
    if (end != std::string::npos) {
      headerBlock.resize(end + 2);
      isHeaderBlockComplete = true;
    }
  }

  // Skips the request line, then splits each CRLF-ended line at its first colon: the name
  // lower-cased, the value trimmed. Lines with no colon or an empty name are skipped, and repeated
  // headers are all kept in the multimap. Because the block ends in CRLF, its last header line is
  // parsed too.
  void parseHeaderBlock() {
    headers.clear();
    size_t lineStart = headerBlock.find("\r\n");  // skip the request line
    while (lineStart != std::string::npos) {
      lineStart += 2;
      const size_t lineEnd = headerBlock.find("\r\n", lineStart);
      if (lineEnd == std::string::npos) break;
      std::string_view line(headerBlock.data() + lineStart, lineEnd - lineStart);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && colon > 0) {
        headers.emplace(lowercase(std::string(line.substr(0, colon))),
                        trimSpaces(line.substr(colon + 1)));
      }
      lineStart = lineEnd;
    }
  }
};

// Thread-local because each connection has its own thread: serve sets it, and answer, called by
// httplib on that same thread, reads it.
thread_local ConnectionContext* currentConnection = nullptr;

// httplib's request parser and response writer over a socket we own, so that the service can
// drop a connection without a byte, and close every open connection the moment it stops.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, ConnectionContext& context) : fd_(fd), context_(context) {}

  // True when pipelined bytes of a next request are already buffered, so serve must not wait on
  // the socket for them.
  bool hasBufferedData() const { return offset_ < filled_; }

  bool is_readable() const override { return waitFor(POLLIN, kReadTimeoutMs); }
  // Once the answer is dropped every write is refused, so httplib sends no byte of it.
  bool is_writable() const override {
    return !context_.isDropped && waitFor(POLLOUT, kWriteTimeoutMs);
  }

  // Reads through one 4 KiB buffer and refills it only when empty. recv returning 0 (peer closed)
  // or an error is passed on as is. Every byte handed to httplib also goes to capture, which keeps
  // the header block as sent.
  ssize_t read(char* ptr, size_t size) override {
    if (context_.isDropped) return -1;
    if (offset_ == filled_) {
      if (!is_readable()) return -1;
      ssize_t received;
      do {
        received = ::recv(fd_, buffer_, sizeof buffer_, 0);
      } while (received < 0 && errno == EINTR);
      if (received <= 0) return received;
      offset_ = 0;
      filled_ = static_cast<size_t>(received);
    }
    const size_t count = std::min(size, filled_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, count);
    offset_ += count;
    context_.capture(ptr, count);
    return static_cast<ssize_t>(count);
  }

  // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE. A
  // partial send returns its count, and httplib writes the rest.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) describe(address, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) describe(address, ip, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  static void describe(const sockaddr_in& address, std::string& ip, int& port) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
  }

  // POLLHUP and POLLERR count as ready so the following recv or send reports the failure at once
  // rather than waiting out the timeout; a timeout or poll error gives false.
  bool waitFor(short events, int timeoutMs) const {
    pollfd entry{fd_, events, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  int fd_;
  ConnectionContext& context_;
  char buffer_[4096];
  size_t offset_ = 0;
  size_t filled_ = 0;
};

// httplib's server with its accept loop left unused: we feed it connections ourselves.
class Engine final : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // httplib stops writing streamed bodies once its listening socket is gone; keep it "open".
  void markServing(int listenFd) { svr_sock_ = listenFd; }
  // Called by stop: in-flight streamed answers see the listening socket as gone and stop writing.
  void markStopped() { svr_sock_ = INVALID_SOCKET; }
};

}  // namespace

// Shared by the routes list and every Reply handle for it, so later Reply calls change what the
// next match copies.
struct Reply::Script {
  // Upper-cased; compared exactly to the request's method.
  std::string method;
  // A pattern for pathMatches, with "*" and "<prefix>*" parts.
  std::string path;
  std::mutex mutex;
  Answer answer;                  // guarded by mutex
  std::optional<int> remaining;   // guarded by mutex; unlimited when empty
  std::string bodyContains;       // guarded by mutex; empty matches every body
  int actionsAnswered = 0;        // guarded by mutex; the runs an actionPerRun route handed out
  int idsAnswered = 0;            // guarded by mutex; the records an idPerRequest route made
};

namespace {

// The desktop action of a final message as the request's own run: its number after the id, and
// the conversation's folder (the request's `project_root`) in place of a folder target.
void ownAction(Json& message, int number, const Json& request) {
  // Only a message whose desktop_action is an object is changed. Example: id "msg-1" with number 3
  // becomes "msg-1-3". A target of one of the three folder placeholders becomes the request's
  // project_root when that is a string.
  if (!message.is_object() || !message.contains("desktop_action") || !message["desktop_action"].is_object()) return;
  if (message.contains("id") && message["id"].is_string()) {
    message["id"] = message["id"].get<std::string>() + "-" + std::to_string(number);
  }
  Json& action = message["desktop_action"];
  const std::string target = action.value("target", std::string());
  const bool folderTarget = target == "@halvex-project" || target == "@skills" || target == "@select-project";
  if (folderTarget && request.is_object() && request.contains("project_root") && request["project_root"].is_string()) {
    action["target"] = request["project_root"];
  }
}

// Rewrites each piece that starts with "data: " and holds a done event with a message; other
// pieces, and ones that fail to parse, are kept byte for byte. replyFields gets the same change,
// so a remembered reply carries the numbered id and target. If the request body is not JSON, ids
// are still numbered but no target is replaced.
void ownActions(Answer& answer, int number, const std::string& body) {
  const Json request = Json::parse(body, nullptr, false);
  static const std::string lead = "data: ";
  for (std::string& piece : answer.pieces) {
    if (piece.rfind(lead, 0) != 0) continue;
    Json event = Json::parse(piece.substr(lead.size()), nullptr, false);
    if (!event.is_object() || event.value("type", std::string()) != "done" || !event.contains("message")) continue;
    ownAction(event["message"], number, request);
    piece = lead + event.dump() + "\n\n";
  }
  ownAction(answer.replyFields, number, request);
}

}  // namespace

// ---- RecordedRequest ----

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // The name is lower-cased to match the keys parseHeaderBlock stored; for a repeated header one
  // value is returned.
  const auto found = headers.find(lowercase(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// Scans the raw target, decoding each key and value. The first matching key wins; a key with no
// '=' answers an empty string. Example: "/x?page=2&q=a+b" gives "a b" for q, and none for r.
std::optional<std::string> RecordedRequest::query(const std::string& name) const {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view rest(target);
  rest.remove_prefix(mark + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t equals = pair.find('=');
    const std::string key = decodeQueryComponent(pair.substr(0, equals));
    if (key == name) {
      return equals == std::string_view::npos ? std::string()
                                              : decodeQueryComponent(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Throws nlohmann's parse error on a body that is not JSON; callers that accept bad bodies catch
// it.
Json RecordedRequest::json() const { return Json::parse(body); }

// ---- Reply ----

Reply::Reply(std::shared_ptr<Script> script) : script_(std::move(script)) {}

// Checked before taking the lock, so an invalid code leaves the script unchanged.
Reply& Reply::status(int code) {
  if (code < 100 || code > 599) {
    throw std::invalid_argument("reply status must be between 100 and 599, got " + std::to_string(code));
  }
  std::lock_guard lock(script_->mutex);
  script_->answer.status = code;
  return *this;
}

// A Content-Type given here is kept apart and overrides the body's or stream's type; other headers
// are appended in order, and repeats are kept.
Reply& Reply::header(std::string name, std::string value) {
  if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
    throw std::invalid_argument("reply header \"" + name + "\" is not a valid header line");
  }
  std::lock_guard lock(script_->mutex);
  if (lowercase(name) == "content-type") {
    script_->answer.contentTypeHeader = std::move(value);
  } else {
    script_->answer.headers.emplace_back(std::move(name), std::move(value));
  }
  return *this;
}

// Switches the route to a plain body and drops any stream pieces set before.
Reply& Reply::body(std::string text, std::string contentType) {
  std::lock_guard lock(script_->mutex);
  script_->answer.isStream = false;
  script_->answer.pieces.clear();
  script_->answer.body = std::move(text);
  script_->answer.contentType = std::move(contentType);
  return *this;
}

Reply& Reply::json(const Json& document) { return body(document.dump(), "application/json"); }

Reply& Reply::data(const Json& value) { return json(Json{{"data", value}}); }

// The status is set first and throws on a bad code, so the body is not replaced then.
Reply& Reply::error(int statusCode, const std::string& code) {
  status(statusCode);
  return json(Json{{"error", {{"code", code}}}});
}

// Each event becomes one server-sent-events piece, "data: <json>\n\n". The remembered text is the
// deltas joined, replaced by a done message's content when one has it. Example: deltas "Hel" and
// "lo", then done with content "Hello!", give "Hello!". chunks runs first, so the type becomes
// text/event-stream and a negative pace throws before the text is stored.
Reply& Reply::events(std::vector<Json> events, std::chrono::milliseconds pace) {
  std::vector<std::string> pieces;
  pieces.reserve(events.size());
  // The reply as a client shows it: the final message's content, else the deltas put together.
  std::string text;
  Json fields = Json::object();
  for (const auto& event : events) {
    pieces.push_back("data: " + event.dump() + "\n\n");
    if (!event.is_object()) continue;
    const std::string type = event.value("type", std::string());
    if (type == "delta" && event.contains("content") && event["content"].is_string()) {
      text += event["content"].get<std::string>();
    } else if (type == "done" && event.contains("message") && event["message"].is_object() &&
               event["message"].contains("content") && event["message"]["content"].is_string()) {
      text = event["message"]["content"].get<std::string>();
      for (const auto& [key, value] : event["message"].items()) {
        // A reply that carries a desktop action keeps its id: the action, its changes and this
        // computer's logs of it are addressed by it.
        const bool keepsId = key == "id" && event["message"].contains("desktop_action");
        if (key != "content" && (key != "id" || keepsId)) fields[key] = value;
      }
    }
  }
  chunks(std::move(pieces), pace);
  std::lock_guard lock(script_->mutex);
  script_->answer.replyText = std::move(text);
  script_->answer.replyFields = std::move(fields);
  return *this;
}

// Used only for streams: the user's message is stored at arrival, the reply when the last piece
// has been sent.
Reply& Reply::remembersMessages() {
  std::lock_guard lock(script_->mutex);
  script_->answer.remembersMessages = true;
  return *this;
}

// The route's answer becomes historyBody: these rows first, then the remembered ones of the
// request's conversation.
Reply& Reply::history(std::vector<Json> rows) {
  std::lock_guard lock(script_->mutex);
  script_->answer.servesHistory = true;
  script_->answer.historyRows = std::move(rows);
  return *this;
}

// Clears any plain body; pace must not be negative.
Reply& Reply::chunks(std::vector<std::string> chunks, std::chrono::milliseconds pace) {
  if (pace.count() < 0) throw std::invalid_argument("reply pace must not be negative");
  std::lock_guard lock(script_->mutex);
  script_->answer.isStream = true;
  script_->answer.body.clear();
  script_->answer.pieces = std::move(chunks);
  script_->answer.pace = pace;
  script_->answer.contentType = "text/event-stream";
  return *this;
}

Reply& Reply::delay(std::chrono::milliseconds before) {
  if (before.count() < 0) throw std::invalid_argument("reply delay must not be negative");
  std::lock_guard lock(script_->mutex);
  script_->answer.delay = before;
  return *this;
}

Reply& Reply::dropBeforeAnswer() {
  std::lock_guard lock(script_->mutex);
  script_->answer.drop = Drop::BeforeAnswer;
  return *this;
}

Reply& Reply::dropAfterBody() {
  std::lock_guard lock(script_->mutex);
  script_->answer.drop = Drop::AfterBody;
  return *this;
}

// Plain substring match on the raw request body; a route whose text is missing is skipped and
// later routes are tried.
Reply& Reply::whenBodyContains(std::string text) {
  std::lock_guard lock(script_->mutex);
  script_->bodyContains = std::move(text);
  return *this;
}

// Only a body of the form {"data": {"id": "<text>", …}} is changed: the id gets "-1", "-2", … per
// answer.
Reply& Reply::idPerRequest() {
  std::lock_guard lock(script_->mutex);
  script_->answer.idPerRequest = true;
  return *this;
}

Reply& Reply::actionPerRun() {
  std::lock_guard lock(script_->mutex);
  script_->answer.actionPerRun = true;
  return *this;
}

// Counts down per answer; at 0 the route no longer matches and later routes are tried, so times(0)
// disables it.
Reply& Reply::times(int count) {
  if (count < 0) throw std::invalid_argument("reply times must not be negative");
  std::lock_guard lock(script_->mutex);
  script_->remaining = count;
  return *this;
}

// ---- TestService ----

struct TestService::Impl {
  struct Connection {
    int fd = -1;  // guarded by connectionsMutex; closed and reset by its own thread
    // Set by the serving thread under connectionsMutex; the acceptor joins and removes finished
    // entries before adding a new one.
    bool isFinished = false;
    std::thread thread;
  };

  Engine engine;
  int listenFd = -1;
  // Read end of a pipe whose other end stop writes to, waking the acceptor's poll.
  int wakeRead = -1;
  int wakeWrite = -1;
  // The port actually bound, which the system picks when 0 was requested.
  int port = 0;
  std::thread acceptor;

  mutable std::mutex routesMutex;
  // Searched in order and the first match answers, so an earlier route shadows a later one for the
  // same request.
  std::vector<std::shared_ptr<Reply::Script>> routes;

  // Remembered messages by conversation ("/…/conversations/<id>"), for the history routes.
  std::mutex memoryMutex;
  // Keyed by conversationOf of the request path, so the stream and history routes of one
  // conversation share rows.
  std::map<std::string, std::vector<Json>> remembered;
  // One counter across all conversations, so remembered ids never repeat.
  int rememberedCount = 0;

  // The conversation a messages path belongs to: the part before "/messages".
  static std::string conversationOf(const std::string& path) {
    // Example: "/api/v1/conversations/c1/messages/stream" gives "/api/v1/conversations/c1"; a path
    // without "/messages" is its own key.
    const size_t mark = path.find("/messages");
    return mark == std::string::npos ? path : path.substr(0, mark);
  }

  static std::string nowText() {
    const std::time_t now = std::time(nullptr);
    char text[32] = {};
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
  }

  // The user's message is remembered when it arrives, the reply once its stream has been sent
  // whole, so a history loaded while a reply streams does not show it finished already.
  std::function<void()> remember(const RecordedRequest& request, const Answer& answer) {
    // A body that is not JSON, or has no string content, stores an empty user message.
    Json body = Json::parse(request.body, nullptr, false);
    const std::string content = body.is_object() && body.contains("content") && body["content"].is_string()
                                    ? body["content"].get<std::string>()
                                    : std::string();
    // The request's Idempotency-Key becomes the reply's request_id, empty if not sent.
    const std::string key = request.header("Idempotency-Key").value_or(std::string());
    const std::string created = nowText();
    std::lock_guard lock(memoryMutex);
    auto& rows = remembered[conversationOf(request.path)];
    const std::string number = std::to_string(++rememberedCount);
    Json user{{"id", "remembered-user-" + number}, {"role", "user"}, {"content", content}, {"created_at", created}};
    if (body.is_object() && body.contains("attachments") && body["attachments"].is_array()) {
      Json attachments = Json::array();
      // Only the names of attachments are kept.
      for (const auto& file : body["attachments"]) {
        if (file.is_object() && file.contains("name")) attachments.push_back(Json{{"name", file["name"]}});
      }
      user["attachments"] = std::move(attachments);
    }
    rows.push_back(std::move(user));
    Json reply{{"id", "remembered-reply-" + number}, {"role", "assistant"}, {"content", answer.replyText},
               {"request_id", key}, {"created_at", created}};
    // Applied last, so a desktop action reply's own id replaces "remembered-reply-N";
    // updateRememberedReply later finds the row by that id.
    for (const auto& [name, value] : answer.replyFields.items()) reply[name] = value;
    // Captures this, so it must run before the service is destroyed; the stream provider calls it
    // once all pieces are sent, and a dropped-before answer never runs it.
    return [this, conversation = conversationOf(request.path), reply = std::move(reply)] {
      std::lock_guard lock(memoryMutex);
      remembered[conversation].push_back(reply);
    };
  }

  // The history route's rows with the remembered ones after them, paged like the service:
  // `after` gives what follows that id, `before` what precedes it, `limit` the newest N.
  std::string historyBody(const RecordedRequest& request, const Answer& answer) {
    // The route's rows first, then the remembered ones, copied under memoryMutex so a streaming
    // reply cannot change them mid-page.
    std::vector<Json> rows = answer.historyRows;
    {
      std::lock_guard lock(memoryMutex);
      const auto found = remembered.find(conversationOf(request.path));
      if (found != remembered.end()) rows.insert(rows.end(), found->second.begin(), found->second.end());
    }
    const auto position = [&rows](const std::string& id) {
      return std::find_if(rows.begin(), rows.end(), [&id](const Json& row) {
        return row.is_object() && row.value("id", std::string()) == id;
      });
    };
    // An unknown after id gives an empty page.
    if (const auto after = request.query("after")) {
      const auto from = position(*after);
      rows = from == rows.end() ? std::vector<Json>{} : std::vector<Json>(std::next(from), rows.end());
    }
    // An unknown before id erases nothing, since position returns end.
    if (const auto before = request.query("before")) rows.erase(position(*before), rows.end());
    // Default 50; zero, negative or non-numeric limits become 1. Example: 5 rows with limit 2 keep
    // the last 2, the newest.
    const size_t limit = static_cast<size_t>(std::max(1, std::atoi(request.query("limit").value_or("50").c_str())));
    if (rows.size() > limit) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(limit));
    return Json{{"data", rows}}.dump();
  }

  // Project runs the service plays, with their state per concrete action path.
  struct Play {
    // Matched against the action path, so one play may serve many conversations.
    std::string pattern;
    ProjectRunPlan plan;
    // Seeded from the plan, so the same seed drops the same requests in the same order.
    std::mt19937 random;
    // Drops in a row so far, capped by the plan's maxDropsInRow.
    int dropsInRow = 0;
    std::map<std::string, Json> saved;  // action path -> checkpointed steps
  };
  mutable std::mutex playsMutex;
  std::vector<std::shared_ptr<Play>> plays;

  // The file changes of each played action path as the client posted them, and the state of
  // their undo: queued by the card, handed to the computer with a lease by the heartbeat, ended
  // by the computer's receipt.
  struct Changes {
    std::vector<Json> files;  // {path, added, deleted, patch}
    // Empty until an undo is requested, then "queued", and after a receipt "done" or "conflict".
    std::string state;
    std::string detail;
    std::string lease;  // set while the undo is handed out
  };
  // Keyed by the concrete action path, shared by every play whose pattern matches it.
  std::map<std::string, Changes> changes;  // concrete action path -> changes
  // Counter for lease texts handed out with undos of played runs.
  int leases = 0;

  // The conversation and message ids of "/api/v1/conversations/<c>/desktop-actions/<m>".
  static std::pair<std::string, std::string> actionIds(const std::string& actionPath) {
    // Example: ".../conversations/c1/desktop-actions/m2" gives {"c1", "m2"}; the message part runs
    // to the end of the path. A path lacking either marker, or with them in the other order, gives
    // two empty texts.
    static const std::string conversations = "/conversations/";
    static const std::string actions = "/desktop-actions/";
    const size_t c = actionPath.find(conversations);
    const size_t a = actionPath.find(actions);
    if (c == std::string::npos || a == std::string::npos || a < c) return {};
    const size_t start = c + conversations.size();
    return {actionPath.substr(start, a - start), actionPath.substr(a + actions.size())};
  }

  // Copies what the record of ACTION_PATH's message shows of its changes into the remembered
  // reply, as the service's message records carry them. Called with playsMutex held.
  void updateRememberedReply(const std::string& actionPath, const Json& members) {
    // Rows are found by conversation keys that end with the conversation id, then by the message
    // id; matching rows get each member overwritten. Takes memoryMutex inside playsMutex, the only
    // order in which the two are held together.
    const auto [conversation, message] = actionIds(actionPath);
    std::lock_guard lock(memoryMutex);
    for (auto& [path, rows] : remembered) {
      if (path.size() < conversation.size() || path.compare(path.size() - conversation.size(), conversation.size(), conversation) != 0) continue;
      for (Json& row : rows) {
        if (!row.is_object() || row.value("id", std::string()) != message) continue;
        for (const auto& [name, value] : members.items()) row[name] = value;
      }
    }
  }

  // The card shows counts only; patches are served apart through GET changes with patches=true.
  static Json cardEntries(const std::vector<Json>& files) {
    Json entries = Json::array();
    for (const Json& file : files) {
      entries.push_back(Json{{"path", file.value("path", "")}, {"added", file.value("added", 0)}, {"deleted", file.value("deleted", 0)}});
    }
    return entries;
  }

  // Serves the heartbeat's undo and the change records of played runs. Answers nothing when no run
  // is played, so the devices' routes then answer these paths.
  std::optional<Answer> changesAnswer(const std::string& method, const RecordedRequest& request) {
    const std::string& path = request.path;
    std::lock_guard lock(playsMutex);
    if (plays.empty()) return std::nullopt;
    Answer answer;
    const auto data = [&answer](const Json& value) { answer.body = Json{{"data", value}}.dump(); };
    if (method == "POST" && path == "/api/v1/devices/desktop/heartbeat") {
      Json beat = Json::object();
      // One undo per beat: the first queued record without a lease, in path order, gets a new
      // lease.
      for (auto& [actionPath, record] : changes) {
        if (record.state != "queued" || !record.lease.empty()) continue;
        record.lease = "lease-" + std::to_string(++leases);
        const auto [conversation, message] = actionIds(actionPath);
        beat["undo"] = Json{{"message_id", message}, {"conversation_id", conversation}, {"lease", record.lease}};
        break;
      }
      // Without an undo of a played run, the devices' own queue answers the beat.
      if (beat.empty() && devicesPlaying()) return std::nullopt;
      data(beat);
      return answer;
    }
    for (const auto& play : plays) {
      for (const std::string suffix : {"/changes/undo", "/changes/receipt", "/changes"}) {
        // The path must be longer than the suffix, so a bare suffix never yields an empty action
        // path.
        if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string actionPath = path.substr(0, path.size() - suffix.size());
        if (!pathMatches(play->pattern, actionPath)) continue;
        // Creates an empty record on first touch, so GET changes of an unseen run answers an empty
        // state.
        Changes& record = changes[actionPath];
        if (suffix == "/changes" && method == "GET") {
          // Only the exact value "true" asks for patches; a path parameter limits them to that one
          // file.
          if (request.query("patches") == std::optional<std::string>("true")) {
            const std::optional<std::string> only = request.query("path");
            Json files = Json::array();
            for (const Json& file : record.files) {
              if (only && file.value("path", "") != *only) continue;
              files.push_back(Json{{"path", file.value("path", "")}, {"patch", file.value("patch", "")}});
            }
            data(Json{{"files", files}});
          } else {
            data(Json{{"state", record.state}, {"detail", record.detail}});
          }
          return answer;
        }
        // Other methods fall through to the next suffix and play, and finally to none.
        if (method != "POST") continue;
        if (suffix == "/changes/undo") {
          // A record already queued keeps its lease, so an undo already handed out stays out; any
          // other state is queued again with no lease.
          if (record.state != "queued") {
            record.state = "queued";
            record.detail.clear();
            record.lease.clear();
          }
          updateRememberedReply(actionPath, Json{{"change_state", record.state}, {"change_detail", ""}});
          data(Json{{"state", record.state}});
          return answer;
        }
        if (suffix == "/changes/receipt") {
          const Json body = Json::parse(request.body, nullptr, false);
          // The receipt must carry the lease last handed out for this record; a missing, stale or
          // reused lease answers 409.
          if (!body.is_object() || record.lease.empty() || body.value("lease", "") != record.lease) {
            answer.status = 409;
            answer.body = Json{{"error", {{"code", "LEASE_EXPIRED"}, {"message", "撤销请求已过期"}}}}.dump();
            return answer;
          }
          record.detail = body.value("detail", "");
          // An empty detail means the undo applied; any detail records a conflict.
          record.state = record.detail.empty() ? "done" : "conflict";
          record.lease.clear();
          updateRememberedReply(actionPath, Json{{"change_state", record.state}, {"change_detail", record.detail}});
          data(nullptr);
          return answer;
        }
      }
    }
    return std::nullopt;
  }

  static bool playMatches(const std::string& pattern, const std::string& path, std::string& actionPath,
                          std::string& suffix) {
    // Only paths ending in one of these suffixes after a matching action path reach a play.
    static const std::vector<std::string> suffixes = {"/project-claim", "/project-step/stream", "/project-step",
                                                      "/checkpoint", "/changes", "/steer", "/budget"};
    for (const auto& candidate : suffixes) {
      if (path.size() <= candidate.size() || path.compare(path.size() - candidate.size(), candidate.size(), candidate) != 0) {
        continue;
      }
      const std::string base = path.substr(0, path.size() - candidate.size());
      if (!pathMatches(pattern, base)) continue;
      actionPath = base;
      suffix = candidate;
      return true;
    }
    return false;
  }

  // Project runs that answered their closing step, told to the devices outside the plays' lock.
  std::vector<std::pair<std::string, Json>> finishedRuns;

  // Runs playStep, then tells the devices of runs that finished, after playsMutex is released, so
  // devicesMutex is never taken while it is held.
  std::optional<Answer> playAnswer(const std::string& method, const std::string& path, const std::string& body) {
    std::optional<Answer> answer = playStep(method, path, body);
    std::vector<std::pair<std::string, Json>> finished;
    {
      std::lock_guard lock(playsMutex);
      finished.swap(finishedRuns);
    }
    for (const auto& [actionPath, content] : finished) runFinished(actionPath, content);
    return answer;
  }

  // A planned browser step names what the service would only know from the run: "{{service}}"
  // is this service's address, and "{{read:NAME}}" the reference of the first control whose line
  // holds NAME in the run's last page read, as the assistant would pick it. Both stand anywhere
  // in the step's text arguments and in its commentary, so the streamed words can cite a reference.
  Json browserReferences(Json step, const Json& request) const {
    // Only top-level string arguments and the commentary are rewritten; a step without an args
    // object is returned unchanged.
    if (!step.is_object() || !step.contains("args") || !step["args"].is_object()) return step;
    std::string lastRead;
    if (request.is_object() && request.contains("steps") && request["steps"].is_array()) {
      for (const Json& executed : request["steps"]) {
        // The last browser_read among the executed steps wins.
        if (executed.is_object() && executed.value("name", "") == "browser_read") lastRead = executed.value("result", "");
      }
    }
    const auto referenceFor = [&lastRead](const std::string& name) -> std::optional<std::string> {
      std::istringstream lines(lastRead);
      for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        const std::string ref = line.substr(0, space);
        // The first word must be 'e', then digits and dashes holding at least one dash, over three
        // characters long. Example: the line "e12-3 button Save" gives "e12-3" for the name
        // "Save"; the name is searched only after the first space.
        const bool isRef = ref.size() > 3 && ref[0] == 'e' && ref.find('-') != std::string::npos &&
                           ref.find_first_not_of("0123456789-", 1) == std::string::npos;
        if (space != std::string::npos && isRef && line.find(name, space) != std::string::npos) return ref;
      }
      return std::nullopt;
    };
    const auto substitute = [&](std::string text) {
      const std::string service = "{{service}}";
      for (size_t at; (at = text.find(service)) != std::string::npos;) {
        text.replace(at, service.size(), "http://127.0.0.1:" + std::to_string(port));
      }
      // A name the read does not list stays as it was written, so the step fails as a wrong
      // reference would.
      for (size_t from = 0, at; (at = text.find("{{read:", from)) != std::string::npos;) {
        // Seven is the size of "{{read:"; an opening without "}}" ends the scan.
        const size_t end = text.find("}}", at + 7);
        if (end == std::string::npos) break;
        const std::optional<std::string> ref = referenceFor(text.substr(at + 7, end - at - 7));
        if (!ref) {
          from = end + 2;
          continue;
        }
        text.replace(at, end + 2 - at, *ref);
        // Scanning resumes after the inserted reference, so its text is never read as a
        // placeholder.
        from = at + ref->size();
      }
      return text;
    };
    for (auto& [key, value] : step["args"].items()) {
      if (value.is_string()) value = substitute(value.get<std::string>());
    }
    if (step.contains("commentary") && step["commentary"].is_string()) {
      step["commentary"] = substitute(step["commentary"].get<std::string>());
    }
    return step;
  }

  std::optional<Answer> playStep(const std::string& method, const std::string& path, const std::string& body) {
    // Every play route is a POST; GET changes goes to changesAnswer.
    if (method != "POST") return std::nullopt;
    std::lock_guard lock(playsMutex);
    for (const auto& play : plays) {
      std::string actionPath;
      std::string suffix;
      if (!playMatches(play->pattern, path, actionPath, suffix)) continue;
      const ProjectRunPlan& plan = play->plan;
      const Json request = Json::parse(body, nullptr, false);
      // No drop when the rate is 0 or less, or when maxDropsInRow drops came in a row; that case
      // resets the count. Example: maxDropsInRow 2 drops at most two tries in a row, and the third
      // always passes.
      const auto dropNow = [&] {
        if (plan.dropRate <= 0 || play->dropsInRow >= plan.maxDropsInRow) {
          play->dropsInRow = 0;
          return false;
        }
        const bool drop = std::uniform_real_distribution<double>(0, 1)(play->random) < plan.dropRate;
        play->dropsInRow = drop ? play->dropsInRow + 1 : 0;
        return drop;
      };
      Answer answer;
      const auto data = [&answer](const Json& value) { answer.body = Json{{"data", value}}.dump(); };
      if (suffix == "/project-claim") {
        Json claim{{"granted", true}, {"steering", plan.steering}, {"step_stream", plan.stream},
                   {"file_changes", plan.fileChanges}};
        // With checkpoints the claim resumes from the steps last saved for this action path, and
        // spent is their count.
        if (plan.checkpoints) {
          const auto found = play->saved.find(actionPath);
          claim["steps"] = found == play->saved.end() ? Json::array() : found->second;
          claim["spent"] = claim["steps"].size();
        }
        if (plan.budget) claim["budget"] = *plan.budget;
        // Applied last, so extra members override the ones set above.
        for (const auto& [key, value] : plan.claimExtra.items()) claim[key] = value;
        data(claim);
      } else if (suffix == "/checkpoint") {
        // A dropped checkpoint saves nothing.
        if (dropNow()) {
          answer.drop = Drop::BeforeAnswer;
          return answer;
        }
        const Json steps = request.is_object() ? request.value("steps", Json::array()) : Json::array();
        play->saved[actionPath] = steps;
        data(Json{{"spent", steps.size()}});
      } else if (suffix == "/steer") {
        data(Json{{"accepted", plan.steering}});
      } else if (suffix == "/changes") {
        // A posted change replaces any earlier one for the same file; with removed true the file
        // is only taken out. The remembered reply's card is updated each time.
        if (request.is_object() && request.contains("path") && request["path"].is_string()) {
          Changes& record = changes[actionPath];
          const std::string changed = request["path"].get<std::string>();
          std::erase_if(record.files, [&changed](const Json& file) { return file.value("path", "") == changed; });
          if (!request.value("removed", false)) record.files.push_back(request);
          updateRememberedReply(actionPath, Json{{"file_changes", cardEntries(record.files)}});
        }
        data(nullptr);
      } else if (suffix == "/budget") {
        data(nullptr);
      } else {
        // The plan holds the steps the service asks for: the folder the client prepared for a
        // default project (its step "create_directory" of ".") is the client's own.
        size_t done = 0;
        if (request.is_object() && request.contains("steps") && request["steps"].is_array()) {
          for (const Json& executed : request["steps"]) {
            const bool preparedFolder = executed.is_object() && executed.value("name", "") == "create_directory" &&
                                        executed.value("path", "") == ".";
            if (!preparedFolder) ++done;
          }
        }
        const bool stopped = request.is_object() && request.value("stopped", false);
        // A delivery check the client answered (its report rides on the request) is passed.
        const bool hasDelivery = request.is_object() && request.contains("delivery");
        size_t next = 0;
        // Each plan step uses up one done step, except a verify_delivery step, which stops the
        // walk until the request carries a delivery report. Example: plan [A, B(verify), C] with 1
        // done answers B without delivery and C with it.
        for (size_t remaining = done; next < plan.steps.size(); ++next) {
          const bool check = plan.steps[next].is_object() && plan.steps[next].value("verify_delivery", false);
          if (check ? !hasDelivery : remaining-- == 0) break;
        }
        // A stopped run gets the stopped answer; a run past its steps gets the finished step.
        const Json step = browserReferences(
            stopped ? plan.stoppedAnswer : next < plan.steps.size() ? plan.steps[next] : plan.finished, request);
        // A run that ends is a completed desktop action on its message.
        // Its record then holds the run's last words, as a device message's does.
        if (step.is_object() && step.value("finished", false) == true) {
          Json ended{{"desktop_action_state", "completed"}};
          if (step.contains("content") && step["content"].is_string()) ended["content"] = step["content"];
          updateRememberedReply(actionPath, ended);
        }
        // Added on every closing request of a run, so a repeated one tells the devices again.
        if (!stopped && next >= plan.steps.size()) finishedRuns.emplace_back(actionPath, plan.finished);
        // A stopped run is never dropped.
        const bool drop = !stopped && dropNow();
        answer.delay = plan.stepDelay;
        if (suffix == "/project-step") {
          if (drop) {
            answer.drop = Drop::BeforeAnswer;
            return answer;
          }
          data(step);
        } else {
          answer.isStream = true;
          answer.contentType = "text/event-stream";
          const std::string tool = step.is_object() ? step.value("name", std::string()) : std::string();
          // The progress piece names the tool before the step, so a drop after it leaves a stream
          // that began but never gave its step.
          answer.pieces.push_back("data: " + Json{{"type", "progress"}, {"phase", "tool"}, {"tool", tool}}.dump() + "\n\n");
          if (drop) {
            answer.drop = Drop::AfterBody;
            return answer;
          }
          answer.pieces.push_back("data: " + Json{{"type", "step"}, {"data", step}}.dump() + "\n\n");
        }
      }
      return answer;
    }
    return std::nullopt;
  }

  // The desktop devices of the account.
  struct Devices {
    // Until set, deviceAnswer answers nothing and the heartbeat belongs to the played runs.
    bool playing = false;
    struct Permission {
      std::string conversationId;
      bool enabled = false;
      // Starts at 1 and rises on each later change of the permission.
      int revision = 0;
      // The revision the device last confirmed through a sync receipt.
      int acknowledged = 0;
    };
    std::vector<Permission> permissions;
    // Handed out first-in, first-out; an entry with an empty device id goes to any device.
    std::vector<std::pair<std::string, Json>> tasks;  // device id (empty: any), action
    // Handed out oldest first, each with a new lease.
    std::vector<Json> undos;
    int leases = 0;
    // Messages a test placed, keyed by conversation and message id, served by the messages route
    // with an at parameter.
    std::map<std::pair<std::string, std::string>, Json> messages;  // (conversation, id) -> message
  };
  mutable std::mutex devicesMutex;
  Devices devices;
  // Takes its own lock; changesAnswer calls it under playsMutex, so devicesMutex may be taken
  // inside playsMutex but never the other way.
  bool devicesPlaying() const {
    std::lock_guard lock(devicesMutex);
    return devices.playing;
  }

  // Example: ("/api/v1/conversations/c1/messages", "/conversations/") gives "c1"; with no slash
  // after the part it runs to the end, and with no marker the result is empty.
  static std::string partAfter(const std::string& path, const std::string& marker) {
    const size_t at = path.find(marker);
    if (at == std::string::npos) return {};
    const size_t from = at + marker.size();
    return path.substr(from, path.find('/', from) - from);
  }

  std::optional<Answer> deviceAnswer(const RecordedRequest& request) {
    std::lock_guard lock(devicesMutex);
    if (!devices.playing) return std::nullopt;
    Answer answer;
    const auto data = [&answer](const Json& value) {
      answer.body = Json{{"data", value}}.dump();
      return answer;
    };
    const Json body = Json::parse(request.body, nullptr, false);
    const std::string& path = request.path;
    // Only a messages read with an at id placed by a test is answered; every other read is left to
    // the history routes.
    if (request.method == "GET" && path.size() > 9 && path.compare(path.size() - 9, 9, "/messages") == 0) {
      const auto at = request.query("at");
      if (!at) return std::nullopt;
      const auto found = devices.messages.find({partAfter(path, "/conversations/"), *at});
      if (found == devices.messages.end()) return std::nullopt;
      return data(Json::array({found->second}));
    }
    if (request.method != "POST") return std::nullopt;
    if (path == "/api/v1/devices/desktop/heartbeat") {
      // With no undo queued the beat answers an empty object.
      if (devices.undos.empty()) return data(Json::object());
      Json undo = devices.undos.front();
      devices.undos.erase(devices.undos.begin());
      undo["lease"] = "lease-" + std::to_string(++devices.leases);
      return data(Json{{"undo", undo}});
    }
    if (path == "/api/v1/devices/desktop/permissions/sync") {
      // A body with a receipts array only records confirmed revisions; receipts for unknown
      // conversations or without an integer revision are ignored. Any other body gets the
      // permission list.
      if (body.is_object() && body.contains("receipts") && body["receipts"].is_array()) {
        for (const Json& receipt : body["receipts"]) {
          for (auto& permission : devices.permissions) {
            if (receipt.value("conversation_id", std::string()) == permission.conversationId &&
                receipt.value("revision", Json()).is_number_integer()) {
              permission.acknowledged = receipt["revision"].get<int>();
            }
          }
        }
        return data(nullptr);
      }
      Json list = Json::array();
      for (const auto& permission : devices.permissions) {
        list.push_back(Json{{"conversation_id", permission.conversationId}, {"enabled", permission.enabled},
                            {"revision", permission.revision}, {"acknowledged_revision", permission.acknowledged}});
      }
      return data(list);
    }
    if (path == "/api/v1/devices/desktop/next-action") {
      const std::string device = body.is_object() ? body.value("device_id", std::string()) : std::string();
      // The first entry for this device or for any device is removed and returned; none left
      // answers a null action.
      for (auto task = devices.tasks.begin(); task != devices.tasks.end(); ++task) {
        if (!task->first.empty() && task->first != device) continue;
        Json action = task->second;
        devices.tasks.erase(task);
        return data(Json{{"action", action}});
      }
      return data(Json{{"action", nullptr}});
    }
    if (path.find("/desktop-actions/") != std::string::npos && path.size() > 16 &&
        path.compare(path.size() - 16, 16, "/changes/receipt") == 0) {
      return data(nullptr);
    }
    return std::nullopt;
  }

  // A finished project run below a device message's desktop action completes the message.
  void runFinished(const std::string& actionPath, const Json& finished) {
    // A run whose action path names a stored device message completes it and copies the finished
    // content; other runs change nothing here.
    std::lock_guard lock(devicesMutex);
    const auto found = devices.messages.find({partAfter(actionPath, "/conversations/"), partAfter(actionPath, "/desktop-actions/")});
    if (found == devices.messages.end()) return;
    found->second["desktop_action_state"] = "completed";
    if (finished.is_object() && finished.contains("content")) found->second["content"] = finished["content"];
  }

  ScheduledTasksPlay scheduledTasks;
  ProjectMaterialsPlay projectMaterials;
  AccountPlay account;
  StorePlay store;
  PackageFiles packageFiles;

  mutable std::mutex requestsMutex;
  mutable std::condition_variable requestArrived;
  std::vector<RecordedRequest> recorded;
  // Read when each request is recorded, so a change affects only requests recorded afterwards.
  std::atomic<bool> keepBodies{true};

  std::mutex stopMutex;
  std::condition_variable stopRequested;
  // For the condition variable's predicate, so a sleeper wakes exactly on stop.
  bool isStopping = false;  // guarded by stopMutex
  // Read without a lock by the loops and stream providers.
  std::atomic<bool> isStoppingFlag{false};

  std::mutex connectionsMutex;
  // A list, so the entry each serving thread holds by reference stays valid while others are added
  // and erased.
  std::list<Connection> connections;

  // Listens before the pipe is made, so the port is known or the constructor throws; a pipe
  // failure closes the listening socket first.
  explicit Impl(int requestedPort) {
    listen(requestedPort);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      ::close(listenFd);
      throw std::runtime_error(std::string("test service: pipe failed: ") + std::strerror(errno));
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];

    engine.markServing(listenFd);
    engine.set_keep_alive_timeout(kKeepAliveSeconds);
    engine.set_keep_alive_max_count(100000);  // only announced: connections are kept until idle
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    };
    // One pattern for every path and every method, so httplib passes each parsed request to
    // answer.
    const std::string everything = R"([\s\S]*)";
    engine.Get(everything, handler);
    engine.Post(everything, handler);
    engine.Put(everything, handler);
    engine.Patch(everything, handler);
    engine.Delete(everything, handler);
    engine.Options(everything, handler);

    // Started last, after every route of the engine is set, so no connection is served
    // half-configured.
    acceptor = std::thread([this] {
      // Named apart from the process, so a profile of the client can leave the service out.
      pthread_setname_np(pthread_self(), "test-service");
      acceptLoop();
    });
  }

  void listen(int requestedPort) {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
      throw std::runtime_error(std::string("test service: socket failed: ") + std::strerror(errno));
    }
    const int yes = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(requestedPort));
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, SOMAXCONN) != 0) {
      const std::string reason = std::strerror(errno);
      ::close(listenFd);
      throw std::runtime_error("test service: cannot listen on 127.0.0.1:" +
                               std::to_string(requestedPort) + ": " + reason);
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }

  // Waits, waking at once when the service stops; answers whether the whole time passed.
  bool sleepUnlessStopped(std::chrono::milliseconds duration) {
    // Returns false when the stop came during the wait, true when the whole time passed.
    std::unique_lock lock(stopMutex);
    return !stopRequested.wait_for(lock, duration, [this] { return isStopping; });
  }

  void acceptLoop() {
    for (;;) {
      pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      // Waits without a timeout; only a new connection or the wake byte from stop returns it.
      const int ready = ::poll(entries, 2, -1);
      if (isStoppingFlag) return;
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (!(entries[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors the listening socket stays readable, so a short sleep keeps the loop
        // from spinning.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // TCP_NODELAY sends each paced piece at once instead of holding it back to join a later one.
      const int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

      std::lock_guard lock(connectionsMutex);
      // Finished threads are joined and removed under the lock before each new connection.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->isFinished) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      auto& connection = connections.emplace_back();
      connection.fd = fd;
      try {
        // The thread keeps a reference into the list; a failed thread start closes the socket and
        // removes the entry.
        connection.thread = std::thread([this, &connection, fd] {
          pthread_setname_np(pthread_self(), "test-service");
          serve(connection, fd);
        });
      } catch (const std::system_error&) {
        ::close(fd);
        connections.pop_back();
      }
    }
  }

  void serve(Connection& connection, int fd) {
    ConnectionContext context;
    context.fd = fd;
    currentConnection = &context;
    ConnectionStream stream(fd, context);
    // One pass per request on a keep-alive connection. With nothing buffered it waits for the next
    // request up to the keep-alive time; a timeout, error or hangup ends the connection.
    while (!isStoppingFlag) {
      if (!stream.hasBufferedData()) {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        do {
          ready = ::poll(&entry, 1, kKeepAliveSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) break;
      }
      context.beginRequest();
      bool isConnectionClosed = false;
      // The callback runs after the headers are parsed and before routing, so the raw headers
      // replace httplib's decoded ones in the recording.
      const bool isAnswered = engine.process_request(
          stream, false, isConnectionClosed, [&context](httplib::Request& request) {
            context.parseHeaderBlock();
            // The service sends back exactly the bytes a test scripted, never compressed ones.
            request.headers.erase("Accept-Encoding");
            // httplib would take multipart bodies apart (leaving the body empty) and refuse form
            // bodies over 8 KiB; the service only records bodies, so it hides their type.
            request.headers.erase("Content-Type");
            // A request without a length has no body; httplib would instead read a POST's
            // body until the client gives up.
            if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
              request.headers.emplace("Content-Length", "0");
            }
          });
      // A failed parse, a Connection: close, or a dropped answer ends the connection.
      if (!isAnswered || isConnectionClosed || context.isDropped) break;
    }
    currentConnection = nullptr;
    // Closed under the lock, so that stop() never shuts down a number the system handed out again.
    std::lock_guard lock(connectionsMutex);
    ::close(fd);
    connection.fd = -1;
    connection.isFinished = true;
  }

  // The first route whose method, path pattern and body text all match answers. A counted route is
  // decremented only when it will answer. The answer is copied under the script lock, and per-run
  // numbers count per route. Takes routesMutex, then the script's mutex.
  std::optional<Answer> match(const std::string& method, const std::string& path, const std::string& body) {
    std::lock_guard routesLock(routesMutex);
    for (const auto& script : routes) {
      if (script->method != method || !pathMatches(script->path, path)) continue;
      std::lock_guard scriptLock(script->mutex);
      if (!script->bodyContains.empty() && body.find(script->bodyContains) == std::string::npos) continue;
      if (script->remaining) {
        if (*script->remaining <= 0) continue;
        --*script->remaining;
      }
      Answer answer = script->answer;
      if (answer.actionPerRun) ownActions(answer, ++script->actionsAnswered, body);
      if (answer.idPerRequest) {
        // A body that is not JSON, or lacks a string data.id, is sent unchanged; the counter then
        // does not move.
        Json document = Json::parse(answer.body, nullptr, false);
        if (document.is_object() && document.contains("data") && document["data"].is_object() &&
            document["data"].contains("id") && document["data"]["id"].is_string()) {
          document["data"]["id"] = document["data"]["id"].get<std::string>() + "-" + std::to_string(++script->idsAnswered);
          answer.body = document.dump();
        }
      }
      return answer;
    }
    return std::nullopt;
  }

  // Notifies after the lock is released, so a woken waiter can take it at once.
  void record(RecordedRequest request) {
    if (!keepBodies) request.body.clear();
    {
      std::lock_guard lock(requestsMutex);
      recorded.push_back(std::move(request));
    }
    requestArrived.notify_all();
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    ConnectionContext& context = *currentConnection;

    RecordedRequest incoming;
    incoming.method = request.method;
    incoming.path = request.path;
    incoming.target = request.target;
    incoming.headers = context.headers;
    incoming.body = request.body;
    // A device message's own answer comes before the history routes of its conversation.
    auto scripted = incoming.method == "GET" ? deviceAnswer(incoming) : std::nullopt;
    if (!scripted) scripted = match(incoming.method, incoming.path, incoming.body);
    if (!scripted) scripted = playAnswer(incoming.method, incoming.path, incoming.body);
    if (!scripted) scripted = changesAnswer(incoming.method, incoming);
    if (!scripted && incoming.method == "POST") scripted = deviceAnswer(incoming);
    if (!scripted) {
      // Played answers are converted to this Answer; fields a player lacks keep their defaults,
      // such as the JSON type and no delay.
      if (auto played = scheduledTasks.answer(incoming.method, incoming.path, incoming.body)) {
        Answer answer;
        answer.status = played->status;
        answer.body = played->body;
        answer.delay = played->delay;
        scripted = answer;
      }
    }
    if (!scripted) {
      if (auto played = store.answer(incoming)) {
        Answer answer;
        answer.status = played->status;
        answer.body = played->body;
        answer.contentType = played->contentType;
        scripted = answer;
      }
    }
    if (!scripted) {
      if (auto played = account.answer(incoming)) {
        Answer answer;
        answer.status = played->status;
        answer.body = played->body;
        scripted = answer;
      }
    }
    if (!scripted) {
      if (auto played = projectMaterials.answer(incoming)) {
        Answer answer;
        answer.status = played->status;
        answer.body = played->body;
        answer.contentType = played->contentType;
        answer.delay = played->delay;
        scripted = answer;
      }
    }
    if (!scripted) {
      if (auto file = packageFiles.answer(incoming.method, incoming.path, incoming.header("range"))) {
        Answer answer;
        answer.status = file->status;
        answer.headers = file->headers;
        answer.contentTypeHeader = "application/octet-stream";
        answer.body = std::move(file->body);
        // Always streamed: httplib would cut a fixed body to the request's range once more.
        answer.isStream = true;
        // Pieces of pieceBytes, or 64 KiB when unset. Example: 150000 bytes give pieces of 65536,
        // 65536 and 18928.
        const std::size_t piece = file->pieceBytes > 0 ? file->pieceBytes : 65536;
        for (std::size_t at = 0; at < answer.body.size(); at += piece) answer.pieces.push_back(answer.body.substr(at, piece));
        answer.pace = file->pace;
        if (file->dropAfterBody) answer.drop = Drop::AfterBody;
        scripted = std::move(answer);
      }
    }
    std::function<void()> rememberReply;
    // Remembering and history are computed before the request is recorded, so a test that waits
    // for the request already sees its user message.
    if (scripted && scripted->remembersMessages) rememberReply = remember(incoming, *scripted);
    std::string history;
    if (scripted && scripted->servesHistory) history = historyBody(incoming, *scripted);
    record(std::move(incoming));

    // Unscripted requests are still recorded before this 404.
    if (!scripted) {
      response.status = 404;
      response.set_content(R"({"error":{"code":"NOT_SCRIPTED"}})", "application/json");
      return;
    }
    const Answer& answer = *scripted;
    // The delay comes first; a stop during it, or a planned early drop, sends nothing.
    if ((answer.delay.count() > 0 && !sleepUnlessStopped(answer.delay)) || isStoppingFlag ||
        answer.drop == Drop::BeforeAnswer) {
      // Nothing is written: the stream refuses every write and the connection is then closed.
      context.isDropped = true;
      return;
    }

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);

    // A Content-Type set with header() always wins over the body's own type.
    const std::string contentType = answer.contentTypeHeader.value_or(answer.contentType);
    if (answer.servesHistory && answer.drop == Drop::None) {
      response.set_content(history, contentType);
      return;
    }
    if (!answer.isStream && answer.drop == Drop::None) {
      response.set_content(answer.body, contentType);
      return;
    }

    struct StreamState {
      std::vector<std::string> pieces;
      std::chrono::milliseconds pace;
      bool dropAtEnd;
      std::function<void()> whenSent;
      size_t next = 0;
    };
    // A plain body with a drop after it is sent as a single piece, so the connection can close
    // without the closing chunk. The state is shared because the provider is a copyable function
    // called many times.
    auto state = std::make_shared<StreamState>(StreamState{
        answer.isStream ? answer.pieces : std::vector<std::string>{answer.body}, answer.pace,
        answer.drop == Drop::AfterBody, std::move(rememberReply)});
    if (answer.isStream && !response.has_header("Cache-Control")) {
      response.set_header("Cache-Control", "no-cache");
    }
    response.set_chunked_content_provider(
        contentType, [this, state](size_t, httplib::DataSink& sink) {
          // Each call writes one piece and returns; httplib calls again for the next. The pace is
          // waited before every piece but the first.
          while (state->next < state->pieces.size()) {
            if (state->next > 0 && state->pace.count() > 0 && !sleepUnlessStopped(state->pace)) {
              return false;
            }
            if (isStoppingFlag) return false;
            const std::string& piece = state->pieces[state->next++];
            // An empty write would end httplib's chunk loop without the closing chunk.
            if (piece.empty()) continue;
            return sink.write(piece.data(), piece.size());  // one chunk, one send
          }
          // Runs once, after the last piece was written, and also when the end is then dropped.
          if (state->whenSent) std::exchange(state->whenSent, {})();
          // Failing here makes httplib close the connection without the zero-length chunk.
          if (state->dropAtEnd) return false;
          sink.done();
          return true;
        });
  }

  // Order matters: flags and the condition wake sleepers and stop streams; the wake byte ends the
  // acceptor, which must be joined before the connection list is walked. Open sockets are shut
  // down under the lock, since serve closes its socket under the same lock. Threads are joined
  // without it, because each needs the lock to finish.
  void stop() {
    {
      std::lock_guard lock(stopMutex);
      isStopping = true;
    }
    isStoppingFlag = true;
    stopRequested.notify_all();
    engine.markStopped();

    const char wake = 'x';
    [[maybe_unused]] auto written = ::write(wakeWrite, &wake, 1);
    if (acceptor.joinable()) acceptor.join();

    {
      std::lock_guard lock(connectionsMutex);
      for (auto& connection : connections) {
        if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
      }
    }
    // The acceptor is gone, so the list no longer changes shape; each thread only marks its own entry.
    for (auto& connection : connections) {
      if (connection.thread.joinable()) connection.thread.join();
    }
    connections.clear();

    ::close(listenFd);
    ::close(wakeRead);
    ::close(wakeWrite);
  }
};

// Port 0 lets the system pick a free port.
TestService::TestService() : TestService(0) {}

void TestService::servePackage(const std::string& path, std::string bytes, PackageServing serving) {
  impl_->packageFiles.serve(path, std::move(bytes), serving);
}

TestService::TestService(int port) : impl_(std::make_unique<Impl>(port)) {}

// Stops before the members go away, since threads and stream callbacks use them.
TestService::~TestService() { impl_->stop(); }

int TestService::port() const { return impl_->port; }

std::string TestService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// The route goes after every existing one, so an earlier route for the same request still answers
// first. Methods are upper-cased; paths must start with "/" and carry no query.
Reply TestService::on(const std::string& method, const std::string& path) {
  if (method.empty()) throw std::invalid_argument("route method must not be empty");
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument("route path must start with \"/\", got \"" + path + "\"");
  }
  if (path.find('?') != std::string::npos) {
    throw std::invalid_argument("route path \"" + path + "\" must not carry a query: routes match the path only");
  }
  auto script = std::make_shared<Reply::Script>();
  script->method = uppercase(method);
  script->path = path;
  {
    std::lock_guard lock(impl_->routesMutex);
    impl_->routes.push_back(script);
  }
  return Reply(std::move(script));
}

namespace {

// Standard base64 with padding; none for anything else.
std::optional<std::string> decodeBase64(const std::string& text) {
  // Each character adds 6 bits and every full 8 bits yield a byte, so 4 characters give 3 bytes
  // and "xx==" gives 1. The length must be a multiple of 4, and '=' is refused before the last two
  // positions.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  unsigned value = 0;
  int bits = 0;
  for (size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '=') {
      if (index + 2 < text.size()) return std::nullopt;
      continue;
    }
    const size_t digit = alphabet.find(c);
    if (digit == std::string::npos) return std::nullopt;
    value = (value << 6) | unsigned(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(char((value >> bits) & 0xFF));
    }
  }
  return bytes;
}

// The "scenario: " prefix lets the route loop below pass these errors on unchanged.
[[noreturn]] void badScenario(const std::string& where, const std::string& problem) {
  throw std::invalid_argument("scenario: " + where + ": " + problem);
}

// Callers check the key first, since at throws when it is missing.
std::chrono::milliseconds scenarioMilliseconds(const Json& route, const char* key, const std::string& where) {
  const Json& value = route.at(key);
  if (!value.is_number_integer() || value.get<int64_t>() < 0) {
    badScenario(where, std::string("\"") + key + "\" must be a non-negative integer of milliseconds");
  }
  return std::chrono::milliseconds(value.get<int64_t>());
}

}  // namespace

void TestService::loadScenario(const Json& scenario) {
  if (!scenario.is_object()) badScenario("document", "must be a JSON object with \"routes\"");
  // Unknown top-level members are refused before anything is scripted.
  for (const auto& [key, value] : scenario.items()) {
    if (key != "routes" && key != "description" && key != "projectRuns" && key != "devices" && key != "scheduledTasks" &&
        key != "projectMaterials" && key != "account" && key != "store") {
      badScenario("document", "unknown member \"" + key + "\"");
    }
  }
  if (!scenario.contains("routes") || !scenario["routes"].is_array()) {
    badScenario("document", "\"routes\" must be an array");
  }

  static const std::vector<std::string> answerKinds = {"data", "body", "bodyBase64", "error", "events", "chunks"};
  static const std::vector<std::string> knownKeys = {
      "method", "path", "status", "data", "body", "bodyBase64", "error", "events", "chunks",
      "paceMs", "delayMs", "drop", "times", "headers", "description", "remember", "history", "bodyContains",
      "actionPerRun", "idPerRequest"};

  // Built apart and added together, so a bad document scripts nothing at all.
  std::vector<std::shared_ptr<Reply::Script>> scripts;
  const Json& routes = scenario["routes"];
  // Each route is checked and built into its own script; where names the route in every error,
  // first by index, then with its method and path.
  for (size_t index = 0; index < routes.size(); ++index) {
    const Json& route = routes[index];
    std::string where = "routes[" + std::to_string(index) + "]";
    if (!route.is_object()) badScenario(where, "must be an object");
    for (const auto& [key, value] : route.items()) {
      if (std::find(knownKeys.begin(), knownKeys.end(), key) == knownKeys.end()) {
        badScenario(where, "unknown member \"" + key + "\"");
      }
    }
    if (!route.contains("method") || !route["method"].is_string() || route["method"].get<std::string>().empty()) {
      badScenario(where, "\"method\" must be a non-empty text");
    }
    if (!route.contains("path") || !route["path"].is_string()) badScenario(where, "\"path\" must be a text");
    const std::string path = route["path"].get<std::string>();
    if (path.empty() || path.front() != '/' || path.find('?') != std::string::npos) {
      badScenario(where, "\"path\" must start with \"/\" and carry no query");
    }
    where += " (" + route["method"].get<std::string>() + " " + path + ")";

    auto script = std::make_shared<Reply::Script>();
    script->method = uppercase(route["method"].get<std::string>());
    script->path = path;
    Reply reply(script);

    // At most one answer kind; with none the route answers its default status and body.
    std::vector<std::string> kinds;
    for (const auto& kind : answerKinds) {
      if (route.contains(kind)) kinds.push_back(kind);
    }
    if (kinds.size() > 1) {
      badScenario(where, "give only one of \"data\", \"body\", \"bodyBase64\", \"error\", \"events\", \"chunks\"");
    }
    const std::string kind = kinds.empty() ? std::string() : kinds.front();

    std::chrono::milliseconds pace{0};
    if (route.contains("paceMs")) {
      // A pace needs a stream to pace.
      if (kind != "events" && kind != "chunks") badScenario(where, "\"paceMs\" needs \"events\" or \"chunks\"");
      pace = scenarioMilliseconds(route, "paceMs", where);
    }

    // Reply setters throw invalid_argument and JSON calls throw nlohmann errors; both become
    // scenario errors that name the route.
    try {
      if (kind == "data") {
        reply.data(route["data"]);
      } else if (kind == "body") {
        const Json& body = route["body"];
        if (body.is_string()) {
          reply.body(body.get<std::string>());
        } else {
          reply.json(body);
        }
      } else if (kind == "bodyBase64") {
        // Bytes a JSON text cannot carry (an image's content); its type goes in "headers".
        const Json& body = route["bodyBase64"];
        const std::optional<std::string> bytes = body.is_string() ? decodeBase64(body.get<std::string>()) : std::nullopt;
        if (!bytes) badScenario(where, "\"bodyBase64\" must be a base64 text");
        reply.body(*bytes, "application/octet-stream");
      } else if (kind == "error") {
        const Json& error = route["error"];
        if (!route.contains("status")) badScenario(where, "\"error\" needs a \"status\"");
        if (error.is_string()) {
          reply.json(Json{{"error", {{"code", error.get<std::string>()}}}});
        } else if (error.is_object()) {
          reply.json(Json{{"error", error}});
        } else {
          badScenario(where, "\"error\" must be a code text or an error object");
        }
      } else if (kind == "events") {
        if (!route["events"].is_array()) badScenario(where, "\"events\" must be an array");
        reply.events(route["events"].get<std::vector<Json>>(), pace);
      } else if (kind == "chunks") {
        const Json& chunks = route["chunks"];
        if (!chunks.is_array() || !std::all_of(chunks.begin(), chunks.end(), [](const Json& c) { return c.is_string(); })) {
          badScenario(where, "\"chunks\" must be an array of texts");
        }
        reply.chunks(chunks.get<std::vector<std::string>>(), pace);
      }

      // Set after the body so the status given with an error stays; an error without a status was
      // refused above.
      if (route.contains("status")) {
        if (!route["status"].is_number_integer()) badScenario(where, "\"status\" must be an integer");
        reply.status(route["status"].get<int>());
      }
      if (route.contains("headers")) {
        const Json& headers = route["headers"];
        if (!headers.is_object()) badScenario(where, "\"headers\" must be an object of texts");
        for (const auto& [name, value] : headers.items()) {
          if (!value.is_string()) badScenario(where, "header \"" + name + "\" must be a text");
          reply.header(name, value.get<std::string>());
        }
      }
      if (route.contains("delayMs")) reply.delay(scenarioMilliseconds(route, "delayMs", where));
      if (route.contains("drop")) {
        const Json& drop = route["drop"];
        if (drop == "before") {
          reply.dropBeforeAnswer();
        } else if (drop == "after") {
          reply.dropAfterBody();
        } else {
          badScenario(where, "\"drop\" must be \"before\" or \"after\"");
        }
      }
      if (route.contains("remember")) {
        if (route["remember"] != true || kind != "events") badScenario(where, "\"remember\" must be true and go with \"events\"");
        reply.remembersMessages();
      }
      if (route.contains("idPerRequest")) {
        if (route["idPerRequest"] != true || kind != "data" || !route["data"].is_object()) {
          badScenario(where, "\"idPerRequest\" must be true and go with a \"data\" object");
        }
        reply.idPerRequest();
      }
      if (route.contains("actionPerRun")) {
        if (route["actionPerRun"] != true || kind != "events") {
          badScenario(where, "\"actionPerRun\" must be true and go with \"events\"");
        }
        reply.actionPerRun();
      }
      if (route.contains("history")) {
        if (route["history"] != true || kind != "data" || !route["data"].is_array()) {
          badScenario(where, "\"history\" must be true and go with a \"data\" array");
        }
        // The route's data array becomes the history's leading rows.
        reply.history(route["data"].get<std::vector<Json>>());
      }
      if (route.contains("bodyContains")) {
        if (!route["bodyContains"].is_string()) badScenario(where, "\"bodyContains\" must be a text");
        reply.whenBodyContains(route["bodyContains"].get<std::string>());
      }
      if (route.contains("times")) {
        const Json& times = route["times"];
        // Bounded so the value fits the int that times takes.
        if (!times.is_number_integer() || times.get<int64_t>() < 1 || times.get<int64_t>() > INT32_MAX) {
          badScenario(where, "\"times\" must be a positive integer");
        }
        reply.times(times.get<int>());
      }
    } catch (const nlohmann::json::exception& failure) {
      // A text that is not UTF-8 cannot be written as JSON.
      badScenario(where, failure.what());
    } catch (const std::invalid_argument& failure) {
      const std::string message = failure.what();
      // Already a scenario error with its place, so it is passed on as is.
      if (message.rfind("scenario: ", 0) == 0) throw;
      badScenario(where, message);
    }
    scripts.push_back(std::move(script));
  }

  std::vector<std::pair<std::string, ProjectRunPlan>> runs;
  if (scenario.contains("projectRuns")) {
    const Json& list = scenario["projectRuns"];
    if (!list.is_array()) badScenario("document", "\"projectRuns\" must be an array");
    static const std::vector<std::string> runKeys = {"actionPath", "steps", "finished", "stoppedAnswer", "stream",
                                                     "checkpoints", "fileChanges", "steering", "budget", "dropRate",
                                                     "seed", "stepDelayMs", "description"};
    for (size_t index = 0; index < list.size(); ++index) {
      const Json& entry = list[index];
      const std::string where = "projectRuns[" + std::to_string(index) + "]";
      if (!entry.is_object()) badScenario(where, "must be an object");
      for (const auto& [key, value] : entry.items()) {
        if (std::find(runKeys.begin(), runKeys.end(), key) == runKeys.end()) badScenario(where, "unknown member \"" + key + "\"");
      }
      if (!entry.contains("actionPath") || !entry["actionPath"].is_string()) badScenario(where, "\"actionPath\" must be a text");
      if (!entry.contains("steps") || !entry["steps"].is_array()) badScenario(where, "\"steps\" must be an array");
      ProjectRunPlan plan;
      plan.steps = entry["steps"].get<std::vector<Json>>();
      if (entry.contains("finished")) plan.finished = entry["finished"];
      if (entry.contains("stoppedAnswer")) plan.stoppedAnswer = entry["stoppedAnswer"];
      // Each flag the entry holds must be a boolean; absent ones keep the plan's defaults.
      for (const auto& [key, flag] : {std::pair<const char*, bool*>{"stream", &plan.stream}, {"checkpoints", &plan.checkpoints},
                                      {"fileChanges", &plan.fileChanges}, {"steering", &plan.steering}}) {
        if (!entry.contains(key)) continue;
        if (!entry[key].is_boolean()) badScenario(where, std::string("\"") + key + "\" must be true or false");
        *flag = entry[key].get<bool>();
      }
      if (entry.contains("budget")) plan.budget = entry["budget"];
      if (entry.contains("dropRate")) plan.dropRate = entry["dropRate"].get<double>();
      if (entry.contains("seed")) plan.seed = entry["seed"].get<unsigned>();
      if (entry.contains("stepDelayMs")) plan.stepDelay = scenarioMilliseconds(entry, "stepDelayMs", where);
      runs.emplace_back(entry["actionPath"].get<std::string>(), std::move(plan));
    }
  }

  if (scenario.contains("scheduledTasks")) {
    const Json& played = scenario["scheduledTasks"];
    if (!played.is_object()) badScenario("scheduledTasks", "must be an object");
    for (const auto& [key, value] : played.items()) {
      if (key != "tasks" && key != "presets" && key != "runs" && key != "description") {
        badScenario("scheduledTasks", "unknown key \"" + key + "\"");
      }
    }
    // Absent members count as valid, since play fills them with empty ones.
    if (!played.value("tasks", Json::array()).is_array() || !played.value("presets", Json::array()).is_array() ||
        !played.value("runs", Json::object()).is_object()) {
      badScenario("scheduledTasks", "\"tasks\" and \"presets\" must be lists and \"runs\" a map");
    }
  }
  if (scenario.contains("projectMaterials")) {
    const Json& played = scenario["projectMaterials"];
    if (!played.is_object() || !played.value("materials", Json::array()).is_array() ||
        !played.value("projects", Json::array()).is_array()) {
      badScenario("projectMaterials", "must be an object with \"materials\" and \"projects\" lists");
    }
    for (const auto& [key, value] : played.items()) {
      if (key != "materials" && key != "projects" && key != "description") {
        badScenario("projectMaterials", "unknown key \"" + key + "\"");
      }
    }
  }
  std::optional<StoreRules> storeRules;
  if (scenario.contains("store")) {
    const Json& played = scenario["store"];
    if (!played.is_object()) badScenario("store", "must be an object");
    StoreRules parsed;
    // Each known member must have the right type; a wrong type is refused like an unknown member.
    for (const auto& [key, value] : played.items()) {
      if (key == "products") {
        parsed.products = value;
      } else if (key == "channels" && value.is_array()) {
        parsed.channels.clear();
        for (const Json& channel : value) parsed.channels.push_back(channel.get<std::string>());
      } else if (key == "payments" && value.is_array()) {
        parsed.payments.clear();
        for (const Json& state : value) parsed.payments.push_back(state.get<std::string>());
      } else if (key == "ledger" && value.is_array()) {
        parsed.ledger = value;
      } else if (key == "pageSize" && value.is_number_integer()) {
        parsed.pageSize = value.get<int>();
      } else if (key == "cashierUrl" && value.is_string()) {
        parsed.cashierUrl = value.get<std::string>();
      } else if (key != "description") {
        badScenario("store", "unknown or malformed key \"" + key + "\"");
      }
    }
    storeRules = std::move(parsed);
  }
  std::optional<AccountSecurityRules> securityRules;
  if (scenario.contains("account")) {
    const Json& played = scenario["account"];
    if (!played.is_object()) badScenario("account", "must be an object");
    for (const auto& [key, value] : played.items()) {
      if (key != "announcements" && key != "pageSize" && key != "profile" && key != "security" && key != "description") {
        badScenario("account", "unknown key \"" + key + "\"");
      }
    }
    if (!played.value("announcements", Json::array()).is_array() || !played.value("pageSize", Json(10)).is_number_integer() ||
        !played.value("profile", Json::object()).is_object() || !played.value("security", Json::object()).is_object()) {
      badScenario("account", "\"announcements\" must be a list, \"pageSize\" an integer, \"profile\" and \"security\" objects");
    }
    if (played.contains("security")) {
      const Json& rules = played["security"];
      AccountSecurityRules parsed;
      for (const auto& [key, value] : rules.items()) {
        if (key == "codes" && value.is_object()) {
          for (const auto& [purpose, code] : value.items()) {
            if (!code.is_string()) badScenario("account.security", "a code must be a text");
            parsed.codes[purpose] = code.get<std::string>();
          }
        } else if (key == "cooldownSeconds" && value.is_number_integer()) {
          parsed.cooldownSeconds = value.get<int>();
        } else if (key == "answersLocalCode" && value.is_boolean()) {
          parsed.answersLocalCode = value.get<bool>();
        } else if (key == "takenPhones" && value.is_array()) {
          for (const Json& phone : value) {
            if (!phone.is_string()) badScenario("account.security", "\"takenPhones\" must hold texts");
            parsed.takenPhones.insert(phone.get<std::string>());
          }
        } else if (key != "description") {
          badScenario("account.security", "unknown or malformed key \"" + key + "\"");
        }
      }
      securityRules = std::move(parsed);
    }
  }
  {
    std::lock_guard lock(impl_->routesMutex);
    impl_->routes.insert(impl_->routes.end(), scripts.begin(), scripts.end());
  }
  // Account before store: playStore writes the starting balance into the account profile, which
  // must exist by then.
  if (scenario.contains("account")) {
    const Json& played = scenario["account"];
    if (played.contains("announcements")) playAnnouncements(played["announcements"], played.value("pageSize", 10));
    if (played.contains("profile")) playAccountProfile(played["profile"]);
    if (securityRules) playAccountSecurity(std::move(*securityRules));
  }
  if (storeRules) playStore(std::move(*storeRules));
  if (scenario.contains("projectMaterials")) {
    const Json& played = scenario["projectMaterials"];
    playProjectMaterials(played.value("materials", Json::array()), played.value("projects", Json::array()));
  }
  // Plays are appended in document order, so the first matching one answers.
  for (auto& [path, plan] : runs) playProjectRun(path, std::move(plan));
  if (scenario.contains("scheduledTasks")) {
    const Json& played = scenario["scheduledTasks"];
    playScheduledTasks(played.value("tasks", Json::array()), played.value("presets", Json::array()),
                       played.value("runs", Json::object()));
  }
  if (scenario.contains("devices")) {
    const Json& devices = scenario["devices"];
    if (!devices.is_object()) badScenario("devices", "must be an object");
    playDesktopDevices();
    for (const Json& permission : devices.value("permissions", Json::array())) {
      if (!permission.is_object() || !permission.value("conversation_id", Json()).is_string()) {
        badScenario("devices", "a permission needs a \"conversation_id\" text");
      }
      // enabled defaults to false when absent.
      setDevicePermission(permission["conversation_id"].get<std::string>(), permission.value("enabled", false));
    }
  }
}

void TestService::playScheduledTasks(const Json& tasks, const Json& presets, const Json& runs) {
  impl_->scheduledTasks.play(tasks, presets, runs);
}

void TestService::failScheduledTaskRequest(int nth, const std::string& code) {
  impl_->scheduledTasks.failRequest(nth, code);
}

void TestService::delayScheduledTasks(std::chrono::milliseconds delay) { impl_->scheduledTasks.setDelay(delay); }

Json TestService::scheduledTasks() const { return impl_->scheduledTasks.tasks(); }

void TestService::playStore(StoreRules rules) {
  AccountPlay* account = &impl_->account;
  // Sums the ledger as the store will: "+500" and "-12" give 488. Non-numeric texts count as 0.
  const long long balance = [&rules] {
    long long total = 0;
    for (const Json& entry : rules.ledger) {
      const Json delta = entry.value("delta", Json());
      if (delta.is_string()) total += std::atoll(delta.get<std::string>().c_str());
      else if (delta.is_number_integer()) total += delta.get<long long>();
    }
    return total;
  }();
  impl_->store.play(std::move(rules));
  // Copies the current profile, sets the plan name when given and the balance, and plays it back.
  // An account without an object profile is left alone.
  const auto setProfile = [account](const std::optional<std::string>& plan, long long balance) {
    Json profile = account->profile();
    if (!profile.is_object()) return;
    if (plan) profile["plan_name"] = *plan;
    profile["credit_balance"] = balance;
    account->playProfile(profile);
  };
  impl_->store.onPaid(setProfile);
  // Called once now, so the profile shows the played ledger's balance before any order is paid.
  setProfile(std::nullopt, balance);
}

Json TestService::storeOrders() const { return impl_->store.orders(); }

void TestService::playAnnouncements(const Json& items, int pageSize) { impl_->account.playAnnouncements(items, pageSize); }

void TestService::playAccountProfile(const Json& profile) { impl_->account.playProfile(profile); }

void TestService::playAccountSecurity(AccountSecurityRules rules) { impl_->account.playSecurity(std::move(rules)); }

Json TestService::announcements() const { return impl_->account.announcements(); }

Json TestService::accountProfile() const { return impl_->account.profile(); }

std::optional<std::string> TestService::accountPassword() const { return impl_->account.password(); }

void TestService::playProjectMaterials(const Json& materials, const Json& projects) {
  impl_->projectMaterials.play(materials, projects);
}

void TestService::failMaterialUploads(int count) { impl_->projectMaterials.failUploads(count); }

void TestService::delayProjectMaterials(std::chrono::milliseconds delay) { impl_->projectMaterials.setDelay(delay); }

Json TestService::projectMaterials() const { return impl_->projectMaterials.materials(); }

Json TestService::materialProjects() const { return impl_->projectMaterials.projects(); }

std::optional<std::string> TestService::materialContent(const std::string& id) const {
  return impl_->projectMaterials.content(id);
}

void TestService::playDesktopDevices() {
  std::lock_guard lock(impl_->devicesMutex);
  impl_->devices.playing = true;
}

// Changing an existing permission raises its revision, so a device that confirmed the old one sees
// it pending again; a new one starts at revision 1, confirmed 0.
void TestService::setDevicePermission(const std::string& conversationId, bool enabled) {
  std::lock_guard lock(impl_->devicesMutex);
  for (auto& permission : impl_->devices.permissions) {
    if (permission.conversationId != conversationId) continue;
    permission.enabled = enabled;
    ++permission.revision;
    return;
  }
  impl_->devices.permissions.push_back({conversationId, enabled, 1, 0});
}

void TestService::queueDeviceTask(const Json& action, const std::string& deviceId) {
  std::lock_guard lock(impl_->devicesMutex);
  impl_->devices.tasks.emplace_back(deviceId, action);
}

// The lease is added when a heartbeat hands the undo out.
void TestService::queueDeviceUndo(const std::string& conversationId, const std::string& messageId) {
  std::lock_guard lock(impl_->devicesMutex);
  impl_->devices.undos.push_back(Json{{"message_id", messageId}, {"conversation_id", conversationId}});
}

// A message without an id is stored under the empty id.
void TestService::setDeviceMessage(const std::string& conversationId, const Json& message) {
  std::lock_guard lock(impl_->devicesMutex);
  impl_->devices.messages[{conversationId, message.value("id", std::string())}] = message;
}

std::optional<Json> TestService::deviceMessage(const std::string& conversationId, const std::string& messageId) const {
  std::lock_guard lock(impl_->devicesMutex);
  const auto found = impl_->devices.messages.find({conversationId, messageId});
  if (found == impl_->devices.messages.end()) return std::nullopt;
  return found->second;
}

Json TestService::devicePermissions() const {
  std::lock_guard lock(impl_->devicesMutex);
  Json list = Json::array();
  for (const auto& permission : impl_->devices.permissions) {
    list.push_back(Json{{"conversation_id", permission.conversationId}, {"enabled", permission.enabled},
                        {"revision", permission.revision}, {"acknowledged_revision", permission.acknowledged}});
  }
  return list;
}

void TestService::playProjectRun(const std::string& actionPath, ProjectRunPlan plan) {
  auto play = std::make_shared<Impl::Play>();
  play->pattern = actionPath;
  // Seeded before the plan is moved into the play.
  play->random.seed(plan.seed);
  play->plan = std::move(plan);
  std::lock_guard lock(impl_->playsMutex);
  impl_->plays.push_back(std::move(play));
}

// The first play holding this exact action path wins; none gives an empty list.
Json TestService::savedSteps(const std::string& actionPath) const {
  std::lock_guard lock(impl_->playsMutex);
  for (const auto& play : impl_->plays) {
    const auto found = play->saved.find(actionPath);
    if (found != play->saved.end()) return found->second;
  }
  return Json::array();
}

void TestService::keepRequestBodies(bool keep) { impl_->keepBodies = keep; }

std::vector<RecordedRequest> TestService::requests() const {
  std::lock_guard lock(impl_->requestsMutex);
  return impl_->recorded;
}

// Exact path comparison, no patterns; the method is upper-cased as routes are.
std::vector<RecordedRequest> TestService::requests(const std::string& method, const std::string& path) const {
  const std::string wanted = uppercase(method);
  std::lock_guard lock(impl_->requestsMutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->recorded) {
    if (request.method == wanted && request.path == path) matching.push_back(request);
  }
  return matching;
}

// Checks requests already recorded too, so a request that came before the call is found at once;
// returns none when the timeout passes.
std::optional<RecordedRequest> TestService::waitForRequest(const std::string& path,
                                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->requestsMutex);
  std::optional<RecordedRequest> found;
  impl_->requestArrived.wait_for(lock, timeout, [&] {
    for (const auto& request : impl_->recorded) {
      if (request.path == path) {
        found = request;
        return true;
      }
    }
    return false;
  });
  return found;
}

void TestService::clearRequests() {
  std::lock_guard lock(impl_->requestsMutex);
  impl_->recorded.clear();
}

// Removes scripted routes and played runs, with their saved checkpoints; change records,
// remembered messages, devices and the other plays stay.
void TestService::clearRoutes() {
  {
    std::lock_guard lock(impl_->routesMutex);
    impl_->routes.clear();
  }
  std::lock_guard lock(impl_->playsMutex);
  impl_->plays.clear();
}

}  // namespace halvex::testing
