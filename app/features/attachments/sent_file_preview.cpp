/*
 * Previews the text of a sent file under a top row that holds a save button. retry() starts
 * loading the bytes into bytes_, a SharedTask that read() and save() both await, so saving waits
 * on the same load instead of fetching again. read() shows a spinner and then exactly one of four
 * things: a retry button, the refusal message from sentFileText, a source code view, or a text
 * view. showContent swaps the single content widget. Each read advances readGeneration_ and checks
 * current after its await before it shows anything.
 */
#include "app/features/attachments/sent_file_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/api/local_failure.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_notice.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/attachments/chat_attachments.h"
#include "app/features/browser/project_preview.h"
#include "app/features/browser/source_code_view.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex {

namespace {

QLabel* centredText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QString sentFileText(const QString& name, const std::optional<QString>& mediaType, const QByteArray& bytes) {
  static const QRegularExpression tableOrLog(QStringLiteral("\\.(csv|tsv|log|markdown)$"),
                                             QRegularExpression::CaseInsensitiveOption);
  const bool isText = mediaType && mediaType->startsWith(QLatin1String("text/"));
  // The checks run in order: type, then size, then emptiness, then encoding. A file counts as text
  // by a text/ media type, a browser preview type for its name, or a csv, tsv, log or markdown
  // extension.
  if (!isText && !browser::previewTypeForName(name) && !tableOrLog.match(name).hasMatch()) {
    throw LocalFailure(QStringLiteral("此格式暂不支持预览"));
  }
  if (bytes.size() > kSentFilePreviewLimit) throw LocalFailure(QStringLiteral("文件超过 1 MiB，可另存为后查看"));
  // Empty bytes return a message as the text instead of failing.
  if (bytes.isEmpty()) return QStringLiteral("文件为空");
  // A NUL byte is refused even though it is valid UTF-8.
  if (bytes.contains('\0') || projects::invalidUtf8Offset(bytes.constData(), bytes.size()) >= 0) {
    throw LocalFailure(QStringLiteral("无法以 UTF-8 文本预览"));
  }
  return QString::fromUtf8(bytes);
}

SentFilePreview::SentFilePreview(QString name, std::optional<QString> mediaType, BytesLoader loader, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), mediaType_(std::move(mediaType)), loader_(std::move(loader)) {
  setObjectName(QStringLiteral("sentFilePreview"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 4, 8, 4);
  top->addStretch(1);
  const QColor ink = AppTheme::of(this).colorScheme.onSurfaceVariant();
  auto* save = message_parts::iconButton(QStringLiteral("download"), 16, QStringLiteral("另存为"), ink, true, this);
  save->setObjectName(QStringLiteral("sentFileSave"));
  QPointer<SentFilePreview> self(this);
  // Saving runs detached, and the QPointer keeps a late click from reaching a deleted preview.
  connect(save, &QAbstractButton::clicked, this, [self] {
    if (self) startDetached(self->save(), QStringLiteral("save sent file"));
  });
  top->addWidget(save);
  column_->addLayout(top);
  retry();
}

void SentFilePreview::retry() {
  // Without a loader the task only throws, so read() shows the retry button.
  auto loading = loader_ ? loader_() : []() -> QCoro::Task<QByteArray> {
    throw LocalFailure(QStringLiteral("附件内容不可用"));
    co_return QByteArray();
  }();
  // Replacing bytes_ means later saves use the new load.
  bytes_ = SharedTask<QByteArray>(std::move(loading));
  startDetached(read(), QStringLiteral("read sent file"));
}

void SentFilePreview::showContent(QWidget* content) {
  if (content_) {
    // deleteLater is used because the old content may be the retry button whose click led here.
    column_->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  column_->addWidget(content_, 1);
  emit contentChanged();
}

QCoro::Task<> SentFilePreview::read() {
  readGeneration_.advance();
  const StillCurrent current(this, {&readGeneration_});
  auto* waiting = new QWidget(this);
  auto* centre = new QVBoxLayout(waiting);
  centre->addWidget(new message_parts::ProgressRing(24, 2.5, AppTheme::of(this).colorScheme.primary(), waiting), 0,
                    Qt::AlignCenter);
  waiting->setObjectName(QStringLiteral("sentFileWaiting"));
  showContent(waiting);
  // A retry during the wait replaces bytes_, but this read keeps awaiting the load it started
  // with.
  const SharedTask<QByteArray> bytes = bytes_;
  QByteArray loaded;
  try {
    loaded = co_await bytes.result();
  } catch (const std::exception&) {
    // A failed load shows the retry button only when this read is still current.
    if (!current) co_return;
    auto* again = new StyledButton(QStringLiteral("读取附件失败，点击重试"), [](const QWidget* context) {
      ButtonStyle style;
      const QColor primary = AppTheme::of(context).colorScheme.primary();
      style.foreground = [primary](const WidgetStates&) -> std::optional<QColor> { return primary; };
      style.padding = QMarginsF(12, 8, 12, 8);
      return style;
    });
    again->setObjectName(QStringLiteral("sentFileRetry"));
    QPointer<SentFilePreview> self(this);
    connect(again, &QAbstractButton::clicked, this, [self] {
      if (self) self->retry();
    });
    auto* box = new QWidget(this);
    auto* middle = new QVBoxLayout(box);
    middle->addWidget(again, 0, Qt::AlignCenter);
    showContent(box);
    co_return;
  }
  if (!current) co_return;
  QString text;
  try {
    text = sentFileText(name_, mediaType_, loaded);
  } catch (const LocalFailure& refusal) {
    auto* label = centredText(refusal.message(), this);
    label->setObjectName(QStringLiteral("sentFileRefusal"));
    showContent(label);
    co_return;
  }
  // A file with a source language opens in the code view. An empty file falls through to the text
  // view, which shows "文件为空".
  if (const auto language = browser::sourceLanguageForName(name_); language && !loaded.isEmpty()) {
    auto* code = new browser::SourceCodeView(text, language, this);
    code->setObjectName(QStringLiteral("sentFileCode"));
    showContent(code);
    co_return;
  }
  // A read-only text view: it scrolls, selects and copies as text views do, and lays out a
  // megabyte without holding up the window the way a label would.
  auto* frame = new QWidget(this);
  auto* margins = new QVBoxLayout(frame);
  margins->setContentsMargins(16, 0, 16, 16);
  auto* view = new QTextEdit(frame);
  margins->addWidget(view);
  view->setObjectName(QStringLiteral("sentFileText"));
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
  view->setLineWrapMode(QTextEdit::WidgetWidth);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont font = view->font();
  font.setPixelSize(15);
  view->document()->setDefaultFont(font);
  view->setPlainText(text);
  // The 155 percent line height is merged into every block after setPlainText, because it applies
  // only to blocks that already exist.
  QTextCursor all(view->document());
  all.select(QTextCursor::Document);
  QTextBlockFormat spacing;
  spacing.setLineHeight(155, QTextBlockFormat::ProportionalHeight);
  all.mergeBlockFormat(spacing);
  showContent(frame);
}

QCoro::Task<> SentFilePreview::save() {
  QPointer<SentFilePreview> self(this);
  // Saving awaits the same shared load as the preview; a failure gives a toast only while the
  // preview is visible.
  const SharedTask<QByteArray> bytes = bytes_;
  const QString name = name_;
  try {
    const QByteArray loaded = co_await bytes.result();
    if (!self) co_return;
    co_await saveChatFile(name, loaded, saveDialogChooser(self->window()));
  } catch (const std::exception&) {
    if (self && self->isVisible()) AppNotice::show(self, QStringLiteral("保存附件失败"));
  }
}

}  // namespace halvex
