#include "app/features/chat/message/chat_message.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <tuple>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/desktop_menu_style.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/chat/attachments/chat_attachments.h"
#include "app/features/chat/markdown/reply_markdown_view.h"
#include "app/features/composer/model_picker/model_logo.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/message/chat_message_trace.h"

namespace halvex {

using message_parts::ElidedLabel;
using message_parts::FlowLayout;
using message_parts::plainLabel;
using message_parts::retainSizeWhenHidden;

namespace {

constexpr int kCopiedMilliseconds = 1200;

QWidget* box(QWidget* parent, QBoxLayout::Direction direction, QMargins margins, int spacing = 0) {
  auto* widget = new QWidget(parent);
  auto* layout = new QBoxLayout(direction, widget);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return widget;
}

QBoxLayout* boxLayout(QWidget* widget) { return static_cast<QBoxLayout*>(widget->layout()); }

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Out of the tree at once (nothing finds or paints it), deleted once its events are done.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

// The expert's initial in a rounded square: expert pictures are network images, which this
// view does not load itself.
class InitialAvatar : public QWidget {
 public:
  InitialAvatar(QString name, double size, QWidget* parent) : QWidget(parent), name_(std::move(name)), size_(size) {
    setFixedSize(static_cast<int>(size_), static_cast<int>(size_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), size_ / 3, size_ / 3);
    painter.fillPath(shape, scheme.surfaceContainerHighest());
    QFont font = AppTheme::of(this).baseFont();
    font.setPixelSize(static_cast<int>(size_ * 0.55));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(scheme.onSurface());
    const QString initial = name_.isEmpty() ? QString() : name_.left(name_.at(0).isHighSurrogate() ? 2 : 1);
    painter.drawText(rect(), Qt::AlignCenter, initial);
  }

 private:
  QString name_;
  double size_;
};

// A user message's bubble: plain text on the surface-container-highest colour, corners of 20.
class BubbleLabel : public QLabel {
 public:
  explicit BubbleLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setContentsMargins(14, 7, 14, 7);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  QSize sizeHint() const override {
    // The natural width of the longest line, so a short message gets a short bubble.
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& line : text().split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
    const QMargins margins = contentsMargins();
    const int total = width + margins.left() + margins.right() + 2;
    return QSize(total, heightForWidth(total));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 20, 20);
      painter.fillPath(shape, AppTheme::of(this).colorScheme.surfaceContainerHighest());
    }
    QLabel::paintEvent(event);
  }
};

// The upload box of a pending user message.
QWidget* uploadBox(const ChatMessageInputs& inputs, const ChatMessage* context, QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  auto* frame = new QWidget(parent);
  frame->setMaximumWidth(240);
  frame->setAutoFillBackground(false);
  frame->setObjectName(QStringLiteral("chatUploadBox"));
  frame->setAttribute(Qt::WA_StyledBackground, true);
  frame->setStyleSheet(QStringLiteral("#chatUploadBox { background: %1; border-radius: 8px; }")
                           .arg(scheme.surfaceContainerHighest().name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 6, 4, 6);
  row->setSpacing(0);
  row->addWidget(new AppIcon(ChatMessageModel::uploadIconName(inputs.attachments), scheme.primary(), std::nullopt, 16));
  row->addSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  const AppTheme& theme = AppTheme::of(context);
  const QFont menuFont = theme.font(HalvexStyle::chatMenuText(context));
  auto* name = new ElidedLabel(inputs.attachments.front().name, menuFont, scheme.onSurface());
  name->setObjectName(QStringLiteral("chatUploadName"));
  column->addWidget(name);
  auto* progressRow = new QHBoxLayout;
  progressRow->setSpacing(0);
  const int percent = inputs.uploadPercent.value_or(0);
  auto* ring = new message_parts::ProgressRing(12, 2, scheme.primary());
  ring->setObjectName(QStringLiteral("chatUploadRing"));
  if (percent > 0) ring->setValue(percent / 100.0);
  progressRow->addWidget(ring);
  progressRow->addSpacing(5);
  auto* text = new ElidedLabel(ChatMessageModel::uploadText(static_cast<int>(inputs.attachments.size()), percent),
                               menuFont, chatIconColor(context));
  text->setObjectName(QStringLiteral("chatUploadText"));
  progressRow->addWidget(text, 1);
  column->addLayout(progressRow);
  row->addLayout(column, 1);
  auto* cancel = message_parts::iconButton(QStringLiteral("x"), 16, QStringLiteral("取消上传"),
                                           chatIconColor(context), true);
  cancel->setEnabled(static_cast<bool>(inputs.onCancelUpload));
  QObject::connect(cancel, &QAbstractButton::clicked, frame, [context = QPointer<const ChatMessage>(context)] {
    if (!context) return;
    auto cancelUpload = context->inputs().onCancelUpload;
    if (cancelUpload) cancelUpload();
  });
  row->addWidget(cancel);
  return frame;
}

ButtonStyle attachmentButtonStyle(const QWidget* context) {
  const ColorScheme& scheme = AppTheme::of(context).colorScheme;
  ButtonStyle style;
  const TextStyle text = HalvexStyle::chatMenuText(context);
  style.textStyle = [text](const WidgetStates&) { return text; };
  const QColor onSurface = scheme.onSurface();
  style.foreground = [onSurface](const WidgetStates& states) -> std::optional<QColor> {
    return states.disabled ? withAlpha(onSurface, 0.38) : onSurface;
  };
  style.background = constantColor(withAlpha(onSurface, 0.04));
  style.overlay = HalvexStyle::hoverOverlay(scheme);
  style.padding = QMarginsF(10, 6, 10, 6);
  style.minimumSize = QSizeF(0, 32);
  style.cornerRadius = 8;
  return style;
}

bool sameBytes(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->size() == b->size() && (a->constData() == b->constData() || *a == *b);
}

bool sameAttachments(const std::vector<ChatAttachment>& a, const std::vector<ChatAttachment>& b) {
  if (a.size() != b.size()) return false;
  for (size_t index = 0; index < a.size(); ++index) {
    if (a[index].name != b[index].name || a[index].mediaType != b[index].mediaType || a[index].id != b[index].id ||
        !sameBytes(a[index].bytes, b[index].bytes)) {
      return false;
    }
  }
  return true;
}

}  // namespace

QColor chatIconColor(const QWidget* context) { return AppTheme::of(context).colorScheme.onSurfaceVariant(); }

AppIcon* chatActionIcon(const QWidget* context, const QString& name, QWidget* parent) {
  return new AppIcon(name, chatIconColor(context), std::nullopt, 16, parent);
}

// One part of the reply body: a run of reply text or one trace item.
struct BodyPart {
  bool isText = true;
  QString text;
  TraceItem item;
  QWidget* widget = nullptr;
  ReplyMarkdownView* markdown = nullptr;
};

struct ChatMessage::Sections {
  bool built = false;
  bool isUser = false;
  QVBoxLayout* column = nullptr;
  QWidget* header = nullptr;
  QWidget* skillLine = nullptr;
  ReplyProgressView* leadingProgress = nullptr;
  QWidget* activityPanel = nullptr;
  QLabel* cancelledTop = nullptr;
  QWidget* attachments = nullptr;
  QWidget* userGap = nullptr;
  QWidget* body = nullptr;
  ReplyProgressView* trailingProgress = nullptr;
  QWidget* cards = nullptr;
  QLabel* cancelledBottom = nullptr;
  QWidget* meta = nullptr;

  std::vector<BodyPart> bodyParts;
  QLabel* bubble = nullptr;
  QLabel* receiving = nullptr;

  QWidget* actionRow = nullptr;
  QWidget* userTime = nullptr;
  StyledButton* copyButton = nullptr;
  StyledButton* menuButton = nullptr;
  std::vector<QWidget*> detailParts;

  // What each section was last built from; an equal key skips its rebuild.
  std::optional<std::tuple<std::optional<QString>, std::optional<QString>, QString>> headerKey;
  std::optional<std::tuple<std::optional<QString>, bool>> skillKey;
  std::optional<std::vector<ActivityStep>> activityKey;
  std::optional<std::vector<ChatAttachment>> attachmentsKey;
  std::optional<std::optional<int>> uploadKey;
  bool attachmentCallbacks[3] = {false, false, false};
  std::optional<std::tuple<TextStyle, bool>> bodyStyleKey;
  std::optional<std::tuple<QWidget*, QWidget*, QWidget*>> cardsKey;
  std::optional<std::tuple<QString, std::optional<QString>, std::optional<QString>, std::optional<QString>,
                           std::optional<QString>, std::optional<QDateTime>, bool, bool, bool, TextStyle>>
      metaKey;
};

ChatMessage::ChatMessage(ChatMessageInputs inputs, QWidget* parent)
    : QWidget(parent), sections_(std::make_unique<Sections>()) {
  setAttribute(Qt::WA_Hover);
  tickTimer_.setSingleShot(true);
  tickTimer_.setInterval(kCopiedMilliseconds);
  connect(&tickTimer_, &QTimer::timeout, this, [this] {
    copied_ = false;
    updateCopyButton();
  });
  const std::optional<QString> logPath =
      inputs.toolTraceLog ? std::optional<QString>(inputs.toolTraceLog->path) : std::nullopt;
  inputs_ = std::move(inputs);
  rebuild(false);
  if (logPath) loadLocalSteps();
}

ChatMessage::~ChatMessage() {
  *alive_ = false;
  tickTimer_.stop();
  if (menu_) menu_->deleteLater();
}

void ChatMessage::setInputs(ChatMessageInputs inputs) {
  const std::optional<QString> oldPath =
      inputs_.toolTraceLog ? std::optional<QString>(inputs_.toolTraceLog->path) : std::nullopt;
  const std::optional<QString> newPath =
      inputs.toolTraceLog ? std::optional<QString>(inputs.toolTraceLog->path) : std::nullopt;
  const bool userChanged = inputs.isUser != inputs_.isUser;
  inputs_ = std::move(inputs);
  if (oldPath != newPath) {
    localSteps_.clear();
    ++localStepsGeneration_;
  }
  rebuild(userChanged);
  if (oldPath != newPath && newPath) loadLocalSteps();
}

void ChatMessage::loadLocalSteps() {
  if (!inputs_.toolTraceLog || !inputs_.toolTraceLog->read) return;
  const quint64 generation = ++localStepsGeneration_;
  const QString path = inputs_.toolTraceLog->path;
  auto read = inputs_.toolTraceLog->read;
  QPointer<ChatMessage> self(this);
  auto load = [](QPointer<ChatMessage> self, std::function<QCoro::Task<std::vector<Json>>()> read,
                 quint64 generation, QString path) -> QCoro::Task<> {
    auto reading = read();
    std::vector<Json> steps = co_await std::move(reading);
    if (!self || self->localStepsGeneration_ != generation || steps.empty()) co_return;
    if (!self->inputs_.toolTraceLog || self->inputs_.toolTraceLog->path != path) co_return;
    self->localSteps_ = std::move(steps);
    self->rebuild(false);
  };
  startDetached(load(self, std::move(read), generation, path), QStringLiteral("读取工具步骤记录"));
}

void ChatMessage::rebuild(bool full) {
  Sections& s = *sections_;
  derived_ = ChatMessageModel::derive(inputs_, localSteps_, collapsedSteps_, AppTheme::of(this).platform);
  if (full || !s.built) {
    // The row's prepared cards outlive the section that shows them.
    for (QWidget* card : {inputs_.fileChangesCard.data(), inputs_.generatedMedia.data(), inputs_.failure.data()}) {
      if (!card) continue;
      card->hide();
      card->setParent(this);
    }
    if (QLayout* old = layout()) {
      clearLayout(old);
      delete old;
    }
    sections_ = std::make_unique<Sections>();
    Sections& fresh = *sections_;
    fresh.built = true;
    fresh.isUser = inputs_.isUser;
    const bool touch = derived_.touch;
    fresh.column = new QVBoxLayout(this);
    fresh.column->setSpacing(0);
    fresh.column->setContentsMargins(inputs_.isUser ? (touch ? 32 : 72) : 0, 0, 0, touch ? 12 : 6);
    const Qt::Alignment side = inputs_.isUser ? Qt::AlignRight : Qt::Alignment();
    const auto add = [&](QWidget* widget, bool aligned = true) {
      fresh.column->addWidget(widget, 0, aligned ? side : Qt::Alignment());
      widget->hide();
      return widget;
    };
    fresh.header = add(box(this, QBoxLayout::LeftToRight, QMargins(0, 0, 0, 5), 0));
    fresh.skillLine = add(box(this, QBoxLayout::LeftToRight, QMargins(0, 0, 0, 8), 6));
    fresh.leadingProgress = static_cast<ReplyProgressView*>(add(new ReplyProgressView(this)));
    fresh.leadingProgress->setObjectName(QStringLiteral("chatLeadingProgress"));
    fresh.activityPanel = add(box(this, QBoxLayout::TopToBottom, QMargins(0, 0, 0, touch ? 6 : 10)));
    fresh.cancelledTop = static_cast<QLabel*>(add(new QLabel(this)));
    fresh.attachments = add(box(this, QBoxLayout::TopToBottom, QMargins(0, 0, 0, inputs_.isUser ? 0 : 6), 6));
    fresh.userGap = add(new QWidget(this));
    fresh.userGap->setFixedHeight(12);
    fresh.body = add(box(this, QBoxLayout::TopToBottom, inputs_.isUser ? QMargins() : QMargins(0, 3, 0, 3)),
                     inputs_.isUser);
    fresh.trailingProgress = static_cast<ReplyProgressView*>(add(new ReplyProgressView(this)));
    fresh.trailingProgress->setObjectName(QStringLiteral("chatTrailingProgress"));
    fresh.cards = add(box(this, QBoxLayout::TopToBottom, QMargins()), false);
    fresh.cancelledBottom = static_cast<QLabel*>(add(new QLabel(this)));
    fresh.meta = add(new QWidget(this));
  }
  rebuildHeader();
  rebuildProgressAndActivity();
  rebuildAttachments();
  rebuildBody();
  rebuildCards();
  rebuildMetaLine();
  updateGeometry();
}

void ChatMessage::rebuildHeader() {
  Sections& s = *sections_;
  const AppTheme& theme = AppTheme::of(this);
  const ColorScheme& scheme = theme.colorScheme;
  if (!inputs_.isUser) {
    auto key = std::make_tuple(inputs_.expertName, inputs_.expertAvatar, inputs_.baseUrl);
    if (s.headerKey != key) {
      s.headerKey = key;
      QBoxLayout* row = boxLayout(s.header);
      clearLayout(row);
      if (!inputs_.expertName) {
        row->addWidget(new AppIcon(QStringLiteral("halvex-mark"), scheme.onSurface(), std::nullopt, 18));
      } else {
        row->addWidget(new InitialAvatar(*inputs_.expertName, 22, s.header));
      }
      row->addSpacing(6);
      TextStyle nameStyle = HalvexStyle::chatMenuText(this);
      nameStyle.weight = 600;
      auto* name = new ElidedLabel(inputs_.expertName.value_or(QStringLiteral("Halvex")), theme.font(nameStyle),
                                   scheme.onSurface());
      name->setObjectName(QStringLiteral("chatMessageAuthor"));
      row->addWidget(name, 1);
      s.header->show();
    }
  }

  auto skillKey = std::make_tuple(derived_.skillName, derived_.skillResultParsed);
  if (s.skillKey != skillKey) {
    s.skillKey = skillKey;
    QBoxLayout* row = boxLayout(s.skillLine);
    clearLayout(row);
    if (derived_.skillName) {
      const QColor iconColor = chatIconColor(this);
      row->addWidget(new AppIcon(QStringLiteral("sparkles"), iconColor, std::nullopt, 16));
      const QString lead = !inputs_.isUser && derived_.skillResultParsed ? QStringLiteral("已调用技能") : QStringLiteral("技能");
      auto* text = new ElidedLabel(lead + QStringLiteral(" · ") + *derived_.skillName,
                                   theme.font(HalvexStyle::chatMenuText(this)), iconColor);
      text->setObjectName(QStringLiteral("chatSkillLine"));
      row->addWidget(text, 1);
    }
    s.skillLine->setVisible(derived_.skillName.has_value());
  }
}

void ChatMessage::rebuildProgressAndActivity() {
  Sections& s = *sections_;
  const AppTheme& theme = AppTheme::of(this);
  const std::optional<QElapsedTimer> noStopwatch;
  if (derived_.leadingProgress) {
    s.leadingProgress->setProgress(inputs_.status.value_or(QString()), inputs_.stopwatch, false);
  }
  s.leadingProgress->setVisible(derived_.leadingProgress);
  if (derived_.trailingProgress) {
    s.trailingProgress->setProgress(inputs_.status.value_or(QString()),
                                    derived_.trailingStopwatch ? inputs_.stopwatch : noStopwatch, true);
  }
  s.trailingProgress->setVisible(derived_.trailingProgress);

  if (s.activityKey != derived_.activityPanelLines) {
    s.activityKey = derived_.activityPanelLines;
    QBoxLayout* column = boxLayout(s.activityPanel);
    clearLayout(column);
    if (!derived_.activityPanelLines.empty()) {
      auto* panel = new ActivityPanelView(derived_.activityPanelLines, s.activityPanel);
      connect(panel, &ActivityPanelView::toggled, this, &ChatMessage::detailToggled);
      column->addWidget(panel);
    }
    s.activityPanel->setVisible(!derived_.activityPanelLines.empty());
  }

  // The two cancellation lines: meta text above the body, chat text below it.
  if (inputs_.cancelledSeconds) {
    TextStyle meta = HalvexStyle::chatMenuText(this);
    if (derived_.touch) meta.size = 11.0;
    s.cancelledTop->setTextFormat(Qt::PlainText);
    s.cancelledTop->setText(ChatMessageModel::cancelledText(*inputs_.cancelledSeconds));
    s.cancelledTop->setFont(theme.font(meta));
    s.cancelledTop->setContentsMargins(0, 0, 0, 6);
    QPalette palette = s.cancelledTop->palette();
    palette.setColor(QPalette::WindowText, chatIconColor(this));
    s.cancelledTop->setPalette(palette);
    s.cancelledBottom->setTextFormat(Qt::PlainText);
    s.cancelledBottom->setText(QStringLiteral("用户已取消"));
    s.cancelledBottom->setFont(theme.font(inputs_.chatStyle));
    s.cancelledBottom->setContentsMargins(0, 4, 0, 0);
    s.cancelledBottom->setPalette(palette);
  }
  s.cancelledTop->setVisible(inputs_.cancelledSeconds.has_value());
  s.cancelledBottom->setVisible(inputs_.cancelledSeconds.has_value());
}

void ChatMessage::rebuildAttachments() {
  Sections& s = *sections_;
  const bool callbacks[3] = {static_cast<bool>(inputs_.onDownloadFile), static_cast<bool>(inputs_.onOpenSentFile),
                             static_cast<bool>(inputs_.loadAttachment)};
  const bool uploading = inputs_.uploadPercent && !inputs_.attachments.empty();
  const bool sameList = s.attachmentsKey && sameAttachments(*s.attachmentsKey, inputs_.attachments);
  if (sameList && s.uploadKey == inputs_.uploadPercent && std::equal(callbacks, callbacks + 3, s.attachmentCallbacks)) {
    return;
  }
  s.attachmentsKey = inputs_.attachments;
  s.uploadKey = inputs_.uploadPercent;
  std::copy(callbacks, callbacks + 3, s.attachmentCallbacks);
  QBoxLayout* column = boxLayout(s.attachments);
  clearLayout(column);
  const Qt::Alignment side = inputs_.isUser ? Qt::AlignRight : Qt::AlignLeft;

  if (uploading) {
    column->addWidget(uploadBox(inputs_, this, s.attachments), 0, side);
  } else {
    for (size_t index = 0; index < inputs_.attachments.size(); ++index) {
      const ChatAttachment& attachment = inputs_.attachments[index];
      QWidget* entry = attachmentEntry(attachment, index);
      column->addWidget(entry, 0, side);
    }
  }
  s.attachments->setVisible(!inputs_.attachments.empty());
  s.userGap->setVisible(inputs_.isUser && !inputs_.attachments.empty() && !inputs_.content.isEmpty());
}

QWidget* ChatMessage::attachmentEntry(const ChatAttachment& attachment, size_t index) {
  Sections& s = *sections_;
  const bool image = isChatImage(attachment.name, attachment.mediaType);
  const bool loadable = attachment.id && inputs_.loadAttachment;
  if (image && (attachment.bytes || loadable)) {
    auto* picture = new AttachmentImage(attachment.name, s.attachments);
    if (attachment.bytes) {
      picture->setBytes(*attachment.bytes);
    } else {
      picture->load(inputs_.loadAttachment, *attachment.id);
    }
    return picture;
  }
  QPointer<ChatMessage> self(this);
  auto* button = new StyledButton(attachment.name, attachmentButtonStyle, s.attachments);
  button->setMaximumWidth(320);
  button->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  button->setObjectName(QStringLiteral("chatAttachment%1").arg(index));
  button->setAccessibleName(attachment.name);
  const bool video = chatVideoType(attachment.name, attachment.mediaType).has_value();
  // Videos play in their own player; until it is given here they open like any sent file.
  if (inputs_.isUser) {
    button->setIconName(video ? QStringLiteral("video") : QStringLiteral("file"), 16);
    button->setEnabled(static_cast<bool>(inputs_.onOpenSentFile));
    connect(button, &QAbstractButton::clicked, this, [self, attachment] {
      if (!self) return;
      auto open = self->inputs_.onOpenSentFile;
      if (open) open(attachment);
    });
  } else {
    const bool canDownload = static_cast<bool>(inputs_.onDownloadFile);
    button->setIconName(canDownload ? QStringLiteral("download") : QStringLiteral("paperclip"), 16);
    button->setEnabled(canDownload);
    connect(button, &QAbstractButton::clicked, this, [self, attachment] {
      if (!self) return;
      auto download = self->inputs_.onDownloadFile;
      if (download) download(attachment);
    });
  }
  return button;
}

TextStyle ChatMessage::bodyStyle() const {
  const AppTheme& theme = AppTheme::of(this);
  TextStyle style = HalvexStyle::chatBodyStyle(this, inputs_.chatStyle);
  if (inputs_.isUser || theme.isDark()) {
    style.color = theme.colorScheme.onSurface();
  } else {
    const bool compact = derived_.windows || derived_.touch;
    style.color = QColor::fromRgba(compact ? 0xFF1A1A1A : 0xFF191919);
  }
  return style;
}

void ChatMessage::rebuildBody() {
  Sections& s = *sections_;
  const AppTheme& theme = AppTheme::of(this);
  const TextStyle style = bodyStyle();
  const QFont font = theme.font(style);
  const QColor color = style.color.value_or(theme.colorScheme.onSurface());
  auto styleKey = std::make_tuple(style, derived_.receivingSkillResult);
  QBoxLayout* column = boxLayout(s.body);
  if (s.bodyStyleKey != styleKey) {
    s.bodyStyleKey = styleKey;
    clearLayout(column);
    s.bodyParts.clear();
    s.bubble = nullptr;
    s.receiving = nullptr;
  }
  s.body->setVisible(derived_.showBody);
  if (!derived_.showBody) return;

  if (derived_.receivingSkillResult) {
    if (!s.receiving) {
      s.receiving = plainLabel(QStringLiteral("正在接收技能结果…"), font, color, true, s.body);
      column->addWidget(s.receiving);
    }
    return;
  }

  if (inputs_.isUser) {
    if (!s.bubble) {
      s.bubble = new BubbleLabel(s.body);
      s.bubble->setObjectName(QStringLiteral("chatUserBubble"));
      s.bubble->setFont(font);
      QPalette palette = s.bubble->palette();
      palette.setColor(QPalette::WindowText, color);
      s.bubble->setPalette(palette);
      column->addWidget(s.bubble, 0, Qt::AlignRight);
    }
    if (s.bubble->text() != inputs_.content) {
      s.bubble->setText(inputs_.content);
      s.bubble->updateGeometry();
    }
    return;
  }

  // The transcript: runs of reply text between the trace items placed at their offsets.
  std::vector<BodyPart> wanted;
  if (derived_.traceItems.empty()) {
    wanted.push_back(BodyPart{true, inputs_.content, {}, nullptr, nullptr});
  } else {
    qsizetype position = 0;
    const auto paragraph = [&](qsizetype end) {
      const QString text = inputs_.content.mid(position, end - position);
      if (!text.trimmed().isEmpty()) wanted.push_back(BodyPart{true, text, {}, nullptr, nullptr});
      position = end;
    };
    for (const TraceItem& item : derived_.traceItems) {
      paragraph(item.offset);
      wanted.push_back(BodyPart{false, QString(), item, nullptr, nullptr});
    }
    paragraph(inputs_.content.size());
  }

  size_t index = 0;
  for (; index < wanted.size(); ++index) {
    BodyPart& part = wanted[index];
    if (index < s.bodyParts.size()) {
      BodyPart& existing = s.bodyParts[index];
      if (part.isText && existing.isText) {
        // The growing reply: the view keeps its settled blocks and re-parses the tail only.
        if (existing.text != part.text) {
          existing.markdown->setMarkdown(part.text);
          existing.text = part.text;
        }
        continue;
      }
      if (!part.isText && !existing.isText && existing.item == part.item) continue;
      // From here on the parts differ: drop the rest and build anew.
      for (size_t drop = index; drop < s.bodyParts.size(); ++drop) {
        column->removeWidget(s.bodyParts[drop].widget);
        s.bodyParts[drop].widget->deleteLater();
      }
      s.bodyParts.resize(index);
    }
    if (part.isText) {
      auto* view = new ReplyMarkdownView(s.body);
      view->setChatFont(font, color);
      view->setActivity(inputs_.activity);
      view->setFileLinksEnabled(static_cast<bool>(inputs_.onFileLink));
      view->setMarkdown(part.text);
      QPointer<ChatMessage> self(this);
      connect(view, &ReplyMarkdownView::fileLinkActivated, this, [self](const QString& target) {
        if (!self || !self->inputs_.onFileLink) return;
        auto open = self->inputs_.onFileLink;
        startDetached(open(target, FileLinkAction::Open), QStringLiteral("打开回复中的文件"));
      });
      part.widget = view;
      part.markdown = view;
    } else {
      part.widget = traceItemView(part.item);
    }
    column->addWidget(part.widget);
    s.bodyParts.push_back(part);
  }
  for (size_t drop = index; drop < s.bodyParts.size(); ++drop) {
    column->removeWidget(s.bodyParts[drop].widget);
    s.bodyParts[drop].widget->deleteLater();
  }
  s.bodyParts.resize(std::min(s.bodyParts.size(), wanted.size()));
}

QWidget* ChatMessage::traceItemView(const TraceItem& item) {
  Sections& s = *sections_;
  const int space = derived_.touch ? 5 : 8;
  QPointer<ChatMessage> self(this);
  TraceRowActions actions;
  if (item.kind == TraceItemKind::ToolStep && item.hasToggle) {
    const QString id = item.key;
    actions.onToggle = [self, id] {
      if (!self) return;
      if (!self->collapsedSteps_.erase(id)) self->collapsedSteps_.insert(id);
      emit self->detailToggled();
      self->rebuild(false);
    };
  }
  if (inputs_.onOpenToolDiff) {
    actions.onOpen = [self](const Json& step) {
      if (!self) return;
      auto open = self->inputs_.onOpenToolDiff;
      if (open) open(step);
    };
  }
  const ShellEntry* entry = item.shellIndex >= 0 && item.shellIndex < static_cast<int>(derived_.shellEntries.size())
                                ? &derived_.shellEntries[static_cast<size_t>(item.shellIndex)]
                                : nullptr;
  QWidget* view = traceRow(item, entry, std::move(actions), this, s.body);
  view->setContentsMargins(0, space, 0, space);
  return view;
}

void ChatMessage::rebuildCards() {
  Sections& s = *sections_;
  auto key = std::make_tuple(inputs_.fileChangesCard.data(), inputs_.generatedMedia.data(), inputs_.failure.data());
  if (s.cardsKey == key) return;
  s.cardsKey = key;
  QBoxLayout* column = boxLayout(s.cards);
  // The prepared parts belong to the row; take them out without deleting them.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      const bool stays = widget == std::get<0>(key) || widget == std::get<1>(key) || widget == std::get<2>(key);
      if (!stays) widget->hide();
    }
    delete item;
  }
  bool any = false;
  for (QWidget* card : {std::get<0>(key), std::get<1>(key), std::get<2>(key)}) {
    if (!card) continue;
    card->setParent(s.cards);
    column->addWidget(card);
    card->show();
    any = true;
  }
  s.cards->setVisible(any);
}

void ChatMessage::rebuildMetaLine() {
  Sections& s = *sections_;
  s.meta->setVisible(derived_.showMetaLine);
  if (!derived_.showMetaLine) return;
  auto key = std::make_tuple(inputs_.content.isEmpty() ? QString() : QStringLiteral("content"), inputs_.charged,
                             inputs_.modelName, inputs_.generationModelName, derived_.skillName, inputs_.createdAt,
                             derived_.hasMenuButton, derived_.hasActionRow, derived_.hasCopyButton,
                             inputs_.chatStyle);
  if (s.metaKey == key) {
    updateMetaVisibility();
    return;
  }
  s.metaKey = key;
  if (QLayout* old = s.meta->layout()) {
    clearLayout(old);
    delete old;
  }
  s.actionRow = nullptr;
  s.userTime = nullptr;
  s.copyButton = nullptr;
  s.menuButton = nullptr;
  s.detailParts.clear();

  const AppTheme& theme = AppTheme::of(this);
  const bool touch = derived_.touch;
  const QColor iconColor = chatIconColor(this);
  TextStyle metaStyle = HalvexStyle::chatMenuText(this);
  if (touch) metaStyle.size = 11.0;
  const QFont metaFont = theme.font(metaStyle);
  TextStyle timeStyle = metaStyle;
  timeStyle.size = touch ? 11.0 : 12.0;
  const QFont timeFont = theme.font(timeStyle);
  const QString time = inputs_.createdAt ? ChatMessageModel::timeText(*inputs_.createdAt) : QString();

  auto* flow = new FlowLayout(12, 4, s.meta);
  flow->setContentsMargins(0, !inputs_.isUser && touch ? 10 : 4, 0, 0);
  const auto detail = [&](QWidget* part) {
    retainSizeWhenHidden(part);
    flow->addWidget(part);
    s.detailParts.push_back(part);
  };

  if (derived_.hasActionRow) {
    s.actionRow = new QWidget(s.meta);
    s.actionRow->setObjectName(QStringLiteral("chatActionRow"));
    auto* row = new QHBoxLayout(s.actionRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (inputs_.isUser && !time.isEmpty()) {
      auto* label = plainLabel(time, timeFont, iconColor, false, s.actionRow);
      label->setObjectName(QStringLiteral("chatMessageTime"));
      label->setContentsMargins(0, 0, 6, 0);
      s.userTime = label;
      row->addWidget(label);
    }
    QPointer<ChatMessage> self(this);
    if (derived_.hasCopyButton) {
      s.copyButton = message_parts::iconButton(
          QStringLiteral("copy"), 16, inputs_.isUser ? QStringLiteral("复制消息") : QStringLiteral("复制回复内容"),
          iconColor, !inputs_.isUser, s.actionRow);
      s.copyButton->setObjectName(QStringLiteral("chatCopyButton"));
      connect(s.copyButton, &QAbstractButton::clicked, this, [self] {
        if (self) self->copy();
      });
      row->addWidget(s.copyButton);
    }
    if (derived_.hasMenuButton) {
      s.menuButton = message_parts::iconButton(QStringLiteral("dots"), 16, QStringLiteral("回复操作"), iconColor, true,
                                               s.actionRow);
      s.menuButton->setObjectName(QStringLiteral("chatMenuButton"));
      s.menuButton->setStyleProvider([iconColor](const QWidget* context) {
        ButtonStyle style;
        style.foreground = constantColor(iconColor);
        const ColorScheme& scheme = AppTheme::of(context).colorScheme;
        style.overlay = HalvexStyle::hoverOverlay(scheme);
        const bool open = context->property("halvexMenuOpen").toBool();
        style.background = constantColor(open ? std::optional<QColor>(scheme.surfaceContainerHighest()) : std::nullopt);
        style.minimumSize = QSizeF(32, 32);
        style.cornerRadius = 8;
        return style;
      });
      connect(s.menuButton, &QAbstractButton::pressed, this, [self] {
        if (self) self->openMenu();
      });
      row->addWidget(s.menuButton);
    }
    retainSizeWhenHidden(s.actionRow);
    flow->addWidget(s.actionRow);
  }

  if (!inputs_.isUser) {
    if (inputs_.charged) {
      auto* credits = plainLabel(ChatMessageModel::creditsText(*inputs_.charged), metaFont, iconColor, false, s.meta);
      credits->setObjectName(QStringLiteral("chatCredits"));
      detail(credits);
    }
    if (!derived_.skillName && inputs_.modelName) {
      auto* model = box(s.meta, QBoxLayout::LeftToRight, QMargins(), 5);
      model->setObjectName(QStringLiteral("chatModel"));
      const Json logo = inputs_.logoUrl ? Json(inputs_.logoUrl->toStdString()) : Json();
      boxLayout(model)->addWidget(new ModelLogo(logo, QUrl(inputs_.baseUrl), model));
      auto* name = new ElidedLabel(*inputs_.modelName, metaFont, touch ? iconColor : theme.colorScheme.onSurface());
      boxLayout(model)->addWidget(name);
      detail(model);
    }
    if (inputs_.generationModelName && !inputs_.generationModelName->isEmpty()) {
      auto* generation = plainLabel(ChatMessageModel::generationModelText(*inputs_.generationModelName), metaFont,
                                    iconColor, false, s.meta);
      generation->setObjectName(QStringLiteral("chatGenerationModel"));
      detail(generation);
    }
    if (!time.isEmpty()) {
      auto* label = plainLabel(time, timeFont, iconColor, false, s.meta);
      label->setObjectName(QStringLiteral("chatMessageTime"));
      detail(label);
    }
  }
  updateMetaVisibility();
  updateCopyButton();
}

void ChatMessage::updateMetaVisibility() {
  Sections& s = *sections_;
  const ChatMetaVisibility visibility =
      ChatMessageModel::metaVisibility(inputs_.isUser, derived_.touch, hovered_, inputs_.isLatestReply, menuOpen_);
  if (s.actionRow) s.actionRow->setVisible(visibility.actionRow);
  for (QWidget* part : s.detailParts) part->setVisible(visibility.details);
  if (s.menuButton) {
    s.menuButton->setProperty("halvexMenuOpen", menuOpen_);
    s.menuButton->update();
  }
}

void ChatMessage::updateCopyButton() {
  Sections& s = *sections_;
  if (!s.copyButton) return;
  s.copyButton->setIconName(copied_ ? QStringLiteral("check") : QStringLiteral("copy"), 16);
}

void ChatMessage::copy() {
  QGuiApplication::clipboard()->setText(ChatMessageModel::copyText(inputs_));
  tickTimer_.start();
  copied_ = true;
  updateCopyButton();
}

std::vector<ChatMenuEntry> ChatMessage::menuEntries() const { return ChatMessageModel::menuEntries(inputs_); }

void ChatMessage::openMenu() {
  if (menu_ && menu_->isVisible()) {
    menu_->close();
    return;
  }
  if (menu_) menu_->deleteLater();
  auto* menu = new QMenu(this);
  menu_ = menu;
  const ColorScheme& scheme = AppTheme::of(this).colorScheme;
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 10px; padding: 5px; }")
                          .arg(scheme.surface().name(QColor::HexRgb), scheme.outlineVariant().name(QColor::HexRgb)));
  QPointer<ChatMessage> self(this);
  for (const ChatMenuEntry& entry : menuEntries()) {
    auto* action = new QWidgetAction(menu);
    auto* row = new StyledButton(entry.label, chatSelectionButtonStyle, menu);
    row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->setMinimumWidth(150);
    row->setEnabled(entry.enabled);
    action->setDefaultWidget(row);
    action->setText(entry.label);
    action->setEnabled(entry.enabled);
    const ChatMenuRow which = entry.row;
    const auto run = [self, which, menu] {
      menu->close();
      if (!self) return;
      // Copies first: an action may rebuild the rows and with them this message.
      const ChatMessageInputs& inputs = self->inputs_;
      switch (which) {
        case ChatMenuRow::CopyMessage:
          self->copy();
          break;
        case ChatMenuRow::SaveMaterial: {
          auto save = inputs.onSaveMaterial;
          if (save) save();
          break;
        }
        case ChatMenuRow::Feedback: {
          auto feedback = inputs.onFeedback;
          if (feedback) feedback();
          break;
        }
        case ChatMenuRow::CopyRequestId:
          if (inputs.requestId) QGuiApplication::clipboard()->setText(*inputs.requestId);
          break;
        case ChatMenuRow::Branch: {
          auto branch = inputs.onBranch;
          if (branch) branch();
          break;
        }
      }
    };
    connect(row, &QAbstractButton::clicked, menu, run);
    connect(action, &QAction::triggered, menu, run);
    menu->addAction(action);
  }
  connect(menu, &QMenu::aboutToHide, this, [self, menu] {
    if (!self || self->menu_ != menu) return;
    self->menuOpen_ = false;
    self->updateMetaVisibility();
  });
  menuOpen_ = true;
  updateMetaVisibility();
  QWidget* anchor = sections_->menuButton ? static_cast<QWidget*>(sections_->menuButton) : this;
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
}

bool ChatMessage::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int ChatMessage::heightForWidth(int width) const {
  QLayout* column = layout();
  if (!column) return 0;
  return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

QSize ChatMessage::sizeHint() const {
  QLayout* column = layout();
  return column ? column->totalSizeHint() : QSize();
}

void ChatMessage::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  updateMetaVisibility();
  QWidget::enterEvent(event);
}

void ChatMessage::leaveEvent(QEvent* event) {
  hovered_ = false;
  updateMetaVisibility();
  QWidget::leaveEvent(event);
}

bool ChatMessage::event(QEvent* event) {
  if (event->type() == AppTheme::changeEvent()) {
    // Colours and fonts are read when a section is built: a new theme builds them all again.
    rebuild(true);
  }
  return QWidget::event(event);
}

}  // namespace halvex
