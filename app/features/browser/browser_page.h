#pragma once

// One web-page tab of a browser panel: the address bar (addresses or search words), back,
// forward, reload, the web view with its page events, find in page, zoom, the device-width
// toolbar, screenshots, clearing the profile's cache and cookies, opening the page in the
// system's browser, and the element picker that turns a click on the page into a quote.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/features/browser/browser_rules.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QProgressBar;
class QTimer;

namespace halvex {
class StyledButton;
class WebPage;
}

namespace halvex::browser {

struct BrowserEnvironment;

// Asks the panel for its environment: READY gets it, or null with the failure already shown.
using EnvironmentGetter = std::function<void(QObject* context, std::function<void(BrowserEnvironment*)> ready)>;

struct BrowserPageCallbacks {
  std::function<void(const QString& title)> title;
  std::function<void(std::vector<IconCandidate> icons)> icons;
  // An address the page wants in a tab of its own.
  std::function<void(const QUrl& address)> openInNewTab;
};

class BrowserPage : public QWidget {
  Q_OBJECT

 public:
  BrowserPage(EnvironmentGetter environment, bool focusAddress, BrowserPageCallbacks callbacks,
              QWidget* parent = nullptr);
  ~BrowserPage() override;

  // Opens TEXT: an address, or with SEARCH also search words. False when it stands for nothing
  // (the page then says so) or the page's view cannot be had.
  bool navigate(const QString& text, bool search = false);
  // The view's present address, else the address field's text.
  QString currentUrl() const;
  // The element picker's receiver: set only while the panel is visible, this tab is selected and
  // no run holds the panel; losing it cancels the picker.
  void setPickCallback(std::function<void(const QString& quote)> pick);
  void setFocusAddress(bool focus) { focusAddress_ = focus; }

  // For the panel and the assistant's steps.
  WebPage* webPage() const;
  bool isLoading() const { return loading_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  bool hasView() const { return webPage() != nullptr; }
  int zoom() const { return zoom_; }
  void setZoom(int zoom);
  void findMatch(bool backwards);
  void setFindText(const QString& text);
  void showDeviceToolbar(bool shown);
  void setDeviceWidth(int width);
  void togglePicker();
  void cancelPicker();
  // The parts a test or the assistant reads.
  QLineEdit* addressField() const { return address_; }
  QLabel* errorLabel() const { return error_; }
  QWidget* viewArea() const { return viewArea_; }

 signals:
  void stateChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openAddress(const QUrl& address);
  void createView(BrowserEnvironment* environment);
  void setError(std::optional<QString> text);
  void updateNavigation();
  void refreshIcons();
  void applyZoom();
  void placeView();
  void updateControls();
  void runTool(const QString& label, const std::function<void()>& action);
  void showMoreMenu();
  void takeScreenshot();
  void openExternally();
  void pollPicker(int generation);

  EnvironmentGetter environment_;
  bool focusAddress_;
  BrowserPageCallbacks callbacks_;
  std::function<void(const QString&)> pick_;

  StyledButton* back_ = nullptr;
  StyledButton* forward_ = nullptr;
  StyledButton* reload_ = nullptr;
  StyledButton* picker_ = nullptr;
  QLineEdit* address_ = nullptr;
  StyledButton* external_ = nullptr;
  StyledButton* more_ = nullptr;
  QWidget* findBar_ = nullptr;
  QLineEdit* find_ = nullptr;
  QWidget* deviceBar_ = nullptr;
  QComboBox* devices_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* viewArea_ = nullptr;
  QWidget* emptyState_ = nullptr;

  QPointer<QWidget> view_;
  WebPage* page_ = nullptr;
  std::optional<QUrl> currentAddress_;
  bool starting_ = false;
  bool loading_ = false;
  bool canGoBack_ = false;
  bool canGoForward_ = false;
  std::optional<QString> errorText_;
  int zoom_ = 100;
  int deviceWidth_ = 390;
  bool deviceShown_ = false;
  bool pickerActive_ = false;
  int pickerGeneration_ = 0;
  int iconGeneration_ = 0;
  bool closing_ = false;
};

}  // namespace halvex::browser
