#pragma once

// ModelLogo: the 16 × 16 logo of a model from the service, or the "sparkles" icon when there is
// no usable logo. In a dark theme a dark glyph on transparency is drawn in the on-surface colour
// so it stays visible; each logo is analysed once per process (DarkMarks).

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"

namespace halvex {

// Whether the straight-alpha pixels of IMAGE are a dark glyph on transparency: at least one pixel
// with alpha below 32, at least one opaque (alpha 128 or more) pixel, and every opaque pixel dark
// and grey (largest channel at most 150, channels at most 24 apart). A null image answers false.
bool needsLightInk(const QImage& image);

// IMAGE painted in INK, keeping each pixel's alpha (source-in), as straight-alpha ARGB32.
QImage inkedLogo(const QImage& image, const QColor& ink);

// Loads one logo picture; throws on a failed load or bytes that are no picture.
using LogoLoader = std::function<QCoro::Task<QImage>(QUrl url)>;

// The process-wide analysis results, one per logo address, oldest dropped past 128. A failed
// load leaves no entry, so a later logo tries again.
class DarkMarks {
 public:
  static constexpr std::size_t kCapacity = 128;

  explicit DarkMarks(LogoLoader loader);
  static DarkMarks& shared();

  // The analysis of URL, loaded through the loader the first time (shared while pending).
  QCoro::Task<bool> needsLightInk(QUrl url);
  bool contains(const QUrl& url) const { return entries_.count(url.toString()) != 0; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    SharedTask<bool> result;
    quint64 id = 0;
  };
  QCoro::Task<bool> analyse(QUrl url, quint64 id, std::shared_ptr<bool> failed);
  void forget(const QString& key, quint64 id);

  LogoLoader loader_;
  std::map<QString, Entry> entries_;
  std::list<QString> order_;
  quint64 nextId_ = 0;
};

// The logo pictures of the process, loaded from the service once each and kept (the catalogue
// holds few models, so the bound is generous); concurrent loads of one address become one.
class LogoImages {
 public:
  static LogoImages& shared();
  QCoro::Task<QImage> load(QUrl url);
  // The loaded picture of URL, if it is already here.
  std::optional<QImage> cached(const QUrl& url) const;

 private:
  QCoro::Task<QImage> fetch(QUrl url);

  std::map<QString, QImage> images_;
  std::list<QString> order_;
  SharedLoads<QString, QImage> loads_;
};

class ModelLogo : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kSize = 16;

  explicit ModelLogo(QWidget* parent = nullptr);
  ModelLogo(const Json& logoUrl, QUrl baseUrl, QWidget* parent = nullptr);

  // True exactly for a text that starts with "/api/v1/model-logos/".
  static bool available(const Json& value);
  // The picture's address, or an empty URL when the fallback shows.
  static QUrl resolvedUrl(const Json& logoUrl, const QUrl& baseUrl);

  void setLogo(const Json& logoUrl, QUrl baseUrl);
  QUrl url() const { return url_; }
  // What is drawn now (for the views' tests).
  bool showsFallback() const { return image_.isNull(); }
  bool drawsLightInk() const { return lightInk_ && isDarkTheme(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QCoro::Task<> loadFor(QUrl url);
  QCoro::Task<> analyseFor(QUrl url);
  bool isDarkTheme() const;
  void startAnalysisIfDark();

  QUrl url_;
  QImage image_;
  bool lightInk_ = false;
  bool analysisStarted_ = false;
  Generation generation_;  // advanced by every new logo: a late load of the one before is dropped
};

}  // namespace halvex
