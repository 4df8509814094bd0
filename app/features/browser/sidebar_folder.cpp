/*
 * Browses one directory at a time below a fixed root, listing it on a worker thread. visit records
 * the directory, shows a busy bar and starts readFolder through QtConcurrent; when the listing
 * finishes, its result is shown only if no later visit has started, as tracked by a generation
 * counter. Clicking a row looks its name up in the listed entries and either visits that subfolder
 * or passes the file's absolute path to the open callback. The up button is disabled at the root,
 * and refresh lists the current directory again.
 */
#include "app/features/browser/sidebar_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <stdexcept>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/styled_button.h"
#include "app/features/browser/browser_widgets.h"

namespace halvex::browser {

// Runs on a worker thread and reports failure by throwing; hidden and system entries are included,
// "." and ".." are not.
std::vector<QFileInfo> readFolder(const QString& directory) {
  const QDir folder(directory);
  if (!QFileInfo(directory).isDir() || !folder.isReadable()) throw std::runtime_error("the folder cannot be listed");
  std::vector<QFileInfo> entries;
  QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    entries.push_back(it.fileInfo());
  }
  // Listing can fail part way (the folder went): an unreadable folder reads as a failure.
  if (!QFileInfo::exists(directory)) throw std::runtime_error("the folder went while it was listed");
  // Folders come before files, then paths compare case-insensitively; since all entries share one
  // directory this orders by name, so "b.txt", "Src" and "a.md" become "Src", "a.md", "b.txt".
  std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
    const bool aFolder = a.isDir();
    const bool bFolder = b.isDir();
    if (aFolder != bFolder) return aFolder;
    return a.filePath().toLower() < b.filePath().toLower();
  });
  return entries;
}

SidebarFolder::SidebarFolder(QString root, std::function<void(const QString&)> onOpen, QWidget* parent)
    : QWidget(parent), root_(std::move(root)), onOpen_(std::move(onOpen)) {
  setObjectName(QStringLiteral("sidebarFolder"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 4, 8, 4);
  up_ = toolbarButton(QStringLiteral("上一级文件夹"), QStringLiteral("arrow-up"), bar);
  path_ = new QLabel(bar);
  path_->setTextFormat(Qt::PlainText);
  path_->setMinimumWidth(0);
  path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  refresh_ = toolbarButton(QStringLiteral("刷新文件夹"), QStringLiteral("refresh-cw"), bar);
  row->addWidget(up_);
  row->addWidget(path_, 1);
  row->addWidget(refresh_);
  column->addWidget(bar);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  list_ = new QWidget(scroll);
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(4, 0, 4, 8);
  rows_->setSpacing(0);
  scroll->setWidget(list_);
  column->addWidget(scroll, 1);
  // The parent of the current directory; the button is enabled only away from the root, compared
  // as plain strings.
  connect(up_, &QAbstractButton::clicked, this, [this] { visit(QFileInfo(directory_).absolutePath()); });
  connect(refresh_, &QAbstractButton::clicked, this, [this] { visit(directory_); });
  visit(root_);
}

void SidebarFolder::visit(const QString& directory) {
  directory_ = directory;
  up_->setEnabled(directory_ != root_);
  showPath();
  // Each visit gets a new generation; a listing finishing after a later visit sees a different
  // number and is dropped.
  const int generation = ++generation_;
  // Reading: a centred progress indicator stands for the list.
  present({}, false, true);
  QPointer<SidebarFolder> self(this);
  // The watcher is owned by this widget and deletes itself later once finished, whether or not its
  // result is used.
  auto* watcher = new QFutureWatcher<std::pair<std::vector<QFileInfo>, bool>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher, generation] {
    watcher->deleteLater();
    if (!self || generation != self->generation_) return;
    const auto [entries, failed] = watcher->result();
    self->present(entries, failed, false);
    emit self->listed();
  });
  // The directory is captured by value, and any exception becomes an empty, failed result, so the
  // future itself never carries an exception.
  watcher->setFuture(QtConcurrent::run([directory]() -> std::pair<std::vector<QFileInfo>, bool> {
    try {
      return {readFolder(directory), false};
    } catch (const std::exception&) {
      return {{}, true};
    }
  }));
}

void SidebarFolder::present(const std::vector<QFileInfo>& entries, bool failed, bool reading) {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  entries_ = entries;
  // A failure wins; "empty" is reported only for a finished listing, and while reading there is no
  // message.
  message_ = failed ? QStringLiteral("无法读取此文件夹") : entries.empty() && !reading ? QStringLiteral("文件夹为空") : QString();
  if (reading) {
    auto* progress = new QProgressBar(list_);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 4);
    rows_->addStretch(1);
    rows_->addWidget(progress, 0, Qt::AlignHCenter);
    rows_->addStretch(1);
    return;
  }
  if (!message_.isEmpty()) {
    rows_->addWidget(centredMessage(message_, list_), 1);
    return;
  }
  for (const QFileInfo& entry : entries_) {
    auto* row = new StyledButton(list_);
    row->setText(entry.fileName());
    row->setIconName(entry.isDir() ? QStringLiteral("folder") : QStringLiteral("file"), 16);
    row->setContentAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->setToolTip(entry.filePath());
    row->setStyleProvider([](const QWidget* context) {
      const ColorScheme& scheme = AppTheme::of(context).colorScheme;
      ButtonStyle style;
      style.cornerRadius = 6;
      style.padding = QMarginsF(8, 6, 8, 6);
      style.foreground = constantColor(scheme.onSurface());
      style.overlay = HalvexStyle::hoverOverlay(scheme);
      return style;
    });
    const QString name = entry.fileName();
    // The row carries its name, not an index, and activate finds the entry again by that name.
    connect(row, &QAbstractButton::clicked, this, [this, name] { activate(name); });
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
}

void SidebarFolder::showPath() {
  // At least 40 pixels, so some of the path shows before the label has its laid-out width.
  path_->setText(path_->fontMetrics().elidedText(directory_, Qt::ElideRight, std::max(40, path_->width())));
  path_->setToolTip(directory_);
}

void SidebarFolder::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The label has its width only once laid out.
  QTimer::singleShot(0, this, [self = QPointer<SidebarFolder>(this)] {
    if (self) self->showPath();
  });
}

QStringList SidebarFolder::shownNames() const {
  QStringList names;
  for (const QFileInfo& entry : entries_) names << entry.fileName();
  return names;
}

QString SidebarFolder::message() const { return message_; }

// An unknown name does nothing; an entry that is neither folder nor file is ignored, and a file is
// ignored when there is no callback.
void SidebarFolder::activate(const QString& name) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const QFileInfo& entry) { return entry.fileName() == name; });
  if (found == entries_.end()) return;
  const QFileInfo entry = *found;
  if (entry.isDir()) {
    visit(entry.filePath());
  } else if (entry.isFile() && onOpen_) {
    onOpen_(entry.absoluteFilePath());
  }
}

}  // namespace halvex::browser
