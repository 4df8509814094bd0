/*
 * Builds one browser tab's widget. A toolbar sits on top, then a hidden find bar, a hidden device
 * bar, a progress strip, an error line, and a view area that takes the rest of the height. The web
 * view is made only when first needed: the first navigate asks the environment getter for the
 * shared engine and profile, and createView then attaches a page and loads the address that
 * navigate remembered. Engine events come back through lambdas that check a QPointer and closing_,
 * update the loading, navigation and error state, and usually end in updateControls, which emits
 * stateChanged. Scripts whose answers arrive later (icons, find, picker) carry generation counters
 * so that stale answers are dropped.
 */
#include "app/features/browser/browser_page.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/browser/browser_engine.h"
#include "app/features/browser/browser_environment.h"
#include "app/features/browser/browser_widgets.h"

namespace halvex::browser {

namespace {

// These texts fill the error line: start failure when the environment or page cannot be had,
// invalid address when the typed text gives no destination, and load failure when the engine
// reports one.
const QString kStartFailure = QStringLiteral("浏览器启动失败，请检查 Microsoft Edge WebView2 运行时");
const QString kInvalidAddress = QStringLiteral("请输入有效的网页地址");
const QString kLoadFailure = QStringLiteral("网页加载失败，请检查网址或刷新");

// The element picker: a transparent layer over the page that follows the pointer with a frame
// and takes the clicked element's selector and label. It runs in the application's world, so
// the page can neither read nor forge its answer, kept in window.__halvexPick for the poll.
const char kPickerScript[] = R"JS((function(gen){
window.dispatchEvent(new Event('halvex-cancel-element-picker'));
var result={gen:gen,state:'pending'};window.__halvexPick=result;
var root=document.body||document.documentElement;if(!root){result.state='error';return false;}
var layer=document.createElement('div');
layer.style.cssText='position:fixed;left:0;top:0;right:0;bottom:0;z-index:2147483647;cursor:crosshair;background:transparent';
var frame=document.createElement('div');
frame.style.cssText='position:fixed;pointer-events:none;z-index:2147483647;outline:2px solid #377cf6;background:#377cf626;display:none';
function under(e){layer.style.pointerEvents='none';var el=document.elementFromPoint(e.clientX,e.clientY);layer.style.pointerEvents='auto';return el;}
function move(e){var el=under(e);if(!el){frame.style.display='none';return;}var r=el.getBoundingClientRect();
frame.style.display='block';frame.style.left=r.left+'px';frame.style.top=r.top+'px';frame.style.width=r.width+'px';frame.style.height=r.height+'px';}
function esc(s){return (window.CSS&&CSS.escape)?CSS.escape(s):s;}
function selectorOf(el){var steps=[];for(var i=0;el&&el.nodeType===1&&i<12;i++){
if(el.id){steps.unshift('#'+esc(el.id));break;}
var n=1;for(var s=el.previousElementSibling;s;s=s.previousElementSibling){if(s.tagName===el.tagName)n++;}
steps.unshift(esc(el.tagName.toLowerCase())+':nth-of-type('+n+')');el=el.parentElement;}
return steps.join(' > ');}
function labelOf(el){var t=el.getAttribute('aria-label')||el.getAttribute('alt')||'';
if(!t){var tag=el.tagName.toLowerCase();if(tag!=='input'&&tag!=='textarea'&&!el.isContentEditable)t=el.innerText||'';}
return t.replace(/\s+/g,' ').trim().slice(0,160);}
function end(){layer.remove();frame.remove();window.removeEventListener('keydown',key,true);window.removeEventListener('halvex-cancel-element-picker',cancel);}
function click(e){e.preventDefault();e.stopPropagation();if(!e.isTrusted)return;var el=under(e);end();
if(el){result.selector=selectorOf(el).slice(0,600);result.label=labelOf(el);}result.state='done';}
function key(e){if(e.key==='Escape'){e.preventDefault();e.stopPropagation();end();result.state='done';}}
function cancel(){end();result.state='done';}
layer.addEventListener('mousemove',move);layer.addEventListener('click',click,true);
window.addEventListener('keydown',key,true);window.addEventListener('halvex-cancel-element-picker',cancel);
root.appendChild(layer);root.appendChild(frame);return true;})(%1))JS";

// Shared by the address and find fields so both look alike: framed, at least 32 pixels high, and
// with no clear button.
QLineEdit* field(const QString& hint, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(hint);
  edit->setClearButtonEnabled(false);
  edit->setMinimumHeight(32);
  edit->setFrame(true);
  return edit;
}

}  // namespace

// No web view exists after construction; the empty-state panel fills viewArea_ until createView
// replaces it. The view area gets stretch 1, so the bars above keep their natural heights.
BrowserPage::BrowserPage(EnvironmentGetter environment, bool focusAddress, BrowserPageCallbacks callbacks, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), focusAddress_(focusAddress), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("browserPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(2);
  back_ = toolbarButton(QStringLiteral("网页后退"), QStringLiteral("chevron-left"), bar);
  forward_ = toolbarButton(QStringLiteral("网页前进"), QStringLiteral("chevron-right"), bar);
  reload_ = toolbarButton(QStringLiteral("刷新网页"), QStringLiteral("refresh-cw"), bar);
  picker_ = toolbarButton(QStringLiteral("指向网页元素以提问或请求修改"), QStringLiteral("square-dashed-mouse-pointer"), bar);
  address_ = field(QStringLiteral("搜索或输入网址"), bar);
  address_->setObjectName(QStringLiteral("browserAddressField"));
  address_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  address_->setAlignment(Qt::AlignCenter);
  // The filter keeps the open-externally button pinned to the field's right edge and left-aligns
  // the text only while the field has focus.
  address_->installEventFilter(this);
  // The button is a child of the field itself. The 30-pixel right text margin below is the
  // 28-pixel button plus a 2-pixel gap, so typed text never runs under it.
  external_ = toolbarButton(QStringLiteral("在外部浏览器中打开"), QStringLiteral("circle-arrow-up-right-exit"), address_, 28);
  address_->setTextMargins(0, 0, 30, 0);
  more_ = toolbarButton(QStringLiteral("更多操作"), QStringLiteral("dots"), bar, 32, true);
  for (QWidget* widget : {static_cast<QWidget*>(back_), static_cast<QWidget*>(forward_), static_cast<QWidget*>(reload_),
                          static_cast<QWidget*>(picker_)}) {
    row->addWidget(widget);
  }
  row->addWidget(address_, 1);
  row->addWidget(more_);
  column->addWidget(bar);

  // Each navigation button acts only when webPage returns a page; before the first view exists, a
  // click does nothing.
  connect(back_, &QAbstractButton::clicked, this, [this] {
    if (WebPage* page = webPage()) page->back();
  });
  connect(forward_, &QAbstractButton::clicked, this, [this] {
    if (WebPage* page = webPage()) page->forward();
  });
  connect(reload_, &QAbstractButton::clicked, this, [this] {
    if (WebPage* page = webPage()) page->reload();
  });
  connect(picker_, &QAbstractButton::clicked, this, &BrowserPage::togglePicker);
  connect(address_, &QLineEdit::returnPressed, this, [this] { navigate(address_->text(), true); });
  // runTool returns at once without a page and turns a thrown failure into a notice.
  connect(external_, &QAbstractButton::clicked, this, [this] { runTool(QStringLiteral("打开网页"), [this] { openExternally(); }); });
  connect(more_, &QAbstractButton::clicked, this, &BrowserPage::showMoreMenu);

  findBar_ = new QWidget(this);
  auto* findRow = new QHBoxLayout(findBar_);
  findRow->setContentsMargins(8, 0, 8, 4);
  findRow->setSpacing(2);
  find_ = field(QStringLiteral("查找页面内容"), findBar_);
  auto* previous = toolbarButton(QStringLiteral("上一个匹配"), QStringLiteral("chevron-up"), findBar_);
  auto* next = toolbarButton(QStringLiteral("下一个匹配"), QStringLiteral("chevron-down"), findBar_);
  auto* closeFind = toolbarButton(QStringLiteral("关闭查找"), QStringLiteral("x"), findBar_);
  findRow->addWidget(find_, 1);
  findRow->addWidget(previous);
  findRow->addWidget(next);
  findRow->addWidget(closeFind);
  // Return searches forward, the same as the next-match button.
  connect(find_, &QLineEdit::returnPressed, this, [this] { findMatch(false); });
  connect(previous, &QAbstractButton::clicked, this, [this] { findMatch(true); });
  connect(next, &QAbstractButton::clicked, this, [this] { findMatch(false); });
  // Closing only hides the bar; the search text stays for the next time it is opened.
  connect(closeFind, &QAbstractButton::clicked, findBar_, &QWidget::hide);
  findBar_->hide();
  column->addWidget(findBar_);

  deviceBar_ = new QWidget(this);
  auto* deviceRow = new QHBoxLayout(deviceBar_);
  deviceRow->setContentsMargins(12, 0, 8, 4);
  deviceRow->setSpacing(6);
  deviceRow->addWidget(new AppIcon(QStringLiteral("monitor-smartphone"), 16, deviceBar_));
  devices_ = new QComboBox(deviceBar_);
  // Each entry stores its width as item data, which setDeviceWidth looks up with findData. The
  // second entry starts selected in the combo, while deviceWidth_ keeps its own default until
  // setDeviceWidth changes it.
  for (int width : kDeviceWidths) devices_->addItem(QString::number(width) + QStringLiteral(" px"), width);
  devices_->setCurrentIndex(1);
  deviceRow->addWidget(devices_);
  deviceRow->addStretch(1);
  auto* closeDevice = toolbarButton(QStringLiteral("关闭设备工具栏"), QStringLiteral("x"), deviceBar_);
  deviceRow->addWidget(closeDevice);
  // activated fires only on user choice, so setDeviceWidth's own setCurrentIndex does not call
  // back into this lambda.
  connect(devices_, &QComboBox::activated, this, [this](int index) { setDeviceWidth(devices_->itemData(index).toInt()); });
  connect(closeDevice, &QAbstractButton::clicked, this, [this] { showDeviceToolbar(false); });
  deviceBar_->hide();
  column->addWidget(deviceBar_);

  progress_ = new QProgressBar(this);
  // A 0..0 range draws an indeterminate busy bar. updateControls shows it only while the
  // environment is starting, not during page loads.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(2);
  progress_->hide();
  column->addWidget(progress_);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("browserPageError"));
  // Plain text, so error strings are never read as markup.
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setContentsMargins(12, 6, 12, 6);
  error_->hide();
  column->addWidget(error_);

  viewArea_ = new QWidget(this);
  viewArea_->installEventFilter(this);
  column->addWidget(viewArea_, 1);
  // The empty state is not in a layout: placeView gives it viewArea_'s full rect whenever there is
  // no view.
  emptyState_ = new QWidget(viewArea_);
  auto* empty = new QVBoxLayout(emptyState_);
  empty->addStretch(1);
  auto* inbox = new AppIcon(QStringLiteral("browser-inbox"), 40, emptyState_);
  empty->addWidget(inbox, 0, Qt::AlignHCenter);
  empty->addWidget(centredMessage(QStringLiteral("输入网址，或打开对话中的链接"), emptyState_));
  empty->addStretch(1);

  updateControls();
  // Focus is set on a later pass, once the widget is shown. The QPointer skips the call if the
  // field is deleted first.
  if (focusAddress_) QTimer::singleShot(0, address_, [field = QPointer<QLineEdit>(address_)] {
    if (field) field->setFocus();
  });
}

// The picker is cancelled while the page still exists, so the cancel event can still reach its
// document.
BrowserPage::~BrowserPage() {
  cancelPicker();
  // The engine answers the page's outstanding scripts as it ends: nothing may act on them now.
  closing_ = true;
  // Clearing both receivers means nothing reaches the panel or the pick target during teardown,
  // even if an engine answer slips past the closing_ checks.
  callbacks_ = {};
  pick_ = {};
  // The view goes before the page object that it owns would be asked for anything.
  delete view_.data();
  // With page_ null, webPage returns null for the rest of destruction.
  page_ = nullptr;
}

// page_ is trusted only while view_, a QPointer, is alive. Once the view is deleted, this returns
// null even though page_ still holds its old value.
WebPage* BrowserPage::webPage() const { return view_ ? page_ : nullptr; }

// Whitespace-only text returns false with no error shown. Text that browserDestination cannot
// resolve shows the invalid-address error. An accepted destination is stored in currentAddress_ so
// that createView can load it later. While the environment is starting, further calls only replace
// that stored address, and the last one is loaded. A true result means the address was accepted,
// not that the page loaded; a start failure still shows up later in the error line.
bool BrowserPage::navigate(const QString& input, bool search) {
  const QString text = input.trimmed();
  if (text.isEmpty()) return false;
  const std::optional<QUrl> destination = browserDestination(text, search);
  if (!destination) {
    setError(kInvalidAddress);
    return false;
  }
  currentAddress_ = *destination;
  loading_ = true;
  // The host stands in as the tab's name until titleChanged delivers the page title.
  if (callbacks_.title) callbacks_.title(destination->host());
  setError(std::nullopt);
  address_->setText(destination->toString());
  address_->clearFocus();
  if (WebPage* page = webPage()) {
    page->load(*destination);
  } else if (!starting_) {
    starting_ = true;
    updateControls();
    // The getter may answer on a later pass, after this page is gone or closing.
    QPointer<BrowserPage> self(this);
    environment_(this, [self](BrowserEnvironment* environment) {
      if (!self || self->closing_) return;
      self->starting_ = false;
      if (!environment) {
        self->loading_ = false;
        self->setError(kStartFailure);
        return;
      }
      self->createView(environment);
    });
  }
  updateControls();
  return true;
}

// Every handler checks self and closing_ first, because the engine can still call them while this
// page is being deleted.
void BrowserPage::createView(BrowserEnvironment* environment) {
  WebPageEvents events;
  QPointer<BrowserPage> self(this);
  events.loadStarted = [self](const QUrl& url) {
    if (!self || self->closing_) return;
    // A new document drops the picker overlay of the old one. Bumping iconGeneration_ discards
    // icon answers still pending for the previous page, and the tab's icons are cleared until
    // refreshIcons finds new ones.
    self->cancelPicker();
    ++self->iconGeneration_;
    if (self->callbacks_.icons) self->callbacks_.icons({});
    self->setError(std::nullopt);
    self->loading_ = true;
    // The field is left alone while the user is typing in it.
    if (!self->address_->hasFocus()) self->address_->setText(url.toString());
    self->updateControls();
  };
  events.loadStopped = [self](const QUrl&) {
    if (!self || self->closing_) return;
    self->loading_ = false;
    self->setError(std::nullopt);
    self->refreshIcons();
    self->updateNavigation();
    // The zoom script acts on the loaded document, so any zoom other than 100 is applied again
    // after each load.
    if (self->zoom_ != 100) self->applyZoom();
    self->placeView();
    self->updateControls();
  };
  events.loadFailed = [self] {
    if (!self || self->closing_) return;
    self->loading_ = false;
    self->setError(kLoadFailure);
    self->updateNavigation();
  };
  events.titleChanged = [self](const QString& title) {
    if (self && !self->closing_ && !title.trimmed().isEmpty() && self->callbacks_.title) self->callbacks_.title(title);
  };
  events.historyChanged = [self](const QUrl&) {
    if (self && !self->closing_) self->updateNavigation();
  };
  // Only addresses that webNavigationAllowed accepts are forwarded to a new tab; other requests
  // are dropped silently.
  events.newWindowRequested = [self](const QUrl& url) {
    if (self && !self->closing_ && self->callbacks_.openInNewTab && webNavigationAllowed(url)) self->callbacks_.openInNewTab(url);
  };
  // A null page means the engine could not make one; the start-failure text is shown and no view
  // is kept.
  WebPage* page = environment->browser->createPage(environment->profile.get(), WebPageKind::Web, viewArea_, std::move(events));
  if (!page) {
    loading_ = false;
    setError(kStartFailure);
    return;
  }
  page_ = page;
  view_ = page->view();
  emptyState_->hide();
  placeView();
  view_->show();
  // Loads the address navigate stored while the environment was still pending.
  if (currentAddress_) page->load(*currentAddress_);
  updateControls();
}

// The address field's text is the fallback both before a view exists and while the page's URL is
// still empty.
QString BrowserPage::currentUrl() const {
  if (WebPage* page = webPage()) {
    const QUrl url = page->url();
    if (!url.isEmpty()) return url.toString();
  }
  return address_->text();
}

// nullopt hides the label; any value, even an empty string, shows it.
void BrowserPage::setError(std::optional<QString> text) {
  errorText_ = std::move(text);
  error_->setText(errorText_.value_or(QString()));
  error_->setVisible(errorText_.has_value());
  emit stateChanged();
}

// canGoBack_ and canGoForward_ are cached here, and updateControls reads only these cached values.
void BrowserPage::updateNavigation() {
  WebPage* page = webPage();
  if (!page) return;
  canGoBack_ = page->canGoBack();
  canGoForward_ = page->canGoForward();
  if (!address_->hasFocus()) address_->setText(page->url().toString());
  updateControls();
}

// The picker button is visible while a pick receiver is set or a pick is running, and usable only
// with a view and no load in progress.
void BrowserPage::updateControls() {
  const bool view = hasView();
  back_->setEnabled(canGoBack_);
  forward_->setEnabled(canGoForward_);
  reload_->setEnabled(view);
  external_->setEnabled(view);
  picker_->setVisible(static_cast<bool>(pick_) || pickerActive_);
  picker_->setEnabled(view && !loading_);
  picker_->setToolTip(pickerActive_ ? QStringLiteral("取消选取网页元素（Esc）") : QStringLiteral("指向网页元素以提问或请求修改"));
  progress_->setVisible(starting_);
  emit stateChanged();
}

// Only http and https pages are asked for icon links. The generation taken here becomes stale if
// another refresh or a load start bumps the counter. For example, this call runs with 3,
// loadStarted then makes it 4, and the answer carrying 3 is dropped.
void BrowserPage::refreshIcons() {
  WebPage* page = webPage();
  if (!page) return;
  const QUrl address = page->url();
  const QString scheme = address.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
  const int generation = ++iconGeneration_;
  QPointer<BrowserPage> self(this);
  page->runScript(iconLinksScript(), false, [self, generation, address](const QVariant& answer) {
    if (!self || self->closing_ || generation != self->iconGeneration_ || !self->callbacks_.icons) return;
    self->callbacks_.icons(iconCandidates(answer, address));
  });
}

// The value is stored even without a page. loadStopped applies it once a page loads, whenever it
// differs from 100.
void BrowserPage::setZoom(int zoom) {
  if (WebPage* page = webPage()) page->runScript(zoomScript(zoom), false, {});
  zoom_ = zoom;
  emit stateChanged();
}

void BrowserPage::applyZoom() {
  if (WebPage* page = webPage()) page->runScript(zoomScript(zoom_), false, {});
}

void BrowserPage::setFindText(const QString& text) { find_->setText(text); }

// An empty search or a missing page does nothing. Any answer that does not convert to true counts
// as no match and shows a notice.
void BrowserPage::findMatch(bool backwards) {
  const QString text = find_->text();
  WebPage* page = webPage();
  if (text.isEmpty() || !page) return;
  QPointer<BrowserPage> self(this);
  page->runScript(findScript(text, backwards), false, [self](const QVariant& found) {
    if (self && !self->closing_ && !found.toBool()) AppNotice::show(self, QStringLiteral("未找到匹配内容"));
  });
}

// Both the bar's visibility and the view's width follow deviceShown_, so placeView runs again at
// once.
void BrowserPage::showDeviceToolbar(bool shown) {
  deviceShown_ = shown;
  deviceBar_->setVisible(shown);
  placeView();
}

// A width that is not in the list still becomes the layout width; the combo simply keeps its
// current entry, because findData returns -1.
void BrowserPage::setDeviceWidth(int width) {
  deviceWidth_ = width;
  const int index = devices_->findData(width);
  if (index >= 0) devices_->setCurrentIndex(index);
  placeView();
}

// When deviceLayout answers nothing, the view is hidden rather than squeezed. For example, a
// layout width of 390 at scale 0.5 in a 600-pixel area gives a view 195 pixels wide at x = (600 −
// 195) / 2 = 202.
void BrowserPage::placeView() {
  if (!view_) {
    emptyState_->setGeometry(viewArea_->rect());
    return;
  }
  const std::optional<DeviceLayout> layout =
      deviceLayout(QSizeF(viewArea_->size()), deviceShown_ ? std::optional<int>(deviceWidth_) : std::nullopt);
  if (!layout) {
    view_->hide();
    return;
  }
  // The page is laid out at the device width and drawn at the scale that fits it: the view takes
  // the scaled size, and the page's zoom factor makes its layout width the device width.
  const QSize shown(qRound(layout->layoutSize.width() * layout->scale), viewArea_->height());
  view_->setGeometry((viewArea_->width() - shown.width()) / 2, 0, shown.width(), shown.height());
  view_->setProperty("halvexLayoutWidth", layout->layoutSize.width());
  view_->setProperty("zoomFactor", layout->scale);
  view_->show();
}

// Keeps the view or empty state matched to the new size.
void BrowserPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeView();
}

bool BrowserPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewArea_ && event->type() == QEvent::Resize) placeView();
  if (watched == address_) {
    if (event->type() == QEvent::Resize) {
      // Right edge minus 2, centred vertically. A 300×32 field with a 28×28 button puts the button
      // at (270, 2).
      external_->move(address_->width() - external_->width() - 2, (address_->height() - external_->height()) / 2);
    } else if (event->type() == QEvent::FocusIn) {
      address_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else if (event->type() == QEvent::FocusOut) {
      address_->setAlignment(Qt::AlignCenter);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Without a page nothing runs. A std::exception from the action becomes a notice made of the label
// plus a retry hint; other exception types are not caught here.
void BrowserPage::runTool(const QString& label, const std::function<void()>& action) {
  if (!webPage()) return;
  try {
    action();
  } catch (const std::exception&) {
    AppNotice::show(this, label + QStringLiteral("失败，请重试"));
  }
}

// Only http and https pages go out. A refused scheme, or a refusal from QDesktopServices, throws
// so that runTool shows the notice.
void BrowserPage::openExternally() {
  const QUrl address = webPage() ? webPage()->url() : QUrl();
  const QString scheme = address.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !QDesktopServices::openUrl(address)) {
    throw std::runtime_error("the page cannot open outside");
  }
}

// Reached only through runTool, which has already returned when there is no page. A null image or
// a failed PNG encoding leaves the bytes empty and gives a notice. The millisecond timestamp gives
// each shot a distinct file name, and the save runs detached.
void BrowserPage::takeScreenshot() {
  QPointer<BrowserPage> self(this);
  webPage()->screenshot([self](const QImage& image) {
    if (!self || self->closing_) return;
    QByteArray png;
    if (!image.isNull()) {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    }
    if (png.isEmpty()) {
      AppNotice::show(self, QStringLiteral("截图失败，请重试"));
      return;
    }
    const QString name = QStringLiteral("网页截图-") + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
    startDetached(saveChatFile(name, png), QStringLiteral("save a page screenshot"));
  });
}

// The menu is built anew on each open, so the zoom label and enabled states reflect the moment of
// opening.
void BrowserPage::showMoreMenu() {
  QMenu menu(this);
  const bool view = hasView();
  menu.addAction(QStringLiteral("查找页面内容"), this, [this] {
    findBar_->show();
    QTimer::singleShot(0, find_, [field = QPointer<QLineEdit>(find_)] {
      if (field) field->setFocus();
    });
  });
  menu.addSection(QStringLiteral("缩放"));
  QAction* out = menu.addAction(QStringLiteral("缩小网页"), this, [this] {
    runTool(QStringLiteral("缩放"), [this] { setZoom(zoomStep(zoom_, -1)); });
  });
  out->setEnabled(canZoomOut(zoom_));
  // A disabled entry that only shows the current zoom, such as 125%.
  menu.addAction(QString::number(zoom_) + QStringLiteral("%"))->setEnabled(false);
  QAction* in = menu.addAction(QStringLiteral("放大网页"), this, [this] {
    runTool(QStringLiteral("缩放"), [this] { setZoom(zoomStep(zoom_, 1)); });
  });
  in->setEnabled(canZoomIn(zoom_));
  QAction* reset = menu.addAction(QStringLiteral("重置缩放"), this, [this] {
    runTool(QStringLiteral("缩放"), [this] { setZoom(100); });
  });
  reset->setEnabled(zoom_ != 100);
  menu.addSeparator();
  menu.addAction(deviceShown_ ? QStringLiteral("隐藏设备工具栏") : QStringLiteral("显示设备工具栏"), this,
                 [this] { showDeviceToolbar(!deviceShown_); });
  QAction* shot = menu.addAction(QStringLiteral("截取屏幕截图"), this, [this] {
    runTool(QStringLiteral("截图"), [this] { takeScreenshot(); });
  });
  shot->setEnabled(view);
  menu.addSeparator();
  // The submenu is filled from the environment answer. Asking here starts the environment if no
  // page has started it yet.
  QMenu* clear = menu.addMenu(QStringLiteral("清除浏览数据"));
  clear->setEnabled(view);
  QPointer<BrowserPage> self(this);
  environment_(this, [self, clear](BrowserEnvironment* environment) {
    if (!self || !environment) return;
    WebProfile* profile = environment->profile.get();
    clear->addAction(QStringLiteral("清除网页缓存"), self, [self, profile] {
      self->runTool(QStringLiteral("清除浏览数据"), [self, profile] {
        profile->clearCache();
        AppNotice::show(self, QStringLiteral("网页缓存已清除"));
      });
    });
    clear->addAction(QStringLiteral("清除所有站点 Cookie"), self, [self, profile] {
      self->runTool(QStringLiteral("清除浏览数据"), [self, profile] {
        profile->clearCookies();
        AppNotice::show(self, QStringLiteral("内置浏览器 Cookie 已清除"));
      });
    });
  });
  QAction* external = menu.addAction(QStringLiteral("在外部浏览器打开"), this, [this] {
    runTool(QStringLiteral("打开网页"), [this] { openExternally(); });
  });
  external->setEnabled(view);
  menu.exec(more_->mapToGlobal(QPoint(0, more_->height())));
}

// Losing the receiver cancels a running pick. The control update is skipped while the page is
// closing.
void BrowserPage::setPickCallback(std::function<void(const QString&)> pick) {
  pick_ = std::move(pick);
  if (!pick_) cancelPicker();
  if (!closing_) updateControls();
}

// A second press cancels. The generation is bumped before the script runs so that polls from an
// earlier pick stop. A page with an empty URL has no document to pick from. The script, run in the
// application's world, receives the generation and tags its result with it. It answers false when
// the document has no root to attach the layer to.
void BrowserPage::togglePicker() {
  if (pickerActive_) {
    cancelPicker();
    return;
  }
  WebPage* page = webPage();
  if (!page || !pick_) return;
  const int generation = ++pickerGeneration_;
  pickerActive_ = true;
  updateControls();
  if (page->url().isEmpty()) {
    pickerActive_ = false;
    updateControls();
    return;
  }
  QPointer<BrowserPage> self(this);
  page->runScript(QString::fromLatin1(kPickerScript).arg(generation), true, [self, generation](const QVariant& started) {
    if (!self || self->closing_ || generation != self->pickerGeneration_) return;
    if (!started.toBool()) {
      AppNotice::show(self, QStringLiteral("当前网页无法选取元素"));
      self->pickerActive_ = false;
      self->updateControls();
      return;
    }
    self->pollPicker(generation);
  });
}

// Polls every 100 ms and reads only a result tagged with this generation. The address is taken at
// poll time and goes into the quote. If the page navigated away, the new document has no result,
// the answer is null, state comes out empty, and the user gets the cannot-pick notice. A done
// result with no selector, as after Escape, ends the pick silently.
void BrowserPage::pollPicker(int generation) {
  QPointer<BrowserPage> self(this);
  QTimer::singleShot(100, this, [self, generation] {
    if (!self || self->closing_ || generation != self->pickerGeneration_) return;
    WebPage* page = self->webPage();
    if (!page) return;
    const QUrl address = page->url();
    page->runScript(QStringLiteral("(function(){var r=window.__halvexPick;return r&&r.gen===%1?JSON.stringify(r):null;})()")
                        .arg(generation),
                    true, [self, generation, address](const QVariant& answer) {
                      if (!self || self->closing_ || generation != self->pickerGeneration_) return;
                      const QJsonObject result = QJsonDocument::fromJson(answer.toString().toUtf8()).object();
                      const QString state = result.value(QStringLiteral("state")).toString();
                      if (state == QLatin1String("pending")) {
                        self->pollPicker(generation);
                        return;
                      }
                      self->pickerActive_ = false;
                      self->updateControls();
                      if (state != QLatin1String("done")) {
                        AppNotice::show(self, QStringLiteral("当前网页无法选取元素"));
                        return;
                      }
                      const QString selector = result.value(QStringLiteral("selector")).toString();
                      if (!selector.isEmpty() && self->pick_) {
                        self->pick_(pickerQuote(address, selector, result.value(QStringLiteral("label")).toString()));
                      }
                    });
  });
}

// Bumping the generation makes any pending poll discard its answer. The cancel event is handled by
// the script's own listener, which removes the overlay and marks the result done.
void BrowserPage::cancelPicker() {
  if (!pickerActive_) return;
  ++pickerGeneration_;
  pickerActive_ = false;
  if (WebPage* page = webPage()) {
    page->runScript(QStringLiteral("window.dispatchEvent(new Event('halvex-cancel-element-picker'))"), true, {});
  }
  if (picker_) updateControls();
}

}  // namespace halvex::browser
