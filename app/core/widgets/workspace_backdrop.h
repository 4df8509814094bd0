#pragma once

// WorkspaceBackdrop: the background of the workspace window. On Windows (and this Linux build,
// which follows it) a solid panel colour that turns transparent over a picture theme so the
// root's canvas shows through; on other desktops a soft diagonal gradient when there is no
// picture; on touch platforms the mobile drawer layout around the page.

#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/core/widgets/mobile_drawer.h"

namespace halvex {

// What the touch layout puts beside the page.
struct WorkspaceTouchDrawer {
  double width = 0;
  QWidget* drawer = nullptr;  // the side panel; none when the layout has no drawer
  bool swipeAnywhere = false;
  QColor backdropColor;       // beside the open drawer
  std::optional<QColor> pageColor;
};

class WorkspaceBackdrop : public QWidget {
  Q_OBJECT

 public:
  WorkspaceBackdrop(QWidget* child, WorkspaceTouchDrawer touch = {}, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  // The drawer of the touch layout (how other code opens and closes it); null on desktop.
  MobileDrawer* mobileDrawer() const { return mobileDrawer_; }

  enum class Fill { SolidPanel, Gradient, TouchDrawer };
  Fill fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void arrange();

  QPointer<QWidget> child_;
  WorkspaceTouchDrawer touch_;
  MobileDrawer* mobileDrawer_ = nullptr;
};

}  // namespace halvex
