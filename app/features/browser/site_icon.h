#pragma once

// The 15 × 15 favicon of a web-page tab: the first of its candidates that loads and decodes, else
// a globe. Loads are capped at 512 KiB and 10 seconds each, an SVG is decoded only within that
// cap, and a raster picture at 32 pixels wide; results are kept for the process, so a tab strip
// that is rebuilt does not load them again.

#include <QImage>
#include <QWidget>
#include <vector>

#include "app/features/browser/browser_rules.h"

namespace halvex::browser {

inline constexpr qint64 kIconByteLimit = 512 * 1024;
inline constexpr int kIconLoadMilliseconds = 10000;

// BYTES decoded as an icon (SVG or raster), or a null image when they are none or too large.
QImage decodeIcon(const QByteArray& bytes, bool svg);

class SiteIcon : public QWidget {
  Q_OBJECT

 public:
  SiteIcon(std::vector<IconCandidate> candidates, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(15, 15); }
  // The picture shown; null while the globe is shown.
  const QImage& picture() const { return picture_; }

 signals:
  void settled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tryNext();

  std::vector<IconCandidate> candidates_;
  std::size_t next_ = 0;
  QImage picture_;
};

}  // namespace halvex::browser
