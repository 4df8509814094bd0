#pragma once

// WelcomePage: the first page of every workspace window while the stored sign-in is restored:
// a light caption band with four one-item menus and the caption buttons, over an empty body.

#include <QWidget>
#include <functional>
#include <optional>

class QMenuBar;
class QScrollArea;

namespace halvex {

class DesktopCaption;

struct WelcomeCaption {
  std::function<void()> onSettings;
  std::function<void()> onNewWindow;
  std::function<void()> onHelp;
  std::function<void()> onAbout;
};

class WelcomePage : public QWidget {
  Q_OBJECT

 public:
  explicit WelcomePage(std::optional<WelcomeCaption> caption, QWidget* parent = nullptr);

  QMenuBar* menuBar() const { return menuBar_; }
  QScrollArea* menuScroller() const { return menuScroller_; }
  DesktopCaption* caption() const { return caption_; }

  static constexpr int kCaptionHeight = 40;
  static constexpr int kCaptionButtonsWidth = 138;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QMenuBar* menuBar_ = nullptr;
  QScrollArea* menuScroller_ = nullptr;
  DesktopCaption* caption_ = nullptr;
};

}  // namespace halvex
