/*
 * Hosts the browser's tab strip and one content widget per tab, keyed by tab id. Tab state lives
 * in tabs_; each public action changes tabs_ and then calls sync. sync deletes contents for tabs
 * that went and file previews whose key changed, makes contents for new tabs, hands the pick
 * receiver to the selected web page, refreshes the toolbar and agent bar, rebuilds the strip and
 * shows only the selected content. One browser environment is shared by every page and file
 * preview: it is made on the first request, queues callers until then, and is released after all
 * contents in the destructor.
 */
#include "app/features/browser/browser_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/sent_file_preview.h"
#include "app/features/browser/browser_environment.h"
#include "app/features/browser/browser_page.h"
#include "app/features/browser/browser_widgets.h"
#include "app/features/browser/picture_view.h"
#include "app/features/browser/project_file_preview.h"
#include "app/features/browser/site_icon.h"

namespace halvex::browser {

namespace {

// One tab of the strip: its icon, its name in the width the strip gives, and its close button.
// A press selects it; a drag records where the pointer went and ends in the panel's drag check.
class TabButton : public QWidget {
 public:
  // Web tabs show their site icon candidates; other kinds show a fixed icon chosen by kind. The
  // name is elided to the width the strip allots. The close button defers closeTab to a later pass
  // because closing rebuilds the strip and deletes this button while its click is still being
  // handled.
  TabButton(BrowserPanel* panel, const BrowserTab& tab, bool selected, double titleWidth, QWidget* parent)
      : QWidget(parent), panel_(panel), id_(tab.id), selected_(selected) {
    setProperty("tabId", tab.id);
    setObjectName(QStringLiteral("browserTab"));
    setAccessibleName(tab.name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(6);
    if (tab.kind == TabKind::Web) {
      row->addWidget(new SiteIcon(tab.icons, this));
    } else {
      const QString icon = tab.kind == TabKind::Attachment ? QStringLiteral("file")
                           : tab.kind == TabKind::File     ? QStringLiteral("code-xml")
                                                           : QStringLiteral("image");
      row->addWidget(new AppIcon(icon, 15, this));
    }
    auto* name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setFixedWidth(static_cast<int>(titleWidth));
    name->setText(name->fontMetrics().elidedText(tab.name, Qt::ElideRight, static_cast<int>(titleWidth)));
    name->setToolTip(tab.name);
    row->addWidget(name);
    auto* close = toolbarButton(QStringLiteral("关闭标签页"), QStringLiteral("x"), this, 28);
    row->addWidget(close);
    connect(close, &QAbstractButton::clicked, this, [panel = QPointer<BrowserPanel>(panel), id = id_] {
      if (panel) QTimer::singleShot(0, panel, [panel, id] {
        if (panel) panel->closeTab(id);
      });
    });
    setFixedHeight(36);
  }

 // Repaints only on a real change.
 void setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
  }

 protected:
  // Only the selected tab draws a background: a rounded rectangle inset 2 pixels at the top and
  // bottom.
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppTheme::of(this).colorScheme.surfaceContainerHighest());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 8, 8);
  }
  // Selecting at once is safe for the drag that may follow: a selection alone leaves
  // rebuildStrip's signature unchanged, so this button survives.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = event->globalPosition().toPoint();
    dragged_.reset();
    if (panel_) panel_->selectTab(id_);
  }
  // A drag starts once the pointer has moved the platform's drag distance from the press; from
  // then on, every move is recorded.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressedAt_) return;
    const QPoint at = event->globalPosition().toPoint();
    if (dragged_ || (at - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) dragged_ = at;
  }
  // A press and release without a drag only selects. After a drag, the release point goes to
  // finishTabDrag.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!pressedAt_) return;
    pressedAt_.reset();
    if (!dragged_) return;
    dragged_ = event->globalPosition().toPoint();
    const std::optional<QPoint> released = dragged_;
    dragged_.reset();
    // Later: the drag's end may close this tab, and with it this button.
    QTimer::singleShot(0, panel_, [panel = panel_, id = id_, released] {
      if (panel) panel->finishTabDrag(id, released);
    });
  }

 private:
  QPointer<BrowserPanel> panel_;
  int id_;
  bool selected_;
  std::optional<QPoint> pressedAt_;
  std::optional<QPoint> dragged_;
};

// Where the tabs' contents lie, each filling it.
class FillArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Every child widget is stretched over the whole area; the panel's placeContents decides which
  // one is visible.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QObject* child : children()) {
      if (auto* widget = qobject_cast<QWidget*>(child)) widget->setGeometry(rect());
    }
  }
};


}  // namespace

// The maximize button starts with no icon or tip; sync fills both from the config. A start address
// is opened on a later pass, after construction finishes.
BrowserPanel::BrowserPanel(BrowserPanelConfig config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("browserPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(toolRow_);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  stripScroll_ = new QScrollArea(toolRow_);
  stripScroll_->setFrameShape(QFrame::NoFrame);
  stripScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripScroll_->setWidgetResizable(false);
  stripScroll_->setFixedHeight(40);
  stripScroll_->viewport()->setAutoFillBackground(false);
  row->addWidget(stripScroll_, 1);
  add_ = toolbarButton(QStringLiteral("新建标签页"), QStringLiteral("plus"), toolRow_);
  maximize_ = toolbarButton(QString(), QString(), toolRow_);
  collapse_ = toolbarButton(QStringLiteral("收起右侧栏"), QStringLiteral("panel-right-close"), toolRow_, 32, true);
  row->addWidget(add_);
  row->addWidget(maximize_);
  row->addWidget(collapse_);
  column->addWidget(toolRow_);
  // addTab changes only the model; sync makes the new tab's page.
  connect(add_, &QAbstractButton::clicked, this, [this] {
    tabs_.addTab();
    sync();
  });
  connect(maximize_, &QAbstractButton::clicked, this, [this] {
    if (config_.toggleMaximize) config_.toggleMaximize();
  });
  connect(collapse_, &QAbstractButton::clicked, this, [this] {
    if (config_.collapse) config_.collapse();
  });

  agentBar_ = new QWidget(this);
  auto* agentRow = new QHBoxLayout(agentBar_);
  agentRow->setContentsMargins(12, 4, 8, 4);
  agentText_ = new QLabel(agentBar_);
  agentText_->setTextFormat(Qt::PlainText);
  agentRow->addWidget(agentText_, 1);
  // Shared by the agent bar's two buttons.
  const StyledButton::StyleProvider barButton = [](const QWidget* context) {
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    ButtonStyle style;
    style.cornerRadius = 8;
    style.padding = QMarginsF(10, 4, 10, 4);
    style.foreground = constantColor(scheme.onSurface());
    style.background = constantColor(scheme.surfaceContainerHighest());
    style.overlay = HalvexStyle::hoverOverlay(scheme);
    return style;
  };
  agentToggle_ = new StyledButton(QStringLiteral("我来操作"), barButton, agentBar_);
  auto* stop = new StyledButton(QStringLiteral("停止"), barButton, agentBar_);
  agentRow->addWidget(agentToggle_);
  agentRow->addWidget(stop);
  connect(agentToggle_, &QAbstractButton::clicked, this, &BrowserPanel::toggleUserControl);
  connect(stop, &QAbstractButton::clicked, this, &BrowserPanel::takeControl);
  agentBar_->hide();
  column->addWidget(agentBar_);

  contentArea_ = new FillArea(this);
  column->addWidget(contentArea_, 1);

  sync();
  if (config_.startAddress) {
    const QString address = *config_.startAddress;
    QTimer::singleShot(0, this, [self = QPointer<BrowserPanel>(this), address] {
      if (self) self->navigate(address);
    });
  }
}

// A run that still holds the panel is stopped so that it learns it was released. Contents go
// before environment_, because the pages use its profile.
BrowserPanel::~BrowserPanel() {
  if (tabs_.agent()) {
    auto stop = tabs_.takeControl();
    if (stop) stop();
  }
  // The pages go before the profile they use.
  for (QWidget* content : std::as_const(contents_)) delete content;
  contents_.clear();
  environment_.reset();
}

void BrowserPanel::setConfig(BrowserPanelConfig config) {
  config_ = std::move(config);
  sync();
}

// When the environment is ready, the callback runs at once, in the same call. Otherwise it waits
// with its context, and only the first waiting request starts creation. For example, three pages
// asking while creation is pending cause one creation and three answers.
void BrowserPanel::environment(QObject* context, std::function<void(BrowserEnvironment*)> ready) {
  if (environmentStage_ == EnvironmentStage::Ready) {
    ready(environment_.get());
    return;
  }
  waiting_.emplace_back(context, std::move(ready));
  if (environmentStage_ == EnvironmentStage::Pending) return;
  environmentStage_ = EnvironmentStage::Pending;
  createEnvironment();
}

// A null browser or a failed profile leaves the stage at None, and every waiter gets null. The
// queue is swapped out before answering, so a callback that asks again joins a fresh queue.
// Waiters whose context has been deleted are skipped.
void BrowserPanel::createEnvironment() {
  QPointer<BrowserPanel> self(this);
  whenWebBrowserReady(this, [self](WebBrowser* browser) {
    if (!self) return;
    auto environment = std::make_unique<BrowserEnvironment>();
    environment->browser = browser;
    if (browser) {
      try {
        const QString folder = self->config_.profileFolder.value_or(defaultProfileFolder());
        environment->folderLock = claimProfileFolder(folder);
        // A folder another running window holds stays its own: this panel's profile is kept in
        // memory instead.
        environment->profile.reset(browser->createProfile(environment->folderLock ? folder : QString()));
      } catch (const std::exception& failure) {
        // claimProfileFolder can refuse the folder by throwing; the warning is logged, no profile
        // is made, and the waiters receive null.
        qWarning("Halvex: the browser profile cannot be made: %s", failure.what());
      }
    }
    std::vector<std::pair<QPointer<QObject>, std::function<void(BrowserEnvironment*)>>> waiting;
    waiting.swap(self->waiting_);
    if (environment->profile) {
      self->environment_ = std::move(environment);
      self->environmentStage_ = EnvironmentStage::Ready;
    } else {
      // Forgotten: the next request tries again.
      self->environmentStage_ = EnvironmentStage::None;
    }
    for (auto& [context, ready] : waiting) {
      if (context) ready(self ? self->environment_.get() : nullptr);
    }
  });
}

// The chosen tab's page is made by sync. The result is false when that tab's content is not a web
// page or the page rejects the address.
bool BrowserPanel::navigate(const QString& address, bool newTab) {
  const int id = tabs_.tabForAddress(newTab);
  tabs_.markTouched(id);
  sync();
  BrowserPage* target = page(id);
  return target && target->navigate(address, false);
}

void BrowserPanel::openProjectFile(const QString& file, ProjectPreviewType type) {
  tabs_.openProjectFile(file, type);
  sync();
}

void BrowserPanel::openAttachment(const QString& attachmentId, const QString& name, AttachmentLoader loader,
                                  std::optional<QString> mediaType) {
  // Checked before openAttachment, which adds the tab.
  const bool known = std::any_of(tabs_.tabs().begin(), tabs_.tabs().end(), [&](const BrowserTab& tab) {
    return tab.kind == TabKind::Attachment && tab.attachmentId == attachmentId;
  });
  const int id = tabs_.openAttachment(attachmentId, name);
  if (!known) {
    // Replaces a new tab's page when the attachment took its place.
    delete contents_.take(id);
    // Inserted before sync, so makeContent's fallback message is used only when no preview was
    // supplied.
    contents_.insert(id, new SentFilePreview(name, std::move(mediaType), std::move(loader), contentArea_));
  }
  sync();
}

void BrowserPanel::openImage(const QString& name, const QByteArray& bytes) {
  tabs_.openImage(name, bytes);
  sync();
}

void BrowserPanel::beginAgent(const QString& run, std::function<void()> onStop, std::function<void(bool)> onUserControl) {
  tabs_.beginAgent(run, std::move(onStop), std::move(onUserControl));
  sync();
}

void BrowserPanel::endAgent(const QString& run) {
  tabs_.endAgent(run);
  sync();
}

// The panel shows its released state before the run's stop callback runs.
void BrowserPanel::takeControl() {
  auto stop = tabs_.takeControl();
  sync();
  if (stop) stop();
}

// The toggle's callbacks, if any, run after the panel has been synced.
void BrowserPanel::toggleUserControl() {
  auto calls = tabs_.toggleUserControl();
  sync();
  for (auto& call : calls) {
    if (call) call();
  }
}

void BrowserPanel::selectTab(int id) {
  tabs_.select(id);
  sync();
}

void BrowserPanel::closeTab(int id) {
  // A tab a run is using is released before it closes.
  if (tabs_.agent() && tabs_.agent()->tab == id) takeControl();
  const bool wasPreview = tabs_.find(id) && tabs_.find(id)->kind != TabKind::Web;
  const CloseOutcome outcome = tabs_.close(id, static_cast<bool>(config_.collapse));
  // sync deletes contents only for tabs that tabs_ no longer lists or whose file preview went
  // stale, so a preview closed into a collapse is deleted here.
  if (outcome == CloseOutcome::Collapse && wasPreview) delete contents_.take(id);
  sync();
  if (outcome == CloseOutcome::Collapse && config_.collapse) config_.collapse();
}

QString BrowserPanel::currentUrl(int id) const {
  const BrowserTab* tab = tabs_.find(id);
  if (!tab || tab->kind != TabKind::Web) return QString();
  BrowserPage* shown = page(id);
  return shown ? shown->currentUrl() : QString();
}

// Returns null for any content that is not a web page.
BrowserPage* BrowserPanel::page(int id) const { return qobject_cast<BrowserPage*>(contents_.value(id)); }

// Acts only on a release outside the window's frame. A tab held by a run is refused with a notice.
// A tab with no address stays put. Otherwise the address opens in a new window and the tab closes.
void BrowserPanel::finishTabDrag(int id, std::optional<QPoint> globalPosition) {
  if (!globalPosition || !config_.openInWindow || !tabs_.find(id)) return;
  QWidget* frame = window();
  const QRect area = frame ? frame->frameGeometry() : QRect();
  if (area.contains(*globalPosition)) return;
  if (tabs_.agent() && tabs_.agent()->tab == id) {
    AppNotice::show(this, QStringLiteral("请先停止此标签页的任务，再移到独立窗口"));
    return;
  }
  const QString address = currentUrl(id);
  if (address.isEmpty()) return;
  config_.openInWindow(address);
  closeTab(id);
}

QWidget* BrowserPanel::makeContent(const BrowserTab& tab) {
  switch (tab.kind) {
    case TabKind::Web: {
      QPointer<BrowserPanel> self(this);
      const int id = tab.id;
      BrowserPageCallbacks callbacks;
      callbacks.title = [self, id](const QString& title) {
        if (!self || !self->tabs_.find(id) || self->tabs_.find(id)->name == title) return;
        self->tabs_.rename(id, title);
        self->rebuildStrip();
      };
      callbacks.icons = [self, id](std::vector<IconCandidate> icons) {
        if (!self || !self->tabs_.find(id) || self->tabs_.find(id)->icons == icons) return;
        self->tabs_.setIcons(id, std::move(icons));
        self->rebuildStrip();
      };
      callbacks.openInNewTab = [self](const QUrl& address) {
        // After the page's own request has ended.
        QTimer::singleShot(0, self, [self, address] {
          if (self) self->navigate(address.toString(), true);
        });
      };
      // If the panel is gone, the caller is answered null at once.
      EnvironmentGetter getter = [self](QObject* context, std::function<void(BrowserEnvironment*)> ready) {
        if (self) self->environment(context, std::move(ready));
        else ready(nullptr);
      };
      // The address field gets focus only when no run holds the panel.
      return new BrowserPage(std::move(getter), config_.focusAddressField && !tabs_.agent(), std::move(callbacks),
                             contentArea_);
    }
    case TabKind::Image:
    {
      auto* menu = new ImageMenu(tab.name, tab.image, new PictureView(tab.image, nullptr, tab.name), contentArea_);
      menu->setObjectName(QStringLiteral("browserPictureMenu"));
      return menu;
    }
    case TabKind::File: {
      QPointer<BrowserPanel> self(this);
      EnvironmentGetter getter = [self](QObject* context, std::function<void(BrowserEnvironment*)> ready) {
        if (self) self->environment(context, std::move(ready));
        else ready(nullptr);
      };
      return new ProjectFilePreview(tab.file, tab.previewType, std::move(getter), contentArea_);
    }
    case TabKind::Attachment:
      // Attachments normally receive their preview from openAttachment; this message covers an
      // attachment tab without one.
      return centredMessage(QStringLiteral("无法加载文件预览"), contentArea_);
  }
  return nullptr;
}

void BrowserPanel::sync() {
  // Views of tabs that went, and file previews whose key changed (read again).
  for (auto it = contents_.begin(); it != contents_.end();) {
    const BrowserTab* tab = tabs_.find(it.key());
    // A file preview is stale when the key recorded at its creation differs from the tab's current
    // previewKey, so it is made again.
    const bool stale = !tab || (tab->kind == TabKind::File && previewKeys_.value(it.key()) != tab->previewKey);
    if (stale) {
      delete it.value();
      previewKeys_.remove(it.key());
      it = contents_.erase(it);
    } else {
      ++it;
    }
  }
  for (const BrowserTab& tab : tabs_.tabs()) {
    if (contents_.contains(tab.id)) continue;
    QWidget* content = makeContent(tab);
    contents_.insert(tab.id, content);
    previewKeys_.insert(tab.id, tab.previewKey);
  }
  const bool held = tabs_.agent().has_value();
  for (const BrowserTab& tab : tabs_.tabs()) {
    if (BrowserPage* shown = page(tab.id)) {
      // Only the selected web page of a visible panel, with a pick receiver configured and no run
      // holding the panel, receives the receiver; every other page gets an empty one, which
      // cancels its picker.
      const bool picks = config_.visible && config_.pick && tab.id == tabs_.selected() && !held;
      shown->setPickCallback(picks ? config_.pick : std::function<void(const QString&)>());
      shown->setFocusAddress(config_.focusAddressField && !held);
    }
  }
  maximize_->setToolTip(config_.maximized ? QStringLiteral("还原浏览器") : QStringLiteral("放大浏览器"));
  maximize_->setAccessibleName(maximize_->toolTip());
  maximize_->setIconName(config_.maximized ? QStringLiteral("minimize-2") : QStringLiteral("maximize"), 16);
  maximize_->setEnabled(static_cast<bool>(config_.toggleMaximize));
  collapse_->setVisible(static_cast<bool>(config_.collapse));
  agentBar_->setVisible(held);
  if (held) {
    agentText_->setText(tabs_.agentBarText());
    const bool user = tabs_.agent()->userControl;
    agentToggle_->setText(user ? QStringLiteral("让 Halvex 继续") : QStringLiteral("我来操作"));
  }
  rebuildStrip();
  placeContents();
  emit tabsChanged();
}

void BrowserPanel::rebuildStrip() {
  // The signature covers the title width and each tab's id, name, icon count and first icon
  // address. Renaming a tab rebuilds the strip; selecting another tab only moves the highlight.
  const double width = tabTitleWidth(stripScroll_->viewport()->width(), static_cast<int>(tabs_.tabs().size()));
  // The strip is made again only when its tabs look different; a new selection only moves the
  // highlight, so that the press that selected a tab can go on into a drag of that tab.
  QStringList look{QString::number(width)};
  for (const BrowserTab& tab : tabs_.tabs()) {
    look << QString::number(tab.id) << tab.name << QString::number(tab.icons.size())
         << (tab.icons.empty() ? QString() : tab.icons.front().address.toString());
  }
  const QString signature = look.join(QLatin1Char('\n'));
  TabButton* selected = nullptr;
  if (strip_ && signature == stripSignature_) {
    for (QWidget* child : strip_->findChildren<QWidget*>(QStringLiteral("browserTab"), Qt::FindDirectChildrenOnly)) {
      auto* button = static_cast<TabButton*>(child);
      const bool isSelected = child->property("tabId").toInt() == tabs_.selected();
      button->setSelected(isSelected);
      if (isSelected) selected = button;
    }
  } else {
    stripSignature_ = signature;
    // Later: the press that led here may be running in one of the old buttons.
    if (QWidget* old = stripScroll_->takeWidget()) {
      old->hide();
      old->deleteLater();
    }
    strip_ = new QWidget();
    auto* row = new QHBoxLayout(strip_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (const BrowserTab& tab : tabs_.tabs()) {
      auto* button = new TabButton(this, tab, tab.id == tabs_.selected(), width, strip_);
      row->addWidget(button);
      if (tab.id == tabs_.selected()) selected = button;
    }
    // The scroll area does not resize its widget, so the strip takes its natural size from its
    // buttons.
    strip_->adjustSize();
    stripScroll_->setWidget(strip_);
  }
  if (selected) {
    // Deferred until the new strip is laid out, so the selected tab is scrolled into view at its
    // final position.
    QTimer::singleShot(0, stripScroll_, [scroll = QPointer<QScrollArea>(stripScroll_), selected = QPointer<QWidget>(selected)] {
      if (scroll && selected) scroll->ensureWidgetVisible(selected, 0, 0);
    });
  }
}

// Every content covers the whole area; only the selected tab's content is visible.
void BrowserPanel::placeContents() {
  for (auto it = contents_.begin(); it != contents_.end(); ++it) {
    it.value()->setGeometry(contentArea_->rect());
    it.value()->setVisible(it.key() == tabs_.selected());
  }
}

// Contents are resized now. The strip is rebuilt on the next pass, after the layouts have given
// its viewport the new width that tabTitleWidth reads.
void BrowserPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeContents();
  QTimer::singleShot(0, this, [self = QPointer<BrowserPanel>(this)] {
    if (self) {
      self->rebuildStrip();
      self->placeContents();
    }
  });
}

}  // namespace halvex::browser
