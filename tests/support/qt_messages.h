#pragma once

// Collects the messages Qt prints (warnings from inside Qt included) for the length of a scope,
// so a test can say that an operation ends without complaint.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace halvex::testing {

class CapturedQtMessages {
 public:
  CapturedQtMessages() : previous_(qInstallMessageHandler(&CapturedQtMessages::collect)) { current() = this; }
  ~CapturedQtMessages() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  CapturedQtMessages(const CapturedQtMessages&) = delete;
  CapturedQtMessages& operator=(const CapturedQtMessages&) = delete;

  const QStringList& messages() const { return messages_; }
  // The messages that contain TEXT.
  QStringList containing(const QString& text) const { return messages_.filter(text); }

 private:
  static CapturedQtMessages*& current() {
    static CapturedQtMessages* active = nullptr;
    return active;
  }
  static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (current()) current()->messages_.push_back(message);
  }

  QtMessageHandler previous_;
  QStringList messages_;
};

}  // namespace halvex::testing
