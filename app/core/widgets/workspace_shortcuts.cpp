/*
 * Holds the fixed table of Ctrl-key shortcuts, reads the user's switched-off names from the
 * preferences, formats the key text menus show, and gives each window an application-wide event
 * filter that matches key events against the table. The filter treats ShortcutOverride and
 * KeyPress alike: a switched-off name is claimed and swallowed, Ctrl+N and Ctrl+comma run their
 * callbacks, and the other table keys pass on to the focused field. Fields marked through a
 * dynamic property keep their own paste.
 */
#include "app/core/widgets/workspace_shortcuts.h"

#include <QApplication>
#include <QKeyEvent>

namespace halvex {

namespace {
constexpr const char* kOwnsPasteProperty = "halvexOwnsPaste";
}

const QList<WorkspaceShortcut>& workspaceShortcuts() {
  // A function-local static built on first call, so the pointers the lookups below return stay
  // valid for the program's life.
  static const QList<WorkspaceShortcut> table = {
      {QStringLiteral("新建任务"), Qt::Key_N, QStringLiteral("N")},
      {QStringLiteral("打开设置"), Qt::Key_Comma, QStringLiteral(",")},
      {QStringLiteral("剪切"), Qt::Key_X, QStringLiteral("X")},
      {QStringLiteral("复制"), Qt::Key_C, QStringLiteral("C")},
      {QStringLiteral("粘贴"), Qt::Key_V, QStringLiteral("V")},
      {QStringLiteral("全选"), Qt::Key_A, QStringLiteral("A")},
  };
  return table;
}

const WorkspaceShortcut* workspaceShortcut(const QString& name) {
  for (const WorkspaceShortcut& shortcut : workspaceShortcuts()) {
    if (shortcut.name == name) return &shortcut;
  }
  return nullptr;
}

QSet<QString> disabledShortcutNames(const Preferences& preferences) {
  QSet<QString> names;
  const auto found = preferences.find(QStringLiteral("disabledKeys"));
  if (found == preferences.end() || !found->second.is_array()) return names;
  // Items that are not strings are skipped; the rest of the list still counts.
  for (const Json& item : found->second) {
    if (item.is_string()) names.insert(QString::fromStdString(item.get<std::string>()));
  }
  return names;
}

QString shownShortcut(const QString& label, const std::optional<QString>& keyText, const QSet<QString>& disabled) {
  if (disabled.contains(label)) return {};
  // A given key text wins over the table, so a label the table lacks can still show a shortcut; a
  // label in the disabled set shows nothing either way.
  if (keyText) return QStringLiteral("Ctrl+") + *keyText;
  if (const WorkspaceShortcut* shortcut = workspaceShortcut(label)) return QStringLiteral("Ctrl+") + shortcut->keyText;
  return {};
}

const WorkspaceShortcut* shortcutOfKeyEvent(const QKeyEvent* event) {
  // The keypad flag is masked off, so Ctrl with a keypad key still matches; any further modifier
  // such as Shift makes the comparison fail.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::ControlModifier) return nullptr;
  for (const WorkspaceShortcut& shortcut : workspaceShortcuts()) {
    if (event->key() == shortcut.key) return &shortcut;
  }
  return nullptr;
}

WorkspaceKeyBindings::WorkspaceKeyBindings(QWidget* window, std::function<void()> newTask,
                                           std::function<void()> openSettings)
    : QObject(window), window_(window), newTask_(std::move(newTask)), openSettings_(std::move(openSettings)) {
  // Key events go to the focused widget, wherever it sits in the window; only a filter on the
  // application sees them before the text fields' own handling.
  qApp->installEventFilter(this);
}

WorkspaceKeyBindings::~WorkspaceKeyBindings() {
  // The check covers bindings destroyed after the application object is gone.
  if (qApp) qApp->removeEventFilter(this);
}

void WorkspaceKeyBindings::markOwnsPaste(QWidget* field) { field->setProperty(kOwnsPasteProperty, true); }

bool WorkspaceKeyBindings::ownsPaste(const QWidget* field) {
  return field && field->property(kOwnsPasteProperty).toBool();
}

bool WorkspaceKeyBindings::belongsToWindow(QObject* watched) const {
  // window_ is a QPointer, so once the window is destroyed every event passes through untouched.
  if (!window_ || !watched->isWidgetType()) return false;
  const QWidget* widget = static_cast<QWidget*>(watched);
  return widget == window_ || window_->isAncestorOf(widget);
}

bool WorkspaceKeyBindings::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
  if (!belongsToWindow(watched)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const WorkspaceShortcut* shortcut = shortcutOfKeyEvent(key);
  if (!shortcut) return false;
  const bool isPaste = shortcut->key == Qt::Key_V;
  // Checked before the disabled set, so a field that owns paste keeps Ctrl+V even when that name
  // is switched off.
  if (isPaste && ownsPaste(static_cast<QWidget*>(watched))) return false;

  if (disabled_.contains(shortcut->name)) {
    // Claim the key (no window shortcut takes it) and swallow the press (the field ignores it).
    if (type == QEvent::ShortcutOverride) key->accept();
    return true;
  }
  const bool isNewTask = shortcut->key == Qt::Key_N;
  const bool isSettings = shortcut->key == Qt::Key_Comma;
  if (!isNewTask && !isSettings) return false;  // the text field's own cut, copy, paste, select-all
  // Accepting the override makes Qt deliver the key as a KeyPress to the focused widget instead of
  // to a shortcut; the effect runs on that KeyPress, not here.
  if (type == QEvent::ShortcutOverride) {
    key->accept();
    return true;
  }
  const std::function<void()>& effect = isNewTask ? newTask_ : openSettings_;
  // A key whose callback is empty is still consumed.
  if (effect) effect();
  return true;
}

}  // namespace halvex
