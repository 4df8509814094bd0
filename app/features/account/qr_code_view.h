#pragma once

// A QR code drawn from a text: the whole text encoded, black modules on white inside a quiet
// zone, scaled to the widget's square.

#include <QImage>
#include <QString>
#include <QWidget>

namespace halvex {

// The code's modules as a one-pixel-per-module image (null when the text cannot be encoded).
QImage encodeQrCode(const QString& text);

class QrCodeView : public QWidget {
  Q_OBJECT

 public:
  QrCodeView(QString content, int quietZone, QWidget* parent = nullptr);
  const QString& content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString content_;
  QImage modules_;
  int quietZone_;
};

}  // namespace halvex
