#pragma once

// The sidebar's update line: "更新已就绪 · " and the version of an update downloaded in the
// background, with the button that installs it; absent while no update waits.

#include <QWidget>

class QLabel;
class QPushButton;

namespace halvex {

class WorkspaceScreenState;

class SidebarUpdateLine : public QWidget {
  Q_OBJECT

 public:
  SidebarUpdateLine(WorkspaceScreenState& screen, QWidget* parent = nullptr);

  // Follows the screen's ready update: shown with it, its button disabled while it installs.
  void refresh();

  QPushButton* installButton() const { return install_; }
  QString text() const { return text_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  WorkspaceScreenState& screen_;
  QString text_;
  QLabel* label_ = nullptr;
  QPushButton* install_ = nullptr;
};

}  // namespace halvex
