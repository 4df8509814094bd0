#pragma once

// BrowserWindowPage: the home of a browser window process ("--browser-window <address>"): a
// caption bar and one browser panel that opens the address in its first tab. It has no
// conversation, composer or sidebar; closing the window ends the process.

#include <QString>
#include <QWidget>

namespace halvex::browser {

class BrowserPanel;

class BrowserWindowPage : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserWindowPage(QString address, QWidget* parent = nullptr);
  BrowserPanel* panel() const { return panel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString address_;
  BrowserPanel* panel_ = nullptr;
  bool windowSet_ = false;
};

}  // namespace halvex::browser
