// The window automation of a freedesktop session: windows from the X11 window manager, controls
// from the accessibility bus (AT-SPI over D-Bus). Each request runs on a worker thread with its
// own connections, so a slow application never stalls the interface.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <deque>

#include "app/core/api/json_members.h"
#include "app/core/platform/background_work.h"
#include "app/core/platform/desktop_windows.h"
#include "app/features/desktop/window_tools.h"

namespace halvex::desktop {

namespace {

// Each blocking D-Bus call waits at most this long for its reply.
constexpr int kCallLimitMs = 2000;
// A whole request ends within this time, however slow the application answers.
constexpr qint64 kRequestLimitMs = 15000;
// Caps on the breadth-first control walk: nodes visited, and depth below the frame.
constexpr int kMostNodes = 3000;
constexpr int kMostDepth = 40;
// Bit positions in the AT-SPI state set, tested with has(): editable, enabled and showing.
constexpr int kStateEditable = 7;
constexpr int kStateEnabled = 8;
constexpr int kStateShowing = 25;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

std::string utf8(const QString& text) { return text.toStdString(); }

// An accessible object: the service name of the connection that owns it, and its object path.
struct Node {
  QString service;
  QString path;
};

// The accessibility bus of this session, on a connection of this request's own.
class AccessibilityBus {
 public:
  // The connection name is unique per instance, so requests on different worker threads never
  // share a named connection. The address comes from AT_SPI_BUS_ADDRESS, else from org.a11y.Bus
  // GetAddress on the session bus; with neither, bus_ stays empty and isConnected() is false.
  AccessibilityBus() : name_(QStringLiteral("halvex-a11y-") + QUuid::createUuid().toString(QUuid::Id128)) {
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
      QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                         QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
      const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCallLimitMs);
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        address = reply.arguments().first().toString();
      }
    }
    if (!address.isEmpty()) bus_.emplace(QDBusConnection::connectToBus(address, name_));
  }
  // The connection object is released before disconnectFromBus, so nothing here still holds the
  // named connection.
  ~AccessibilityBus() {
    bus_.reset();
    QDBusConnection::disconnectFromBus(name_);
  }
  bool isConnected() const { return bus_ && bus_->isConnected(); }

  // Dereferences bus_, so callers must check isConnected() first; handle does before every path
  // that gets here. Errors and timeouts come back as error messages, not exceptions.
  QDBusMessage call(const Node& node, const QString& interface, const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(arguments);
    return bus_->call(message, QDBus::Block, kCallLimitMs);
  }
  // Reads through Properties.Get(interface, name) and unwraps the D-Bus variant of the reply; any
  // failure gives nullopt.
  std::optional<QVariant> property(const Node& node, const QString& interface, const QString& name) {
    const QDBusMessage reply = call(node, kProperties, QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
  }
  // GetChildren answers an array of (service, object path) structures. A failed call gives no
  // children, which ends the walk below that node.
  std::vector<Node> children(const Node& node) {
    const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetChildren"));
    std::vector<Node> nodes;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return nodes;
    const QDBusArgument list = qvariant_cast<QDBusArgument>(reply.arguments().first());
    list.beginArray();
    while (!list.atEnd()) {
      Node child;
      QDBusObjectPath path;
      list.beginStructure();
      list >> child.service >> path;
      list.endStructure();
      child.path = path.path();
      nodes.push_back(child);
    }
    list.endArray();
    return nodes;
  }
  QString text(const Node& node, const QString& interface, const QString& method, const QVariantList& arguments = {}) {
    const QDBusMessage reply = call(node, interface, method, arguments);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().toString();
  }
  QStringList interfaces(const Node& node) {
    const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetInterfaces"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().toStringList();
  }
  // The state set comes as 32-bit words: the first fills bits 0 to 31, the second bits 32 to 63,
  // later words are dropped. State 25 is bit 25 of the first word. A failed call gives nullopt,
  // which controlRecord treats as not showing.
  std::optional<std::uint64_t> states(const Node& node) {
    const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QDBusArgument words = qvariant_cast<QDBusArgument>(reply.arguments().first());
    std::uint64_t bits = 0;
    int index = 0;
    words.beginArray();
    while (!words.atEnd()) {
      quint32 word = 0;
      words >> word;
      if (index < 2) bits |= std::uint64_t(word) << (32 * index);
      ++index;
    }
    words.endArray();
    return bits;
  }
  // Asks the bus daemon for the process id behind SERVICE; 0 on failure, which never matches,
  // since frameOf skips windows of process 0.
  qint64 processOf(const QString& service) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixProcessID"));
    call << service;
    const QDBusMessage reply = bus_->call(call, QDBus::Block, kCallLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    return reply.arguments().first().toLongLong();
  }

 private:
  QString name_;
  std::optional<QDBusConnection> bus_;
};

bool has(std::uint64_t bits, int state) { return (bits >> state) & 1U; }

// The frame of WINDOW in the accessible tree: among the applications of its process, the top
// level whose name is the window's title (the only one when there is just one).
std::optional<Node> frameOf(AccessibilityBus& bus, const Json& window) {
  // A record without a process matches no application, so the answer is nullopt.
  const qint64 process = jsonInteger(window, "process").value_or(0);
  const QString title = jsonTextOrEmpty(window, "title");
  std::vector<Node> frames;
  for (const Node& application : bus.children(Node{QStringLiteral("org.a11y.atspi.Registry"),
                                                   QStringLiteral("/org/a11y/atspi/accessible/root")})) {
    if (process == 0 || bus.processOf(application.service) != process) continue;
    for (const Node& frame : bus.children(application)) {
      // The first frame named exactly like the title wins; the others are collected, so one lone
      // frame across all applications of the process can still be chosen.
      if (bus.property(frame, kAccessible, QStringLiteral("Name")).value_or(QVariant()).toString() == title) {
        return frame;
      }
      frames.push_back(frame);
    }
  }
  // Two or more frames without a title match are ambiguous, so none is chosen.
  if (frames.size() == 1) return frames.front();
  return std::nullopt;
}

std::optional<Json> controlRecord(AccessibilityBus& bus, const Node& node) {
  const std::optional<std::uint64_t> states = bus.states(node);
  if (!states || !has(*states, kStateShowing)) return std::nullopt;
  const QStringList interfaces = bus.interfaces(node);
  const bool editable = interfaces.contains(QStringLiteral("org.a11y.atspi.EditableText"));
  const bool actionable = interfaces.contains(QStringLiteral("org.a11y.atspi.Action")) &&
                          bus.property(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions"))
                                  .value_or(QVariant(0))
                                  .toInt() > 0;
  if (!editable && !actionable) return std::nullopt;
  // The id joins service and path, and the path starts with a slash, so resolveControl splits at
  // the first slash: ":1.42" and "/a/7" give ":1.42/a/7". Writable needs both the EditableText
  // interface and the editable state.
  Json record{{"id", utf8(node.service + node.path)},
              {"role", utf8(bus.text(node, kAccessible, QStringLiteral("GetRoleName")))},
              {"name", utf8(bus.property(node, kAccessible, QStringLiteral("Name")).value_or(QVariant()).toString())},
              {"enabled", has(*states, kStateEnabled)},
              {"writable", editable && has(*states, kStateEditable)}};
  if (editable) {
    // The draft is the whole text: GetText from offset 0 to -1, the end.
    record["draft"] = utf8(bus.text(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}));
  }
  record["searchField"] = false;
  return record;
}

// The controls of FRAME in tree order; none when the walk ran out of time.
std::optional<std::vector<Json>> controlsOf(AccessibilityBus& bus, const Node& frame, const QElapsedTimer& clock) {
  std::vector<Json> controls;
  // Breadth-first from the frame at depth 0; the frame itself is never recorded as a control.
  std::deque<std::pair<Node, int>> pending{{frame, 0}};
  int visited = 0;
  // Reaching kMostNodes ends the walk with the controls found so far; running out of time instead
  // discards them.
  while (!pending.empty() && visited < kMostNodes) {
    // CLOCK started with the request, so time spent finding the frame counts too.
    if (clock.elapsed() > kRequestLimitMs) return std::nullopt;
    const auto [node, depth] = pending.front();
    pending.pop_front();
    ++visited;
    if (depth > 0) {
      if (auto record = controlRecord(bus, node)) controls.push_back(std::move(*record));
    }
    // Nodes at the depth cap are still recorded, but their children are not queued.
    if (depth >= kMostDepth) continue;
    for (const Node& child : bus.children(node)) pending.emplace_back(child, depth + 1);
  }
  return controls;
}

// The control of RECORD when it is still what the record says.
std::optional<Node> resolveControl(AccessibilityBus& bus, const Json& record) {
  const QString id = jsonTextOrEmpty(record, "id");
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  // An id without a slash, or one starting with it, has no service part and is refused.
  if (slash <= 0) return std::nullopt;
  const Node node{id.left(slash), id.mid(slash)};
  const auto name = bus.property(node, kAccessible, QStringLiteral("Name"));
  // Name and role must still match, so a path that now holds a different element is not acted on.
  if (!name || name->toString() != jsonTextOrEmpty(record, "name")) return std::nullopt;
  if (bus.text(node, kAccessible, QStringLiteral("GetRoleName")) != jsonTextOrEmpty(record, "role")) return std::nullopt;
  return node;
}

Json windowRecord(const platform::DesktopWindow& window) {
  return Json{{"handle", window.handle},
              {"process", window.process},
              {"title", utf8(window.title)},
              {"app", utf8(window.app)},
              {"windowClass", utf8(window.windowClass)}};
}

// Serves one request on the calling thread. Answers 0 with the result; 1 when the platform or
// accessibility bus is missing, the action failed or is unknown; 3 when the window or control no
// longer matches its record; -1 when inspection ran out of time.
AutomationAnswer handle(const Json& request) {
  QElapsedTimer clock;
  clock.start();
  const QString action = jsonTextOrEmpty(request, "action");
  std::unique_ptr<platform::DesktopWindows> desktop = platform::DesktopWindows::open();
  if (!desktop) return {1, Json()};
  if (action == QLatin1String("list_windows")) {
    Json windows = Json::array();
    // Windows of the process given as client are left out.
    const qint64 own = jsonInteger(request, "client").value_or(0);
    for (const platform::DesktopWindow& window : desktop->list()) {
      if (window.process != own) windows.push_back(windowRecord(window));
    }
    return {0, windows};
  }
  // The window must still be the one the record names: same handle, same process.
  const Json window = request.value("window", Json());
  const std::optional<qint64> handleNumber = jsonInteger(window, "handle");
  const std::optional<platform::DesktopWindow> now =
      handleNumber ? desktop->describe(static_cast<std::uint32_t>(*handleNumber)) : std::nullopt;
  // A record missing its handle or process, or a window that now belongs to another process, gives
  // code 3.
  if (!now || now->process != jsonInteger(window, "process").value_or(-1)) return {3, Json()};

  if (action == QLatin1String("close_window")) {
    // One five-second budget, checked every 50 ms, covers first the window vanishing and then its
    // process exiting: "exited" when the process is gone, "hidden" when it still runs, "open" when
    // the window never vanished.
    desktop->requestClose(now->handle);
    QElapsedTimer closing;
    closing.start();
    while (closing.elapsed() < 5000) {
      if (!desktop->describe(now->handle)) {
        while (closing.elapsed() < 5000 && platform::processRuns(now->process)) QThread::msleep(50);
        return {0, platform::processRuns(now->process) ? Json("hidden") : Json("exited")};
      }
      QThread::msleep(50);
    }
    return {0, Json("open")};
  }

  // The accessibility connection is made only after closing is handled, since closing needs none;
  // it ends when handle returns.
  AccessibilityBus bus;
  if (action == QLatin1String("inspect_window")) {
    // Without an accessible tree the window has no controls to show.
    if (!bus.isConnected()) return {0, Json::array()};
    const std::optional<Node> frame = frameOf(bus, window);
    if (!frame) return {0, Json::array()};
    std::optional<std::vector<Json>> found = controlsOf(bus, *frame, clock);
    // A walk past the time limit answers -1 rather than a partial list.
    if (!found) return {-1, Json()};
    Json controls = Json::array();
    for (Json& control : *found) controls.push_back(std::move(control));
    return {0, controls};
  }
  if (!bus.isConnected()) return {1, Json()};
  const std::optional<Node> control = resolveControl(bus, request.value("control", Json()));
  if (!control) return {3, Json()};
  if (action == QLatin1String("invoke_control")) {
    // Runs the control's first action; success needs a reply whose first value is true.
    const QDBusMessage reply =
        bus.call(*control, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    const bool done = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                      reply.arguments().first().toBool();
    return {done ? 0 : 1, Json(true)};
  }
  if (action == QLatin1String("set_control_text")) {
    const QString text = jsonTextOrEmpty(request, "text");
    const QString before = bus.text(*control, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    // Text that already matches is not set again.
    if (before == text) return {0, Json("already_matches")};
    const QDBusMessage reply = bus.call(*control, QStringLiteral("org.a11y.atspi.EditableText"),
                                        QStringLiteral("SetTextContents"), {text});
    const bool done = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                      reply.arguments().first().toBool();
    return {done ? 0 : 1, Json("set")};
  }
  return {1, Json()};
}

class DesktopWindowAutomation : public WindowAutomation {
 public:
  QCoro::Task<AutomationAnswer> run(Json request) override {
    // The request is copied into the job, and handle runs on a pool thread, so its blocking calls
    // and sleeps stay off the calling thread.
    auto answered = inBackground(QThreadPool::globalInstance(), [request] { return handle(request); });
    co_return co_await std::move(answered);
  }
};

}  // namespace

// Each call makes a new automation; it keeps no state between requests.
std::shared_ptr<WindowAutomation> platformWindowAutomation() { return std::make_shared<DesktopWindowAutomation>(); }

}  // namespace halvex::desktop
