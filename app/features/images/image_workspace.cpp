/*
 * Builds the image section's page: a busy line, a message row with a refresh button, the mode row,
 * a scrolling history of generation groups, a row of drop-down option buttons and a slot for the
 * workspace composer. ImageWorkspaceState holds the data, and each of its changed signals runs
 * rebuild, which redraws the message, the options and the history. The screen's changed signal
 * runs follow, which passes sign-in and active state to the state object, syncs the mode row and
 * creates or drops the composer. Each history entry is a GenerationGroup of ResultImage tiles that
 * fetch their bytes asynchronously, guarding every resume with a QPointer and a read counter. The
 * page installs workspace_->generateImage so that a send in image mode reaches state_->generate,
 * and clears it in its destructor.
 */
#include "app/features/images/image_workspace.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QBuffer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/attachments/image_menu.h"
#include "app/features/attachments/image_preview.h"
#include "app/features/images/generation_modes.h"
#include "app/features/images/image_workspace_state.h"
#include "app/features/workspace_pages.h"
#include "app/session/composer_state.h"
#include "app/session/completion_notices.h"
#include "app/session/workspace_screen_state.h"
#include "app/session/workspace_state.h"

namespace halvex {

namespace {

// Caps the page column's width and is the width GenerationGroup::sizeHint measures against.
constexpr int kMaxWidth = 960;
constexpr int kTileGap = 10;
constexpr int kSingleTileWidth = 560;
// Images wider than this are decoded scaled down to this width, keeping their ratio.
constexpr int kDecodeWidth = 640;

// Shared look for the page's text and icon buttons: the surface text colour, dimmed to 38% alpha
// when disabled, the shared hover overlay and 8-pixel corners.
ButtonStyle plainButton(double textSize = 13) {
  ButtonStyle style;
  style.foreground = [](const WidgetStates& states) -> std::optional<QColor> {
    QColor color = HalvexStyle::colors().onSurface();
    if (states.disabled) color.setAlphaF(0.38);
    return color;
  };
  style.overlay = HalvexStyle::hoverOverlay(HalvexStyle::colors());
  style.padding = QMarginsF(10, 5, 10, 5);
  style.cornerRadius = 8;
  style.shrinkWrapTapTarget = true;
  style.textStyle = [textSize](const WidgetStates&) { return TextStyle{.size = textSize}; };
  return style;
}

// There is no visible text, so the tooltip also serves as the accessible name.
StyledButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
  auto* button = new StyledButton(QString(), [](const QWidget*) {
    ButtonStyle style = plainButton();
    style.padding = QMarginsF(6, 6, 6, 6);
    return style;
  }, parent);
  button->setIconName(icon, 16);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  return button;
}

// The service's list holds a generation's images; the tiles show those with an id.
std::vector<std::pair<QString, QString>> imagesOf(const Json& generation) {
  std::vector<std::pair<QString, QString>> images;
  // A value that is not an object, or an object without an images array, yields an empty list and
  // so a group without tiles.
  const auto list = generation.is_object() ? generation.find("images") : generation.end();
  if (list == generation.end() || !list->is_array()) return images;
  for (const Json& image : *list) {
    const std::optional<QString> id = jsonText(image, "id");
    // Entries with a missing or empty id are skipped; a missing media type becomes an empty
    // string.
    if (id && !id->isEmpty()) images.emplace_back(*id, jsonTextOrEmpty(image, "media_type"));
  }
  return images;
}

// A generation's prompt and its tiles: one tile as wide as the room (at most 560), more two to
// a row, each of the generation's ratio.
class GenerationGroup : public QWidget {
 public:
  GenerationGroup(const Json& generation, ApiClient& api, std::function<void(DraftFile, QString)> onEdit,
                  QWidget* parent)
      : QWidget(parent), ratio_(ImageWorkspaceState::aspectRatio(generation)) {
    setObjectName(QStringLiteral("imageGeneration"));
    prompt_ = new QLabel(jsonTextOrEmpty(generation, "prompt"), this);
    prompt_->setObjectName(QStringLiteral("imagePrompt"));
    prompt_->setWordWrap(true);
    prompt_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = prompt_->font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    prompt_->setFont(font);
    for (const auto& [id, mediaType] : imagesOf(generation)) {
      auto* tile = new ResultImage(api, id, mediaType, [onEdit, id](DraftFile file) { onEdit(std::move(file), id); },
                                   this);
      // A generation without a ratio of its own takes its first picture's once read.
      connect(tile, &ResultImage::imageRead, this, [this] {
        updateGeometry();
        placeTiles();
      });
      tiles_.push_back(tile);
    }
    // A fixed vertical policy with height-for-width makes the history column give each group
    // exactly heightForWidth of its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int promptHeight = prompt_->heightForWidth(width);
    const QSize tile = tileSize(width);
    // 0 tiles give 0 rows and 1 tile gives 1; 3 tiles give (3 + 1) / 2 = 2 rows.
    const int rows = tiles_.size() <= 1 ? int(tiles_.size()) : int((tiles_.size() + 1) / 2);
    const int tilesHeight = rows > 0 ? rows * tile.height() + (rows - 1) * kTileGap : 0;
    // 10 is the gap under the prompt, as in placeTiles, and 24 the space after the group. For
    // example, at width 960 with two tiles of ratio 1, each tile is 475 square in one row, so the
    // height is prompt + 10 + 475 + 24.
    return promptHeight + 10 + tilesHeight + 24;
  }
  QSize sizeHint() const override { return QSize(kMaxWidth, heightForWidth(kMaxWidth)); }

 protected:
  void resizeEvent(QResizeEvent*) override { placeTiles(); }

 private:
  // The generation's own ratio wins, then the first tile whose picture has been decoded, then
  // square.
  double ratio() const {
    if (ratio_) return *ratio_;
    for (const ResultImage* tile : tiles_) {
      if (auto own = tile->naturalRatio()) return *own;
    }
    return 1.0;
  }
  QSize tileSize(int width) const {
    // A lone tile is at most 560 wide; two or more share the width in two columns with the gap
    // between, and the width never drops below zero.
    const int tileWidth = tiles_.size() == 1 ? std::min(width, kSingleTileWidth) : std::max(0, (width - kTileGap) / 2);
    // The height is the width over the ratio, rounded: 560 wide at 16:9 gives 315.
    return QSize(tileWidth, int(std::lround(tileWidth / ratio())));
  }
  void placeTiles() {
    const int width = this->width();
    const int promptHeight = prompt_->heightForWidth(width);
    prompt_->setGeometry(0, 0, width, promptHeight);
    const QSize tile = tileSize(width);
    int top = promptHeight + 10;
    for (std::size_t index = 0; index < tiles_.size(); ++index) {
      // Tiles fill the left column, then the right; each new left-column tile starts a row one
      // tile height plus the gap lower.
      const int column = tiles_.size() == 1 ? 0 : int(index % 2);
      if (index > 0 && column == 0) top += tile.height() + kTileGap;
      tiles_[index]->setGeometry(column * (tile.width() + kTileGap), top, tile.width(), tile.height());
    }
  }

  std::optional<double> ratio_;
  QLabel* prompt_;
  std::vector<ResultImage*> tiles_;
};

// A drop-down of the option bar: the label (one line, cut with an ellipsis) and a chevron; its
// list holds the items, and it is enabled only when there are some.
class MenuButton : public StyledButton {
 public:
  MenuButton(const QString& tooltip, const QString& label, std::vector<std::pair<QString, QString>> items,
             std::function<void(QString)> onSelected, QWidget* parent)
      : StyledButton(label, [](const QWidget*) {
          ButtonStyle style = plainButton(13);
          // The right padding reserves the 16-pixel chevron plus 4 pixels, so the label never runs
          // under it.
          style.padding = QMarginsF(10, 5, 10 + kChevron + 4, 5);
          return style;
        }, parent) {
    setObjectName(QStringLiteral("imageOption"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setEnabled(!items.empty());
    setMaximumWidth(240);
    // Each click builds a fresh menu below the button that deletes itself when closed; a chosen
    // action passes its value, not its shown text, to onSelected.
    connect(this, &QAbstractButton::clicked, this, [this, items = std::move(items), onSelected] {
      auto* menu = new QMenu(this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      for (const auto& [value, text] : items) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, [onSelected, value] { onSelected(value); });
      }
      menu->popup(mapToGlobal(QPoint(0, height())));
    });
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    StyledButton::paintEvent(event);
    QPainter painter(this);
    // The chevron uses the label's colour for the current state, falling back to the palette's
    // button text when the style gives none.
    const QColor color = currentStyle().foreground(states()).value_or(palette().color(QPalette::ButtonText));
    AppIcon::paint(painter, QRectF(width() - 10 - kChevron, (height() - kChevron) / 2.0, kChevron, kChevron),
                   QStringLiteral("chevron-down"), color, kChevron);
  }

 private:
  static constexpr int kChevron = 16;
};

StyledButton* menuButton(const QString& tooltip, const QString& label, std::vector<std::pair<QString, QString>> items,
                         std::function<void(QString)> onSelected, QWidget* parent) {
  return new MenuButton(tooltip, label, std::move(items), std::move(onSelected), parent);
}

}  // namespace

// ---- ResultImage ----

ResultImage::ResultImage(ApiClient& api, QString id, QString mediaType, std::function<void(DraftFile)> onEdit,
                         QWidget* parent)
    : QWidget(parent), api_(&api), id_(std::move(id)), mediaType_(std::move(mediaType)), onEdit_(std::move(onEdit)) {
  setObjectName(QStringLiteral("imageTile"));
  setAttribute(Qt::WA_Hover);
  retry_ = iconButton(QStringLiteral("refresh-cw"), QStringLiteral("重新加载图片"), this);
  retry_->setObjectName(QStringLiteral("imageRetry"));
  retry_->hide();
  // Retry reruns read, which hides the button again and bumps the read counter so that any older
  // request's result is dropped.
  connect(retry_, &QAbstractButton::clicked, this, &ResultImage::read);

  hoverBar_ = new QWidget(this);
  hoverBar_->setObjectName(QStringLiteral("imageTileBar"));
  hoverBar_->setAutoFillBackground(false);
  auto* bar = new QHBoxLayout(hoverBar_);
  bar->setContentsMargins(2, 2, 2, 2);
  bar->setSpacing(0);
  auto* edit = iconButton(QStringLiteral("pencil"), QStringLiteral("继续改图"), hoverBar_);
  edit->setObjectName(QStringLiteral("imageEdit"));
  auto* save = iconButton(QStringLiteral("download"), QStringLiteral("下载原图"), hoverBar_);
  save->setObjectName(QStringLiteral("imageDownload"));
  bar->addWidget(edit);
  bar->addWidget(save);
  hoverBar_->setStyleSheet(QStringLiteral("#imageTileBar { background: white; border-radius: 8px; }"));
  hoverBar_->hide();
  connect(edit, &QAbstractButton::clicked, this, [this] {
    // Does nothing until bytes have arrived; the callback gets the raw file bytes under the name
    // fileName builds.
    if (onEdit_ && !bytes_.isEmpty()) onEdit_(DraftFile{fileName(id_, mediaType_), bytes_});
  });
  connect(save, &QAbstractButton::clicked, this, &ResultImage::download);
  // Fetching starts at construction, and the tile shows the loading ring until it ends.
  read();
}

QString ResultImage::fileName(const QString& id, const QString& mediaType) {
  // The text after the last slash becomes the suffix, so id a1 with image/png gives 图片-a1.png; a
  // type with no slash is used whole.
  return QStringLiteral("图片-") + id + QLatin1Char('.') + mediaType.mid(mediaType.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<double> ResultImage::naturalRatio() const {
  // None before a successful decode; a scaled decode keeps the same ratio because its height is
  // derived from the width.
  if (image_.isNull() || image_.height() == 0) return std::nullopt;
  return double(image_.width()) / image_.height();
}

void ResultImage::read() {
  if (!api_) return;
  // The coroutine carries this counter value, so only the latest request may change the tile.
  const int generation = ++readGeneration_;
  reading_ = true;
  failed_ = false;
  retry_->hide();
  update();
  QPointer<ResultImage> self(this);
  // The coroutine gets a QPointer and plain values instead of capturing this, because the tile may
  // be deleted before the request finishes.
  startDetached([](QPointer<ResultImage> self, ApiClient* api, QString path, int generation) -> QCoro::Task<> {
    QByteArray bytes;
    bool ok = true;
    try {
      bytes = co_await api->readBytes(path);
    } catch (const std::exception&) {
      // Shown as the tile's "重新加载图片".
      ok = false;
    }
    // Returns without touching anything if the tile is gone or a newer read has started.
    if (!self || self->readGeneration_ != generation) co_return;
    self->reading_ = false;
    QImage image;
    if (ok) {
      QBuffer buffer(&bytes);
      QImageReader reader(&buffer);
      const QSize size = reader.size();
      // For example, a 2048×1536 image is decoded at 640×480, since 1536 × 640 / 2048 = 480.
      if (size.isValid() && size.width() > kDecodeWidth) {
        reader.setScaledSize(QSize(kDecodeWidth, int(std::lround(double(size.height()) * kDecodeWidth / size.width()))));
      }
      image = reader.read();
    }
    // A failed request and bytes that will not decode both end in the failed state, with the retry
    // button shown.
    if (image.isNull()) {
      self->failed_ = true;
      self->retry_->show();
      self->placeControls();
    } else {
      // bytes_ keeps the whole undecoded file for editing, download and preview, while image_
      // holds the possibly scaled decode used for painting.
      self->bytes_ = bytes;
      self->image_ = image;
      // The picture's own menu (copy, save, show in the file manager and the workspace's own
      // commands) over the whole tile; a left click passes through to the preview.
      auto* menu = new ImageMenu(fileName(self->id_, self->mediaType_), bytes, nullptr, self);
      menu->setObjectName(QStringLiteral("imageTileMenu"));
      menu->setAccessibleName(QStringLiteral("查看生成图片"));
      menu->setGeometry(self->rect());
      menu->show();
      self->menu_ = menu;
      // Raised so the hover bar stays above the menu that now covers the whole tile.
      self->hoverBar_->raise();
      emit self->imageRead();
    }
    self->update();
  }(self, api_.data(), QStringLiteral("/api/v1/images/") + id_ + QStringLiteral("/content"), generation),
                QStringLiteral("read a generated image"));
}

void ResultImage::download() {
  // There is nothing to save until the picture has arrived.
  if (bytes_.isEmpty()) return;
  QPointer<ResultImage> self(this);
  // The name and bytes go in by value, so the save can go on even if the tile is destroyed; the
  // failure notice is shown only while the tile still exists.
  startDetached([](QPointer<ResultImage> self, QString name, QByteArray bytes) -> QCoro::Task<> {
    try {
      co_await saveChatFile(name, bytes, saveDialogChooser(self ? self->window() : nullptr));
    } catch (const std::exception&) {
      if (self) AppNotice::show(self, QStringLiteral("图片保存失败"));
    }
  }(self, fileName(id_, mediaType_), bytes_), QStringLiteral("save a generated image"));
}

void ResultImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  // Clipping to the 8-pixel rounded rectangle rounds the background and the image corners alike.
  painter.setClipPath(clip);
  painter.fillRect(rect(), QColor(0xFFF1F1F3));
  if (!image_.isNull()) {
    // The picture is fitted inside the tile with its ratio kept, then centred: 640×480 in a
    // 475×475 tile draws at 475×356, about 59 pixels from the top and bottom.
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter.drawImage(target, image_);
  } else if (reading_) {
    // A quiet ring in the middle while the picture is read.
    const QRectF ring(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
    painter.setPen(QPen(HalvexStyle::colors().primary(), 2));
    // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and sweeps 270°
    // clockwise.
    painter.drawArc(ring, 90 * 16, -270 * 16);
  }
}

void ResultImage::resizeEvent(QResizeEvent*) {
  // The overlay menu and the controls follow the tile's size.
  if (menu_) menu_->setGeometry(rect());
  placeControls();
}

void ResultImage::placeControls() {
  retry_->adjustSize();
  // Retry sits in the centre, and the hover bar sits 8 pixels in from the bottom-right corner.
  retry_->move((width() - retry_->width()) / 2, (height() - retry_->height()) / 2);
  hoverBar_->adjustSize();
  hoverBar_->move(width() - hoverBar_->width() - 8, height() - hoverBar_->height() - 8);
}

void ResultImage::enterEvent(QEnterEvent*) {
  hovered_ = true;
  // The bar appears only once a picture is shown, so edit and download are never offered on an
  // empty tile.
  if (!image_.isNull()) {
    placeControls();
    hoverBar_->show();
    hoverBar_->raise();
  }
}

void ResultImage::leaveEvent(QEvent*) {
  hovered_ = false;
  hoverBar_->hide();
}

void ResultImage::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left release inside a tile that shows a picture opens the preview; releasing after
  // dragging out of the tile does nothing.
  if (event->button() != Qt::LeftButton || image_.isNull() || !rect().contains(event->pos())) return;
  // The full image preview, without a close button.
  startDetached(showImagePreview(this, bytes_, fileName(id_, mediaType_), false), QStringLiteral("preview a generated image"));
}

// ---- ImageWorkspace ----

ImageWorkspace::ImageWorkspace(WorkspaceScreenState& screen, QWidget* parent)
    : QWidget(parent), screen_(&screen), workspace_(screen.workspaceState()) {
  setObjectName(QStringLiteral("imageWorkspace"));
  state_ = new ImageWorkspaceState(*screen.api(), this);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new QWidget(this);
  // The whole page column is capped at kMaxWidth.
  page->setMaximumWidth(kMaxWidth);
  outer->addWidget(page, 1);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  progress_ = new QProgressBar(page);
  progress_->setObjectName(QStringLiteral("imageLoading"));
  // A range of 0 to 0 turns the bar into an indefinite busy indicator.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(2);
  column->addWidget(progress_);

  messageRow_ = new QWidget(page);
  auto* messageLine = new QHBoxLayout(messageRow_);
  messageLine->setContentsMargins(20, 8, 20, 0);
  messageLabel_ = new QLabel(messageRow_);
  messageLabel_->setObjectName(QStringLiteral("imageMessage"));
  messageLabel_->setWordWrap(true);
  refresh_ = iconButton(QStringLiteral("refresh-cw"), QStringLiteral("刷新参数"), messageRow_);
  refresh_->setObjectName(QStringLiteral("imageRefresh"));
  connect(refresh_, &QAbstractButton::clicked, this,
          [this] { startDetached(state_->load(), QStringLiteral("load the image page")); });
  messageLine->addWidget(messageLabel_, 1);
  messageLine->addWidget(refresh_);
  column->addWidget(messageRow_);

  modes_ = new GenerationModes(
      [this](WorkspaceSection mode) {
        // The page can outlive the screen or workspace objects, which the QPointers then report as
        // null.
        if (!workspace_ || !screen_) return;
        // The workspace's choice of mode: the composer follows it, the error line goes.
        screen_->navigation().setGenerationMode(mode);
        workspace_->clearErrorLine();
        screen_->notifyChanged();
      },
      page);
  auto* modesBox = new QWidget(page);
  auto* modesLine = new QVBoxLayout(modesBox);
  modesLine->setContentsMargins(20, 12, 20, 0);
  modesLine->addWidget(modes_);
  column->addWidget(modesBox);

  historyScroll_ = new QScrollArea(page);
  historyScroll_->setObjectName(QStringLiteral("imageHistory"));
  historyScroll_->setWidgetResizable(true);
  historyScroll_->setFrameShape(QFrame::NoFrame);
  historyScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* historyBody = new QWidget(historyScroll_);
  historyColumn_ = new QVBoxLayout(historyBody);
  historyColumn_->setContentsMargins(20, 12, 20, 12);
  historyColumn_->setSpacing(0);
  pendingBox_ = new QWidget(historyBody);
  auto* pendingColumn = new QVBoxLayout(pendingBox_);
  pendingColumn->setContentsMargins(0, 0, 0, 16);
  pendingPrompt_ = new QLabel(pendingBox_);
  pendingPrompt_->setObjectName(QStringLiteral("imagePendingPrompt"));
  pendingPrompt_->setWordWrap(true);
  auto* pendingLine = new QLabel(QStringLiteral("正在生成图片…"), pendingBox_);
  pendingLine->setObjectName(QStringLiteral("imageGenerating"));
  pendingLine->setStyleSheet(QStringLiteral("color: grey;"));
  pendingColumn->addWidget(pendingPrompt_);
  pendingColumn->addWidget(pendingLine);
  // The pending box is the column's first item and the stretch its last; rebuildHistory inserts
  // groups from position 1 so they sit between the two.
  historyColumn_->addWidget(pendingBox_);
  historyColumn_->addStretch(1);
  historyScroll_->setWidget(historyBody);
  column->addWidget(historyScroll_, 1);

  options_ = new QWidget(page);
  options_->setObjectName(QStringLiteral("imageOptions"));
  auto* optionLine = new QHBoxLayout(options_);
  optionLine->setContentsMargins(16, 4, 16, 0);
  optionLine->setSpacing(6);
  column->addWidget(options_);

  composerSlot_ = new QWidget(page);
  auto* composerLine = new QVBoxLayout(composerSlot_);
  composerLine->setContentsMargins(16, 8, 16, 12);
  column->addWidget(composerSlot_);

  connect(state_, &ImageWorkspaceState::changed, this, &ImageWorkspace::rebuild);
  connect(state_, &ImageWorkspaceState::generated, this, [this] {
    // After a successful generation, the history scrolls back to the top.
    historyScroll_->verticalScrollBar()->setValue(0);
    if (!workspace_) return;
    workspace_->notifyCompleted(CompletionNotice{.text = QStringLiteral("图片已生成，点击返回 Halvex 查看。"),
                                                 .conversationId = std::nullopt,
                                                 .title = QStringLiteral("图片生成")});
    startDetached(workspace_->refreshProfile(), QStringLiteral("refresh the profile after an image"));
  });
  connect(&screen, &WorkspaceScreenState::changed, this, &ImageWorkspace::follow);

  if (workspace_) {
    QPointer<ImageWorkspace> self(this);
    // The capture is a QPointer, so a send after the page is gone returns false instead of using
    // the page.
    workspace_->generateImage = [self](QString prompt, DraftFiles attachments) -> QCoro::Task<bool> {
      if (!self) co_return false;
      std::optional<DraftFile> reference;
      // Only the first attachment is used as the reference image.
      if (attachments && !attachments->empty()) reference = attachments->front();
      // The id goes only with the very file "继续改图" put in; any other picture is sent whole.
      std::optional<QString> referenceId;
      // Compares list pointers, not contents: the id is sent only while the composer still holds
      // the exact list that editImage created.
      if (reference && self->referenceFiles_ && attachments.get() == self->referenceFiles_.get()) {
        referenceId = self->referenceImageId_;
      }
      const bool made = co_await self->state_->generate(prompt, reference, referenceId);
      co_return made;
    };
  }
  follow();
  rebuild();
}

ImageWorkspace::~ImageWorkspace() {
  // The seam goes with the page; a later page takes it anew.
  if (workspace_) workspace_->generateImage = nullptr;
}

void ImageWorkspace::editImage(const DraftFile& file, const QString& imageId) {
  if (!workspace_ || !screen_) return;
  // A new shared list on each edit, so its pointer identifies this particular edit for
  // generateImage's check.
  referenceFiles_ = std::make_shared<const std::vector<DraftFile>>(std::vector<DraftFile>{file});
  referenceImageId_ = imageId;
  workspace_->composer().setFiles(referenceFiles_);
  screen_->navigation().setGenerationMode(WorkspaceSection::Image);
  // Switches section only when another one is showing.
  if (screen_->navigation().section() != WorkspaceSection::Image) screen_->selectSection(WorkspaceSection::Image);
  screen_->notifyChanged();
  emit workspace_->composerFocusRequested(true);
}

void ImageWorkspace::follow() {
  if (!screen_) return;
  const bool active = screen_->navigation().section() == WorkspaceSection::Image;
  // Being signed in here means the workspace has a non-empty destination.
  state_->setSignedIn(workspace_ && !workspace_->destination.isEmpty());
  state_->setActive(active);
  // Keeps the mode row's check in step with navigation; this is what updates GenerationModes after
  // its onSelect sets the mode.
  modes_->setCurrentMode(screen_->navigation().generationMode());
  syncComposer();
}

void ImageWorkspace::syncComposer() {
  const bool active = state_->active();
  if (!active) {
    // Outside its section the page holds no composer: the chat section's is the one in use.
    if (composer_) composer_->deleteLater();
    composer_ = nullptr;
    return;
  }
  // A composer that already exists, or a missing screen, leaves nothing to do; with no registered
  // builder the slot stays empty.
  if (composer_ || !screen_) return;
  const auto& build = WorkspacePageBuilders::registered().composer;
  if (!build) return;
  composer_ = build(*screen_, true, composerSlot_);
  if (composer_) {
    composerSlot_->layout()->addWidget(composer_);
    composer_->show();
  }
}

void ImageWorkspace::rebuild() {
  progress_->setVisible(state_->loading());
  // The no-model notice needs a signed-in, finished load without a chosen model, and a message
  // from the state takes precedence over it.
  const bool noModel = state_->signedIn() && state_->loaded() && !state_->modelId();
  const QString message = !state_->message().isEmpty() ? state_->message()
                          : noModel ? QStringLiteral("暂无可用图片模型，请在管理后台关联图片供应商。")
                                    : QString();
  messageLabel_->setText(message);
  messageRow_->setVisible(!message.isEmpty());
  // Refresh is disabled while a generation or a load is running.
  refresh_->setEnabled(!state_->generating() && !state_->loading());
  pendingBox_->setVisible(state_->generating() && state_->pendingPrompt().has_value());
  pendingPrompt_->setText(state_->pendingPrompt().value_or(QString()));
  rebuildOptions();
  rebuildHistory();
}

void ImageWorkspace::rebuildOptions() {
  auto* line = static_cast<QHBoxLayout*>(options_->layout());
  // Widgets are deleted later rather than at once, so a button whose menu action led to this
  // rebuild is not destroyed while its handler is still running.
  while (QLayoutItem* item = line->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // The stretches at both ends centre the buttons.
  line->addStretch(1);
  const std::vector<Json>& models = state_->models();
  if (!models.empty()) {
    // Shows the placeholder until a model whose id equals modelId is found.
    QString chosen = QStringLiteral("选择图片模型");
    std::vector<std::pair<QString, QString>> items;
    for (const Json& model : models) {
      const QString id = jsonTextOrEmpty(model, "id");
      const QString name = jsonTextOrEmpty(model, "display_name");
      items.emplace_back(id, name);
      if (state_->modelId() && *state_->modelId() == id) chosen = name;
    }
    line->addWidget(menuButton(QStringLiteral("选择图片模型"), chosen, std::move(items),
                               [this](QString id) { state_->selectModel(id); }, options_));
  }
  for (const Json& parameter : state_->parameters()) {
    const QString field = jsonTextOrEmpty(parameter, "field");
    const QString label = jsonTextOrEmpty(parameter, "label");
    std::vector<std::pair<QString, QString>> items;
    // Options that are not strings are skipped; a parameter without an options array gets an empty
    // list, so its button is disabled.
    const auto options = parameter.find("options");
    if (options != parameter.end() && options->is_array()) {
      for (const Json& option : *options) {
        if (!option.is_string()) continue;
        const QString value = QString::fromStdString(option.get<std::string>());
        items.emplace_back(value, ImageWorkspaceState::displayValue(field, value));
      }
    }
    // The button reads as the label, a dot, then the display form of the field's current value.
    line->addWidget(menuButton(label,
                               label + QStringLiteral(" · ") +
                                   ImageWorkspaceState::displayValue(field, state_->value(field)),
                               std::move(items), [this, field](QString value) { state_->selectValue(field, value); },
                               options_));
  }
  line->addStretch(1);
}

void ImageWorkspace::rebuildHistory() {
  // Groups are kept by id, so a picture already read is not read again on a rebuild.
  std::map<QString, QPointer<QWidget>> kept;
  int position = 1;  // after the pending box
  for (const Json& generation : state_->history()) {
    const QString id = jsonTextOrEmpty(generation, "id");
    QWidget* widget = nullptr;
    if (!id.isEmpty()) {
      const auto found = groups_.find(id);
      // A group is reused only if its QPointer still points to a live widget.
      if (found != groups_.end() && found->second) widget = found->second;
    }
    if (!widget) widget = group(generation);
    // Removing and then inserting moves a reused group to its new position; for a new group,
    // removeWidget finds nothing to remove.
    historyColumn_->removeWidget(widget);
    historyColumn_->insertWidget(position++, widget);
    // Generations without an id are keyed by their widget's address, so they are never found
    // again: each rebuild makes a fresh group and deletes the old one.
    kept[id.isEmpty() ? QString::number(quintptr(widget)) : id] = widget;
  }
  for (auto& [id, widget] : groups_) {
    // Groups whose generation has left the history are deleted later.
    if (widget && !kept.count(id)) widget->deleteLater();
  }
  groups_ = std::move(kept);
}

QWidget* ImageWorkspace::group(const Json& generation) {
  QPointer<ImageWorkspace> self(this);
  // Parented to the scroll area's body so the group lives in the history column; the edit callback
  // checks its QPointer in case the page is gone.
  return new GenerationGroup(generation, *screen_->api(),
                             [self](DraftFile file, QString id) {
                               if (self) self->editImage(file, id);
                             },
                             historyScroll_->widget());
}

void installImageWorkspace() {
  WorkspacePageBuilders::registered().imageWorkspace = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    // Returns no page when the screen has no API client, since the page and its tiles need one.
    if (!screen.api()) return nullptr;
    return new ImageWorkspace(screen, parent);
  };
}

}  // namespace halvex
