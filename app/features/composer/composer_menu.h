#pragma once

// ComposerMenu: the composer's compact drop-down button (an icon, a label and a chevron) whose
// floating panel its owner builds. The panel floats over the window, above the button when there
// is room, and closes with Escape, a press outside it and the button, or its controller.

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

class QScrollArea;

namespace halvex {

class MenuController;

// Where a drop-down panel goes inside an overlay of OVERLAY size for a button at BUTTON.
struct ComposerMenuPlacement {
  bool above = true;
  int left = 0;
  int width = 0;
  int maxHeight = 0;
  int edge = 0;  // above: the panel's bottom; below: its top
  bool operator==(const ComposerMenuPlacement&) const = default;
};
ComposerMenuPlacement placeComposerMenu(QSize overlay, QRect button, int preferredWidth, int topInset = 0,
                                        int bottomInset = 0, int bottomPadding = 0);

class ComposerMenuPanel;

class ComposerMenu : public QWidget {
  Q_OBJECT

 public:
  // Builds the panel's content; CLOSE closes the panel.
  using PanelBuilder = std::function<QWidget*(std::function<void()> close)>;

  ComposerMenu(QString label, QString icon, int width, MenuController* controller, PanelBuilder panelBuilder,
               QWidget* parent = nullptr);
  ~ComposerMenu() override;

  void setLabel(const QString& label);
  const QString& label() const { return label_; }
  void setActive(bool active);
  bool isActive() const { return active_; }
  void setHoverBackground(bool hover) { hoverBackground_ = hover; }
  // Runs just before the panel opens (the other composer menu closes there).
  void setOnOpen(std::function<void()> onOpen) { onOpen_ = std::move(onOpen); }
  // The colour of icon, label and chevron now.
  QColor foreground() const;

  // The panel while it is open, else null.
  ComposerMenuPanel* panel() const { return panel_; }
  void press();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(bool open);
  void showPanel();
  void hidePanel();

  QString label_;
  QString icon_;
  int width_;
  QPointer<MenuController> controller_;
  PanelBuilder panelBuilder_;
  std::function<void()> onOpen_;
  bool active_ = false;
  bool hoverBackground_ = false;
  bool hovered_ = false;
  QPointer<ComposerMenuPanel> panel_;
};

// The raised, rounded and outlined surface a drop-down's content sits in; its content scrolls
// beyond the height it may take.
class ComposerMenuPanel : public QFrame {
  Q_OBJECT

 public:
  ComposerMenuPanel(QWidget* content, QWidget* overlay);
  QWidget* content() const { return content_; }
  const ComposerMenuPlacement& placement() const { return placement_; }
  void place(const ComposerMenuPlacement& placement);

 signals:
  void escapePressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* content_;
  QScrollArea* scroll_;
  ComposerMenuPlacement placement_;
};

}  // namespace halvex
