/*
 * Shows a project file in a browser tab. The widget starts with an indeterminate progress bar. On
 * first show it either reads the file as source on a worker thread and shows it highlighted or
 * plain, or asks for a browser environment and loads the file as a local document page. Every
 * outcome goes through present, which swaps the shown widget and emits contentShown. Failures
 * become a centred message that is also kept in message_. textPreview applies size and UTF-8
 * checks to bytes already in memory before building the same source view.
 */
#include "app/features/browser/project_file_preview.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include "app/core/api/local_failure.h"
#include "app/core/theme/app_theme.h"
#include "app/features/browser/browser_engine.h"
#include "app/features/browser/browser_environment.h"
#include "app/features/browser/browser_widgets.h"
#include "app/features/browser/source_code_view.h"
#include "app/features/projects/strict_utf8.h"

namespace halvex::browser {

namespace {

const QString kPreviewFailure = QStringLiteral("无法加载文件预览");

// The text of a file without a language: selectable, wrapped, from the top left.
QWidget* plainText(const QString& text, QWidget* parent) {
  auto* view = new QPlainTextEdit(parent);
  view->setObjectName(QStringLiteral("plainTextPreview"));
  view->setReadOnly(true);
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setFrameShape(QFrame::NoFrame);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont font(QStringLiteral("Consolas"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(14);
  view->setFont(font);
  view->setPlainText(text);
  return view;
}

struct SourceRead {
  QString text;
  QString failure;  // a format failure's message, else kPreviewFailure when it failed
};

// Runs on the worker thread. A FormatFailure keeps its own message and any other standard
// exception becomes the general preview failure, so neither leaves the worker.
SourceRead readInWorker(const QString& path) {
  try {
    return {readSource(path), QString()};
  } catch (const FormatFailure& failure) {
    return {QString(), failure.message()};
  } catch (const std::exception&) {
    return {QString(), kPreviewFailure};
  }
}

QWidget* sourceView(const QString& text, const QString& name, QWidget* parent) {
  // A name with a known language gets the highlighting view; any other name gets plain text.
  if (const std::optional<QString> language = sourceLanguageForName(name)) return new SourceCodeView(text, language, parent);
  return plainText(text, parent);
}

}  // namespace

QWidget* textPreview(const QByteArray& bytes, const QString& name, QWidget* parent) {
  // Size is checked first, then NUL bytes and malformed UTF-8, so an oversized binary file reports
  // its size.
  if (bytes.size() > kSourcePreviewLimit) return centredMessage(QStringLiteral("文件超过 1 MB，请使用「打开方式」查看"), parent);
  // invalidUtf8Offset is negative when all bytes decode. A NUL byte alone refuses the file even
  // though it is valid UTF-8.
  if (bytes.contains('\0') || projects::invalidUtf8Offset(bytes.constData(), bytes.size()) >= 0) {
    return centredMessage(QStringLiteral("此文件无法作为 UTF-8 文本预览"), parent);
  }
  return sourceView(QString::fromUtf8(bytes), name, parent);
}

ProjectFilePreview::ProjectFilePreview(QString file, ProjectPreviewType type, EnvironmentGetter environment, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), type_(type), environment_(std::move(environment)) {
  setObjectName(QStringLiteral("projectFilePreview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* progress = new QProgressBar(this);
  // A range of 0 to 0 makes the bar indeterminate.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(120, 4);
  auto* waiting = new QWidget(this);
  auto* centre = new QVBoxLayout(waiting);
  centre->addStretch(1);
  centre->addWidget(progress, 0, Qt::AlignHCenter);
  centre->addStretch(1);
  column->addWidget(waiting);
  shown_ = waiting;
}

// The page may still report as it ends; nothing is shown for it then.
ProjectFilePreview::~ProjectFilePreview() { view_ = nullptr; }

void ProjectFilePreview::present(QWidget* content) {
  // Later: a page's own event may be what replaces it.
  if (shown_) {
    shown_->hide();
    shown_->deleteLater();
  }
  shown_ = content;
  layout()->addWidget(content);
  content->show();
  emit contentShown();
}

void ProjectFilePreview::showMessage(const QString& text) {
  message_ = text;
  present(centredMessage(text, this));
}

void ProjectFilePreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // started_ limits loading to the first show, so a preview that is never shown never reads its
  // file.
  if (started_) return;
  started_ = true;
  QPointer<ProjectFilePreview> self(this);
  if (type_ == ProjectPreviewType::Source) {
    auto* watcher = new QFutureWatcher<SourceRead>(this);
    connect(watcher, &QFutureWatcher<SourceRead>::finished, this, [self, watcher] {
      if (!self) return;
      // The result is copied out before deleteLater, which only schedules the watcher's deletion.
      const SourceRead read = watcher->result();
      watcher->deleteLater();
      if (!read.failure.isEmpty()) {
        self->showMessage(read.failure);
        return;
      }
      self->present(sourceView(read.text, QFileInfo(self->file_).fileName(), self));
    });
    // The path is captured by value, so the worker never touches the widget.
    watcher->setFuture(QtConcurrent::run([path = file_] { return readInWorker(path); }));
    return;
  }
  // The environment arrives through a callback and is checked against self first. A null
  // environment gives the general failure message.
  environment_(this, [self](BrowserEnvironment* environment) {
    if (!self) return;
    if (!environment) {
      self->showMessage(kPreviewFailure);
      return;
    }
    WebPageEvents events;
    events.loadFailed = [self] {
      // A load failure replaces the view only while the page view is what is shown. After a
      // message, or once the destructor cleared view_, it does nothing.
      if (self && self->shown_ == self->view_) self->showMessage(kPreviewFailure);
    };
    WebPage* page = environment->browser->createPage(environment->profile.get(), WebPageKind::LocalDocument, self,
                                                     std::move(events));
    if (!page) {
      self->showMessage(kPreviewFailure);
      return;
    }
    // view_ is set before present so that loadFailed can recognise the page view as the one shown.
    self->view_ = page->view();
    self->present(self->view_);
    // Loading starts after the view is shown, from the file's absolute local-file address.
    page->load(QUrl::fromLocalFile(QFileInfo(self->file_).absoluteFilePath()));
  });
}

}  // namespace halvex::browser
