#pragma once

// SettingsDialog: the settings screen of the desktop, a modal dialog over the window. Wide (600
// or more) it shows the searchable sidebar of pages beside the page; narrow it shows either the
// list of pages or one page with a back button. Every change of its state rebuilds the header,
// the sidebar's list and the page from the state and the preferences.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/features/settings/settings_state.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace halvex {

class AppearanceCanvas;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWideWidth = 600;

  SettingsDialog(SettingsContext context, QWidget* window);
  ~SettingsDialog() override;

  SettingsState& state() { return *state_; }
  bool isWide() const { return width() >= kWideWidth; }
  // The platform's pickers, run inside a change; tests put their own.
  std::function<std::optional<QString>(QWidget* context)> pickFolder;
  std::function<std::optional<QString>(QWidget* context)> pickPicture;

  // Builds everything again now instead of on the next turn of the event loop.
  void rebuildNow();
  QWidget* pageContent() const { return pageContent_; }
  QLineEdit* searchField() const { return search_; }

  // Escape and other close requests: close in the wide layout or on the page list, else go back
  // to the list.
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kPageRightMargin = 12;
  void scheduleRebuild();
  void rebuild();
  // Makes the appearance page's preview ahead, off the UI thread.
  void prepareAppearance();
  void applyStyle();
  QWidget* buildHeader();
  QWidget* buildSidebar();
  QWidget* buildCategories();
  QWidget* buildPage();
  void fitToWindow();

  SettingsState* state_;
  AppearanceCanvas* canvas_ = nullptr;
  QWidget* body_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* pageContent_ = nullptr;
  QPointer<QScrollArea> pageScroll_;
  QString scrolledPage_;
  int categoriesScroll_ = 0;
  bool rebuildPending_ = false;
  bool pageDeferred_ = true;
  std::optional<bool> builtWide_;
};

// Shows the settings over WINDOW and completes when they are closed.
QCoro::Task<> showSettingsDialog(QWidget* window, SettingsContext context);

}  // namespace halvex
