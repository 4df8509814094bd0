/*
 * Implements DesktopWindows over an XCB connection that the object owns and disconnects when
 * destroyed. list gathers candidates from the manager's client list, or from the root's children
 * when hasWindowManager finds no manager, and filters each through describe, which reads
 * attributes and properties. activate and requestClose send EWMH client messages to the root under
 * a manager, and otherwise act on the window directly. Atom lookups and the manager check are
 * cached per connection, and the process helpers read /proc.
 */
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "app/core/platform/desktop_windows.h"

namespace halvex::platform {

namespace {

// Owns a reply that xcb allocated and frees it with std::free at scope end. A null reply from a
// failed request is allowed and tests false.
template <typename Reply>
struct Freed {
  Reply* reply = nullptr;
  explicit Freed(Reply* value) : reply(value) {}
  ~Freed() { std::free(reply); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

class X11DesktopWindows : public DesktopWindows {
 public:
  explicit X11DesktopWindows(xcb_connection_t* connection) : connection_(connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // Takes the root of the setup's first screen; every list, root message and focus query goes
    // through it.
    root_ = xcb_setup_roots_iterator(setup).data->root;
  }
  ~X11DesktopWindows() override { xcb_disconnect(connection_); }

  std::vector<DesktopWindow> list() override {
    std::vector<std::uint32_t> candidates;
    if (hasWindowManager()) {
      candidates = windowList(root_, atom("_NET_CLIENT_LIST"));
    } else {
      // Without a manager the top-level windows are the root's children themselves.
      Freed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
      if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.reply);
        candidates.assign(children, children + xcb_query_tree_children_length(tree.reply));
      }
    }
    std::vector<DesktopWindow> windows;
    for (const std::uint32_t handle : candidates) {
      // Candidates that describe rejects are dropped, and the rest keep the candidate order.
      if (auto window = describe(handle)) windows.push_back(std::move(*window));
    }
    return windows;
  }

  std::optional<DesktopWindow> describe(std::uint32_t handle) override {
    Freed<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, handle), nullptr));
    // A gone window gives no reply and is skipped. Override-redirect windows are skipped too,
    // since no manager manages them.
    if (!attributes || attributes->override_redirect) return std::nullopt;
    // A window that is not viewable is kept only when _NET_WM_STATE marks it hidden, so minimised
    // windows stay listed.
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE && !isHidden(handle)) return std::nullopt;
    DesktopWindow window;
    window.handle = handle;
    // Prefers the UTF-8 EWMH title and falls back to the Latin-1 WM_NAME.
    window.title = textProperty(handle, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (window.title.isEmpty()) window.title = textProperty(handle, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    if (window.title.isEmpty() && !hasWindowManager()) return std::nullopt;  // an unnamed helper window
    const std::vector<std::uint32_t> pid = cardinals(handle, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // Only the first CARDINAL is used; a missing or malformed property gives 0 and an empty app
    // name.
    window.process = pid.empty() ? 0 : static_cast<qint64>(pid.front());
    window.app = window.process ? processName(window.process) : QString();
    const QByteArray classes = rawProperty(handle, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS is the instance and then the class, each ended by a zero byte.
    const QList<QByteArray> parts = classes.split('\0');
    // For example, the bytes "xterm\0XTerm\0" split into xterm, XTerm and an empty tail, so the
    // class is XTerm.
    if (parts.size() >= 2) window.windowClass = QString::fromLocal8Bit(parts.at(1));
    return window;
  }

  bool activate(std::uint32_t handle) override {
    if (hasWindowManager()) {
      // Data is source indication 2 (a pager), the current time, and 0 for the requester's active
      // window.
      sendToRoot(handle, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0});
    } else {
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      // Without a manager, the window is raised and given the input focus directly.
      xcb_configure_window(connection_, handle, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, handle, XCB_CURRENT_TIME);
    }
    xcb_flush(connection_);
    // The manager acts on its own time: a short look, not a promise.
    for (int attempt = 0; attempt < 10; ++attempt) {
      // Checks up to ten times with 30 ms sleeps, so the calling thread blocks for about 300 ms at
      // worst before answering false.
      if (isForeground(handle)) return true;
      QThread::msleep(30);
    }
    return false;
  }

  void requestClose(std::uint32_t handle) override {
    if (hasWindowManager()) {
      // _NET_CLOSE_WINDOW takes the timestamp first, then source indication 2.
      sendToRoot(handle, atom("_NET_CLOSE_WINDOW"), {XCB_CURRENT_TIME, 2, 0});
    } else {
      // Sends WM_DELETE_WINDOW straight to the window as a WM_PROTOCOLS message; the empty event
      // mask delivers it to the window's owning client.
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.window = handle;
      event.type = atom("WM_PROTOCOLS");
      event.format = 32;
      event.data.data32[0] = atom("WM_DELETE_WINDOW");
      event.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection_, false, handle, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    // xcb buffers requests until flushed, so nothing reaches the server without this.
    xcb_flush(connection_);
  }

 private:
  // Interns NAME on first use and caches the result, including XCB_ATOM_NONE after a failed
  // request, so each name costs one round trip per connection.
  xcb_atom_t atom(const char* name) {
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    Freed<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, false, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    atoms_[name] = value;
    return value;
  }

  QByteArray rawProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, false, window, property, type, 0, 4096), nullptr));
    // At most 4096 32-bit units (16 KiB) are read. A missing property, another type or a format
    // other than 8-bit gives empty bytes.
    if (!reply || reply->type != type || reply->format != 8) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.reply)),
                      xcb_get_property_value_length(reply.reply));
  }
  QString textProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    const QByteArray bytes = rawProperty(window, property, type);
    // STRING is decoded as Latin-1, and any other type (UTF8_STRING here) as UTF-8.
    return type == XCB_ATOM_STRING ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
  }
  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, false, window, property, type, 0, 65536), nullptr));
    // Only 32-bit format is accepted. xcb_get_property_value_length counts bytes, so dividing by 4
    // gives the number of values.
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.reply) / 4);
  }
  std::vector<std::uint32_t> windowList(xcb_window_t window, xcb_atom_t property) {
    return cardinals(window, property, XCB_ATOM_WINDOW);
  }

  bool hasWindowManager() {
    if (hasWindowManager_) return *hasWindowManager_;
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> manager = windowList(root_, check);
    // A manager counts only when the root's check names a nonzero window whose own check names
    // that same window, which rules out a stale property. The answer is cached for the
    // connection's life, so a manager started later is not noticed.
    hasWindowManager_ = !manager.empty() && manager.front() != 0 && windowList(manager.front(), check) == manager;
    return *hasWindowManager_;
  }

  bool isHidden(xcb_window_t window) {
    const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
    for (const std::uint32_t state : cardinals(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
      if (state == hidden) return true;
    }
    return false;
  }

  bool isForeground(xcb_window_t window) {
    if (hasWindowManager()) {
      // Under a manager the root's _NET_ACTIVE_WINDOW decides; otherwise the X input focus must be
      // this window itself.
      const std::vector<std::uint32_t> active = windowList(root_, atom("_NET_ACTIVE_WINDOW"));
      return !active.empty() && active.front() == window;
    }
    Freed<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return focus && focus->focus == window;
  }

  void sendToRoot(xcb_window_t window, xcb_atom_t type, std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.window = window;
    event.type = type;
    event.format = 32;
    int index = 0;
    // The event has five 32-bit slots; callers here pass three values, and the rest stay zero.
    for (const std::uint32_t value : data) event.data.data32[index++] = value;
    // Sent to the root with substructure masks so the manager receives it; the event's window
    // field names the target.
    xcb_send_event(connection_, false, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::map<std::string, xcb_atom_t> atoms_;
  std::optional<bool> hasWindowManager_;
};

}  // namespace

std::unique_ptr<DesktopWindows> DesktopWindows::open(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  // An empty DISPLAY passes null so xcb uses $DISPLAY. A connection in error is still allocated,
  // so it is disconnected before returning null.
  xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11DesktopWindows>(connection);
}

QString processName(qint64 process) {
  QFile comm(QStringLiteral("/proc/%1/comm").arg(process));
  // Non-positive ids and unreadable files give an empty name; trimmed removes the newline that
  // ends comm.
  if (process <= 0 || !comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

QString processExecutable(qint64 process) {
  if (process <= 0) return {};
  // canonicalFilePath resolves the exe link and is empty when the link can't be read or the
  // process is gone.
  return QFileInfo(QStringLiteral("/proc/%1/exe").arg(process)).canonicalFilePath();
}

// Checks only that /proc holds an entry for the id.
bool processRuns(qint64 process) { return process > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(process)); }

}  // namespace halvex::platform
