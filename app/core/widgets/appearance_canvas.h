#pragma once

// AppearanceCanvas paints the backdrop picture of a theme mode under its content, veiled by a
// vertical gradient of the surface colour (more opaque with the strong flag, for dialogs).
// Without a backdrop it paints nothing and the content stands alone.

#include <QString>
#include <QWidget>
#include <optional>

namespace halvex {

class AppearanceCanvas : public QWidget {
  Q_OBJECT

 public:
  AppearanceCanvas(std::optional<QString> themeMode, bool strong, QWidget* parent = nullptr);

  // CONTENT fills the canvas (replacing the previous content, which is deleted).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  void setThemeMode(std::optional<QString> themeMode);
  const std::optional<QString>& themeMode() const { return themeMode_; }
  bool isStrong() const { return strong_; }
  bool hasBackdrop() const;

  // The veil's alpha at the top and at the bottom for this brightness and flag.
  static std::pair<double, double> veilAlphas(bool dark, bool strong);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::optional<QString> themeMode_;
  bool strong_;
  QWidget* content_ = nullptr;
};

}  // namespace halvex
