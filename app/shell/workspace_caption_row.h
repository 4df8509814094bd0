#pragma once

// WorkspaceCaptionRow: the row that replaces the system title bar. Left to right: a gap of 6,
// the navigation button, back ("返回") and forward ("前进"), from 630 wide a short divider, the
// menu bar, then the window's own caption (drag area, minimise, maximise or restore, close).

#include <QWidget>
#include <functional>

namespace halvex {

class DesktopCaption;
class StyledButton;
class WorkspaceMenuBar;

// The shared look of the caption buttons: fixed 46 × 40 (touch 48 × 48), no inner spacing,
// corners of 8, the hover tint. ROUND draws the narrow layouts' round navigation button.
StyledButton* workspaceCaptionButton(const QString& tooltip, const QString& icon, QWidget* parent);

class WorkspaceCaptionRow : public QWidget {
  Q_OBJECT

 public:
  WorkspaceCaptionRow(WorkspaceMenuBar* menuBar, QWidget* parent = nullptr);

  struct Look {
    bool touch = false;
    bool wide = true;
    bool sidebarShown = true;
    bool compactMenu = false;
    double navigationDiameter = 30;  // the round button of the narrow layouts
    bool canGoBack = false;
    bool canGoForward = false;
  };
  void apply(const Look& look);

  StyledButton* navigationButton() const { return navigation_; }
  StyledButton* backButton() const { return back_; }
  StyledButton* forwardButton() const { return forward_; }
  QWidget* divider() const { return divider_; }
  QWidget* menuBox() const { return menuBox_; }
  WorkspaceMenuBar* menuBar() const { return menuBar_; }
  DesktopCaption* caption() const { return caption_; }

 signals:
  void navigationPressed();
  void backPressed();
  void forwardPressed();

 private:
  StyledButton* navigation_ = nullptr;
  StyledButton* back_ = nullptr;
  StyledButton* forward_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* menuBox_ = nullptr;
  WorkspaceMenuBar* menuBar_ = nullptr;
  DesktopCaption* caption_ = nullptr;
  Look look_;
};

}  // namespace halvex
