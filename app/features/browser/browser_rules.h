#pragma once

// The sidebar browser's rules, apart from its views: what an address-bar text stands for, the
// zoom steps and device widths, the tabs' title width, the device toolbar's layout, the favicon
// candidates a page names and the element picker's quote.

#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <array>
#include <optional>
#include <vector>

namespace halvex::browser {

// The web search page of the address bar: https://www.bing.com/search, or HALVEX_WEB_SEARCH_URL
// when that is an http or https address with a host.
QUrl webSearchPage();
// The search page for QUERY (trimmed, form-encoded as the parameter q).
QUrl searchAddress(const QString& query);

// The address TEXT stands for: an address when it is one (with or without its scheme), else in
// SEARCH mode a web search for it; none when it stands for nothing.
std::optional<QUrl> browserDestination(const QString& text, bool search);

inline constexpr std::array<int, 11> kZoomSteps{50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200};
inline constexpr std::array<int, 3> kDeviceWidths{320, 390, 768};
// The step before (DELTA −1) or after (+1) ZOOM; ZOOM itself at either end. A zoom that is no
// step goes to the nearest step in that direction.
int zoomStep(int zoom, int delta);
bool canZoomOut(int zoom);
bool canZoomIn(int zoom);

// A tab title's width in a strip of STRIP_WIDTH holding TABS tabs.
double tabTitleWidth(double stripWidth, int tabs);

// The device toolbar's layout: the page laid out at DEVICE_WIDTH (or the available width when
// the toolbar is off) and the available height over the scale, then scaled down by SCALE.
struct DeviceLayout {
  QSizeF layoutSize;
  double scale = 1;
};
std::optional<DeviceLayout> deviceLayout(QSizeF available, std::optional<int> deviceWidth);

struct IconCandidate {
  QUrl address;
  bool svg = false;
  bool operator==(const IconCandidate& other) const { return address == other.address && svg == other.svg; }
};
// The script that lists a page's icon links (the first 12, each [href, type]).
QString iconLinksScript();
// The candidates of ANSWER (the script's result; invalid when it failed) for the page at PAGE:
// the usable links, then the site's /favicon.ico, without repeats.
std::vector<IconCandidate> iconCandidates(const QVariant& answer, const QUrl& page);

// The element picker's quote of the element SELECTOR labelled LABEL on the page at PAGE.
QString pickerQuote(const QUrl& page, const QString& selector, const QString& label);

// The zoom script for N percent (restores the page's own zoom at 100).
QString zoomScript(int percent);
// The find script: window.find for TEXT, backwards or forwards, wrapping.
QString findScript(const QString& text, bool backwards);

}  // namespace halvex::browser
