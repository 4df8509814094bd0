#pragma once

// The desktop button that offers the mobile (Android) app: a menu with a QR code of the Android
// release's download address, which the panel asks of the update server each time it opens.

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/core/widgets/styled_button.h"

class QMenu;
class QNetworkAccessManager;
class QStackedWidget;

namespace halvex {

class AppDownloadButton : public StyledButton {
  Q_OBJECT

 public:
  explicit AppDownloadButton(QWidget* parent = nullptr);
  QMenu* menu() const { return menu_; }

 private:
  QMenu* menu_ = nullptr;
};

// The menu's panel: a spinner while the address loads, the code once it came, or the failure with
// "重试". It has its own HTTP client (8 s time-outs, no sign-in token); closing the panel drops a
// pending answer.
class DownloadCodePanel : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadCodePanel(QWidget* parent = nullptr);
  ~DownloadCodePanel() override;

  enum class Shown { Pending, Failed, Code };
  Shown shown() const { return shown_; }
  QString address() const { return address_; }

  // The Android download address; throws for a network or HTTP failure or an answer that breaks a
  // rule.
  static QCoro::Task<QString> fetch(QNetworkAccessManager& network);

 private:
  QCoro::Task<> load();
  void show(Shown shown);

  std::unique_ptr<QNetworkAccessManager> network_;
  QStackedWidget* square_ = nullptr;
  QWidget* code_ = nullptr;
  Shown shown_ = Shown::Pending;
  QString address_;
  int generation_ = 0;
};

}  // namespace halvex
