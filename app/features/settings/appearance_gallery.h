#pragma once

// AppearanceGallery: the appearance page's view. A preview of the workspace in the current
// appearance, the heading "全部主题" and a grid of every appearance: the plain modes, the picture
// themes and the uploaded wallpaper. It keeps no state: it shows THEME_MODE and reports taps.

#include <QString>
#include <QWidget>
#include <functional>

namespace halvex {

class AppearanceGallery : public QWidget {
  Q_OBJECT

 public:
  // ON_CHOOSE and ON_UPLOAD may be empty (a change is running): the tiles then do nothing.
  AppearanceGallery(QString themeMode, std::function<void(const QString&)> onChoose, std::function<void()> onUpload,
                    QWidget* parent = nullptr);

  const QString& themeMode() const { return themeMode_; }
  // Columns for a width: (W + 10) / 108, within 2 and 5.
  static int columnsFor(int width);
  // The tile of MODE ("theme-mode-" and the name), for tests and screen readers.
  QWidget* tile(const QString& mode) const;
  int columns() const { return columns_; }
  // Painted with every tile's picture (they are decoded off the UI thread and come in later).
  bool arePicturesShown() const;

  // Starts making the preview of THEME_MODE for a gallery WIDTH wide over CONTEXT's look, so
  // that the page shows it at once when it opens.
  static void preparePreview(const QString& themeMode, const QWidget* context, int width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return QSize(560, heightForWidth(560)); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutTiles(int width);
  static QRectF previewRect(int width);
  static QRectF sampleRect(int width);

  QString themeMode_;
  std::function<void(const QString&)> onChoose_;
  std::function<void()> onUpload_;
  QList<QWidget*> tiles_;
  int columns_ = 2;
  bool painted_ = false;
  bool previewShown_ = false;
};

}  // namespace halvex
