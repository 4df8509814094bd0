/*
 * Turns address-bar text into a web address or a search-page address, steps zoom percentages
 * through kZoomSteps, sizes tab titles and the device preview, and builds the page scripts for
 * icon links, zoom and find. Every function here is pure apart from webSearchPage, which reads an
 * environment variable. browserDestination falls back to searchAddress, which builds on
 * webSearchPage, and iconCandidates parses whatever iconLinksScript returned from the page.
 */
#include "app/features/browser/browser_rules.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/core/api/json.h"

namespace halvex::browser {

namespace {

// Accepts only valid http or https URLs whose host is non-empty and has no whitespace; it vets
// both the environment override and the typed text.
bool isWebAddressWithHost(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
  const QString host = url.host();
  if (host.isEmpty()) return false;
  return std::none_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); });
}

// True only for an exact member of kZoomSteps, so 95 is not a step.
bool isStep(int zoom) { return std::find(kZoomSteps.begin(), kZoomSteps.end(), zoom) != kZoomSteps.end(); }

}  // namespace

QUrl webSearchPage() {
  // An unset or malformed variable parses to an invalid or hostless URL, which the check rejects,
  // so the default page is used.
  const QUrl chosen(qEnvironmentVariable("HALVEX_WEB_SEARCH_URL"), QUrl::StrictMode);
  if (isWebAddressWithHost(chosen)) return chosen;
  return QUrl(QStringLiteral("https://www.bing.com/search"));
}

QUrl searchAddress(const QString& query) {
  QUrl page = webSearchPage();
  // Everything is percent-encoded first, then encoded spaces become '+', e.g. " a b&c " gives
  // "q=a+b%26c"; setQuery replaces any query the search page already had.
  QByteArray encoded = QUrl::toPercentEncoding(query.trimmed());
  encoded.replace("%20", "+");
  page.setQuery(QString::fromLatin1("q=" + encoded), QUrl::StrictMode);
  return page;
}

std::optional<QUrl> browserDestination(const QString& input, bool search) {
  const QString text = input.trimmed();
  if (text.isEmpty()) return std::nullopt;
  static const QRegularExpression hostWithPortPattern(QStringLiteral("^(localhost|[\\w.-]+):\\d+([/?#]|$)"),
                                                      QRegularExpression::CaseInsensitiveOption |
                                                          QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression schemePattern(QStringLiteral("^[a-z][a-z0-9+.\\-]*:"),
                                                QRegularExpression::CaseInsensitiveOption);
  const bool hostWithPort = hostWithPortPattern.match(text).hasMatch();
  const bool hasScheme = !hostWithPort && schemePattern.match(text).hasMatch();
  const QUrl candidate(hasScheme ? text : QStringLiteral("https://") + text);
  if (isWebAddressWithHost(candidate)) {
    if (hasScheme || !search || hostWithPort) return candidate;
    const QString host = candidate.host();
    if (host.contains(QLatin1Char('.')) || host.contains(QLatin1Char(':')) || host == QLatin1String("localhost")) {
      return candidate;
    }
  }
  // Text with a scheme that failed the host check, like "mailto:a", yields none even in search
  // mode.
  if (search && !hasScheme) return searchAddress(text);
  return std::nullopt;
}

// Downward scans from the top for the first smaller step, upward from the bottom for the first
// larger one: zoom 95 gives 90 down and 100 up, zoom 50 down stays 50, and delta 0 returns zoom.
int zoomStep(int zoom, int delta) {
  if (delta < 0) {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
      if (*it < zoom) return *it;
    }
  } else if (delta > 0) {
    for (int step : kZoomSteps) {
      if (step > zoom) return step;
    }
  }
  return zoom;
}

// Zooming out needs an exact step other than 50, while zooming in only needs a value other than
// 200.
bool canZoomOut(int zoom) { return zoom != kZoomSteps.front() && isStep(zoom); }
bool canZoomIn(int zoom) { return zoom != kZoomSteps.back(); }

// A strip of 600 with 3 tabs gives 200 − 58 = 142; with 10 tabs 60 − 58 = 2 clamps up to 36; zero
// tabs count as one.
double tabTitleWidth(double stripWidth, int tabs) {
  return std::clamp(stripWidth / std::max(1, tabs) - 58, 36.0, 178.0);
}

// The scale never exceeds 1, so a narrower device is shown at natural size: 400×800 at width 320
// gives layout 320×800, scale 1; 300×600 at width 768 gives scale 0.390625 and layout 768×1536.
std::optional<DeviceLayout> deviceLayout(QSizeF available, std::optional<int> deviceWidth) {
  if (available.width() <= 0 || available.height() <= 0) return std::nullopt;
  const double width = deviceWidth ? *deviceWidth : available.width();
  const double scale = std::clamp(available.width() / width, 0.0, 1.0);
  // A negative device width makes the ratio negative, which clamps to 0 and yields none.
  if (scale <= 0) return std::nullopt;
  return DeviceLayout{QSizeF(width, available.height() / scale), scale};
}

// The script keeps at most 12 links whose whitespace-split rel tokens include icon or
// apple-touch-icon, so "shortcut icon" counts, returning each as [absolute href, type attribute].
QString iconLinksScript() {
  return QStringLiteral(
      "(function(){var out=[];var links=document.querySelectorAll('link[rel][href]');"
      "for(var i=0;i<links.length&&out.length<12;i++){var l=links[i];"
      "var rel=(l.getAttribute('rel')||'').toLowerCase().split(/\\s+/);"
      "if(rel.indexOf('icon')<0&&rel.indexOf('apple-touch-icon')<0)continue;"
      "out.push([l.href,l.getAttribute('type')||'']);}return out;})()");
}

std::vector<IconCandidate> iconCandidates(const QVariant& answer, const QUrl& page) {
  std::vector<IconCandidate> result;
  // Duplicates (same address and svg flag) are dropped while first-seen order is kept.
  const auto add = [&result](IconCandidate candidate) {
    if (std::find(result.begin(), result.end(), candidate) == result.end()) result.push_back(std::move(candidate));
  };
  for (const QVariant& entry : answer.toList()) {
    const QVariantList pair = entry.toList();
    if (pair.size() < 2) continue;
    const QString href = pair[0].toString();
    const QString type = pair[1].toString().trimmed().toLower();
    if (href.size() > 262144) continue;
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid()) continue;
    const QString scheme = url.scheme().toLower();
    bool svg = type == QLatin1String("image/svg+xml");
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
      if (url.host().isEmpty()) continue;
      svg = svg || url.path().endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
    } else if (scheme == QLatin1String("data")) {
      // A data URL's path is "mediatype[;params],payload"; the media type ends at whichever of ';'
      // or ',' comes first, e.g. "image/png;base64,…" gives "image/png", and only image/ types
      // pass.
      const QString body = url.path();
      const qsizetype end = std::min(body.indexOf(QLatin1Char(';')) < 0 ? body.size() : body.indexOf(QLatin1Char(';')),
                                     body.indexOf(QLatin1Char(',')) < 0 ? body.size() : body.indexOf(QLatin1Char(',')));
      const QString mediaType = body.left(end).trimmed().toLower();
      if (!mediaType.startsWith(QLatin1String("image/"))) continue;
      svg = svg || mediaType == QLatin1String("image/svg+xml");
    } else {
      continue;
    }
    add({url, svg});
  }
  const QString scheme = page.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    // The root favicon of the page's origin is always the last, non-SVG fallback for web pages,
    // dropped if a link already named it.
    add({page.resolved(QUrl(QStringLiteral("/favicon.ico"))), false});
  }
  return result;
}

QString pickerQuote(const QUrl& page, const QString& selector, const QString& label) {
  // Removing the query and fragment can leave a bare '?' or '#' marker, which the loop trims off.
  QString address = page.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
  while (address.endsWith(QLatin1Char('?')) || address.endsWith(QLatin1Char('#'))) address.chop(1);
  Json quote = Json::object();
  quote["网页"] = address.toStdString();
  quote["元素"] = selector.toStdString();
  quote["文字"] = label.toStdString();
  // The quote is a fixed prefix followed by compact JSON holding the address, selector and label
  // under fixed keys.
  return QStringLiteral("网页元素 ") + QString::fromStdString(quote.dump());
}

QString zoomScript(int percent) {
  // The page's own inline zoom is saved in an attribute only on the first non-100 call, so
  // repeated zooms keep the original; 100 restores it and removes the attribute.
  return QStringLiteral(
             "(function(){var d=document.documentElement;if(!d)return;var k='data-halvex-original-zoom';"
             "if(%1===100){if(d.hasAttribute(k)){d.style.zoom=d.getAttribute(k);d.removeAttribute(k);}return;}"
             "if(!d.hasAttribute(k))d.setAttribute(k,d.style.zoom||'');d.style.zoom='%1%';})()")
      .arg(percent);
}

QString findScript(const QString& text, bool backwards) {
  // JSON-encoding makes the text a quoted, escaped script string, so quotes or backslashes in it
  // cannot break the script.
  const QString quoted = QString::fromStdString(Json(text.toStdString()).dump());
  // Arguments after the text are case-sensitive false, backwards, wrap-around true, whole-word
  // false, search-in-frames true and show-dialog false.
  return QStringLiteral("window.find(%1,false,%2,true,false,true,false)")
      .arg(quoted, backwards ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace halvex::browser
