#include "app/features/chat/view/file_changes_preview.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/api/api_client.h"
#include "app/core/api/api_failure.h"
#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/message/chat_message_parts.h"
#include "app/features/chat/view/diff_text_view.h"
#include "app/features/chat/view/file_changes_model.h"

namespace halvex {

namespace {

// Lines added per turn of the event loop: a diff of a thousand files must not stall the window.
// The view lays out only what is in sight, so a batch costs little more than splitting and
// copying its lines (the copying about three times the splitting); a batch also ends once its
// splitting has taken its time, as long lines make a fixed number of lines take several frames.
constexpr size_t kLinesPerBatch = 1500;
constexpr qint64 kBatchNanoseconds = 2'000'000;

}  // namespace

QColor changeGainColor(const QWidget* context) {
  return QColor::fromRgba(AppTheme::of(context).isDark() ? 0xFF69F0AE : 0xFF14783B);
}

QColor changeLossColor(const QWidget* context) {
  return QColor::fromRgba(AppTheme::of(context).isDark() ? 0xFFFF8A80 : 0xFFB42318);
}

FileChangesPreview::FileChangesPreview(ApiClient* api, QString queryAddress, std::optional<Json> loaded,
                                       QWidget* parent)
    : QWidget(parent), api_(api), queryAddress_(std::move(queryAddress)), loaded_(std::move(loaded)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const QColor muted = AppTheme::of(this).colorScheme.onSurfaceVariant();
  progress_ = new message_parts::ProgressRing(24, 2.5, muted, this);
  progress_->setObjectName(QStringLiteral("fileChangesProgress"));
  failure_ = message_parts::plainLabel(QStringLiteral("无法加载文件变更，请重新打开"), font(), muted, true, this);
  failure_->setObjectName(QStringLiteral("fileChangesFailure"));
  failure_->setAlignment(Qt::AlignCenter);
  failure_->hide();
  text_ = new DiffTextView(13, this);
  text_->setObjectName(QStringLiteral("fileChangesText"));
  text_->hide();
  column->addWidget(progress_, 1, Qt::AlignCenter);
  column->addWidget(failure_, 1, Qt::AlignCenter);
  column->addWidget(text_, 1);
}

QString FileChangesPreview::shownText() const { return text_->text(); }

void FileChangesPreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  load();
}

void FileChangesPreview::load() {
  if (loaded_) {
    // Shown once (the preview loads when first shown), so the given answer is handed on.
    showResult(std::move(*loaded_));
    return;
  }
  auto fetch = [](FileChangesPreview* self, StillCurrent current, QPointer<ApiClient> api, QString address) -> QCoro::Task<> {
    std::optional<Json> result;
    if (api) {
      try {
        result = co_await api->request(address);
      } catch (const std::exception&) {
        // Any failure of the load reads the same to the user; reopening retries.
        result.reset();
      }
    }
    if (!current) co_return;
    if (!result || !result->is_object() || !result->value("files", Json()).is_array()) {
      self->phase_ = Phase::Failed;
      self->progress_->hide();
      self->failure_->show();
      co_return;
    }
    self->showResult(std::move(*result));
  };
  startDetached(fetch(this, StillCurrent(this), api_, queryAddress_), QStringLiteral("load file changes"));
}

void FileChangesPreview::showResult(Json result) {
  answer_ = std::move(result);
  nextFile_ = 0;
  phase_ = Phase::Shown;
  progress_->hide();
  text_->show();
  text_->clear();
  fill_.advance();
  appendBatch();
}

size_t FileChangesPreview::fileCount() const {
  if (!answer_.is_object()) return 0;
  const auto files = answer_.find("files");
  return files != answer_.end() && files->is_array() ? files->size() : 0;
}

void FileChangesPreview::appendBatch() {
  // Whole files until the batch has its lines: splitting the patches is part of the work that
  // is spread over the turns.
  std::vector<DiffLine> lines;
  const size_t count = fileCount();
  // A file's path starts on a line of its own, after a last line of the batch before that had no
  // break as well.
  if (nextFile_ > 0 && nextFile_ < count && !text_->lineText(text_->lineCount() - 1).isEmpty()) {
    lines.push_back({QStringLiteral("\n"), DiffLineKind::Plain});
  }
  if (count > 0) {
    const Json& files = answer_.at("files");
    QElapsedTimer batch;
    batch.start();
    for (; nextFile_ < count && lines.size() < kLinesPerBatch && batch.nsecsElapsed() < kBatchNanoseconds; ++nextFile_) {
      appendDiffPreviewLines(files[nextFile_], lines);
    }
  }
  text_->append(lines, 0, lines.size());
  if (nextFile_ >= count) {
    emit completed();
    return;
  }
  QTimer::singleShot(0, this, [this, generation = fill_.value()] {
    if (generation == fill_.value()) appendBatch();
  });
}

}  // namespace halvex
