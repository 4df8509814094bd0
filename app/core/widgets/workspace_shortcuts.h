#pragma once

// The window-wide keyboard shortcuts and the user's switch to turn them off by name: each is
// Ctrl plus one key (no Shift, Alt or Meta; Num Lock ignored; key repeats count). The names are
// also the keys of the preference `disabledKeys` and the labels of the settings' shortcuts page.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/api/api_client.h"

class QKeyEvent;

namespace halvex {

struct WorkspaceShortcut {
  QString name;
  Qt::Key key;
  QString keyText;  // as the menus show it after "Ctrl+"
};

// "新建任务" N, "打开设置" comma, "剪切" X, "复制" C, "粘贴" V, "全选" A.
const QList<WorkspaceShortcut>& workspaceShortcuts();
const WorkspaceShortcut* workspaceShortcut(const QString& name);

// The names listed in the preference `disabledKeys`; none when it is absent or not a list.
QSet<QString> disabledShortcutNames(const Preferences& preferences);

// The shortcut a menu entry shows: none when LABEL is switched off; else the given KEY_TEXT, or
// the table's key of LABEL; none when neither exists. Drawn as "Ctrl+" and the key.
QString shownShortcut(const QString& label, const std::optional<QString>& keyText, const QSet<QString>& disabled);

// The table's shortcut a key event is, when it is Ctrl plus a key of the table and nothing else.
const WorkspaceShortcut* shortcutOfKeyEvent(const QKeyEvent* event);

// The bindings of one window. Switched-off names stop their key: inside a text field it then
// does nothing and reaches no binding further out. Ctrl+N and Ctrl+comma run their effects
// unless switched off. They work wherever the focus is inside the window.
class WorkspaceKeyBindings : public QObject {
  Q_OBJECT

 public:
  WorkspaceKeyBindings(QWidget* window, std::function<void()> newTask, std::function<void()> openSettings);
  ~WorkspaceKeyBindings() override;

  void setDisabled(QSet<QString> names) { disabled_ = std::move(names); }
  const QSet<QString>& disabled() const { return disabled_; }

  // A text field that binds Ctrl+V itself (the composer: files, then an image, then text) keeps
  // its paste whatever the switch says.
  static void markOwnsPaste(QWidget* field);
  static bool ownsPaste(const QWidget* field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool belongsToWindow(QObject* watched) const;

  QPointer<QWidget> window_;
  std::function<void()> newTask_;
  std::function<void()> openSettings_;
  QSet<QString> disabled_;
};

}  // namespace halvex
