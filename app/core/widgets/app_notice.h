#pragma once

// AppNotice: the brief toast every screen uses to tell the user something. One toast per window,
// at the top centre, above every page and dialog (inside the window's active dialog, if any); a
// newer toast replaces the shown one at once.
// It removes itself after 2 s on desktop, 4 s on touch layouts, 6 s when it offers a try action.
// Messages are shown as plain text, exactly as given.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "app/core/theme/app_theme.h"

class QLabel;

namespace halvex {

class RootOverlay;
class StyledButton;

class ToastNotice : public QWidget {
  Q_OBJECT

 public:
  ToastNotice(QString message, std::function<void()> dismiss, bool touch, bool installed,
              std::function<void()> onTry, const AppTheme& theme);
  ~ToastNotice() override;

  const QString& message() const { return message_; }
  bool isTouch() const { return touch_; }
  bool isInstalledForm() const { return installed_; }
  bool hasTryAction() const { return static_cast<bool>(onTry_); }
  // How long the toast stays once shown.
  std::chrono::milliseconds duration() const;
  QLabel* messageLabel() const { return label_; }
  StyledButton* tryButton() const { return tryButton_; }

  // Places the toast in its window: top centre, 16 from the sides, at most 440 wide.
  void layoutInWindow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void pressTry();

  QString message_;
  std::function<void()> dismiss_;
  bool touch_;
  bool installed_;
  std::function<void()> onTry_;
  QLabel* label_ = nullptr;
  StyledButton* tryButton_ = nullptr;
  QPointer<QWidget> shadow_;
  QTimer timer_;
  bool timerStarted_ = false;
};

class AppNotice {
 public:
  AppNotice() = delete;

  // Shows MESSAGE as a plain toast in CONTEXT's window and returns at once.
  static void show(QWidget* context, const QString& message);
  // Shows "「" + SKILL_NAME + "」技能已安装" in the installed form, with the try action ON_TRY.
  static void showInstalled(QWidget* context, const QString& skillName, std::function<void()> onTry = {});

  // The toast CONTEXT's window shows now, or null.
  static ToastNotice* current(const QWidget* context);

 private:
  static void showNotice(QWidget* context, const QString& message, bool installed, std::function<void()> onTry);
};

}  // namespace halvex
