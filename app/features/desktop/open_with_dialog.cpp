/*
 * Lets the user pick the installed application that opens a file, then starts it. The dialog lists
 * the applications in the order given, with the first row selected, and chosen() maps the current
 * row to the same index in applications_, so rows and entries must stay in step.
 * openWithChosenApplication opens the dialog without blocking, awaits its result and starts the
 * chosen launch detached.
 */
#include "app/features/desktop/open_with_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QVBoxLayout>

#include "app/core/platform/paths.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex::desktop {

OpenWithDialog::OpenWithDialog(const QString& file, std::vector<OpeningApplication> applications, QWidget* parent)
    : QDialog(parent), applications_(std::move(applications)) {
  setModal(true);
  setWindowTitle(QStringLiteral("打开方式"));
  setMinimumSize(380, 420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel(QStringLiteral("选择打开“%1”的应用").arg(QFileInfo(file).fileName()));
  heading->setWordWrap(true);
  heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
  layout->addWidget(heading);
  list_ = new QListWidget;
  list_->setAccessibleName(QStringLiteral("应用"));
  list_->setIconSize(QSize(24, 24));
  for (const OpeningApplication& application : applications_) {
    // An absolute icon value is loaded as a file, anything else as a theme icon name; a nameless
    // application shows its program's file name.
    QIcon icon = QFileInfo(application.icon).isAbsolute() ? QIcon(application.icon) : QIcon::fromTheme(application.icon);
    auto* row = new QListWidgetItem(icon, application.name.isEmpty() ? QFileInfo(application.launch.program).fileName()
                                                                     : application.name);
    // Rank 0 marks the default application with a tooltip.
    if (application.defaultRank == 0) row->setToolTip(QStringLiteral("默认应用"));
    list_->addItem(row);
  }
  // With no rows nothing is selected and Open stays disabled.
  if (list_->count() > 0) list_->setCurrentRow(0);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  open_ = new QPushButton(QStringLiteral("打开"));
  open_->setDefault(true);
  open_->setEnabled(list_->count() > 0);
  buttons->addWidget(cancel);
  buttons->addWidget(open_);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Open and row activation both accept only when chosen() finds an application.
  connect(open_, &QPushButton::clicked, this, [this] {
    if (chosen()) accept();
  });
  connect(list_, &QListWidget::itemActivated, this, [this] {
    if (chosen()) accept();
  });
}

const OpeningApplication* OpenWithDialog::chosen() const {
  const int row = list_->currentRow();
  // No selection gives row -1 and so nullptr.
  if (row < 0 || row >= int(applications_.size())) return nullptr;
  return &applications_[size_t(row)];
}

QCoro::Task<bool> openWithChosenApplication(QWidget* parent, QString file) {
  std::vector<OpeningApplication> applications = applicationsFor(file);
  if (applications.empty()) throw std::runtime_error("no application is installed");
  // The QPointer turns null if the dialog is deleted during the await; WA_DeleteOnClose has
  // closing schedule that deletion.
  QPointer<OpenWithDialog> dialog = new OpenWithDialog(file, std::move(applications), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  const int result = co_await std::move(finished);
  if (result != QDialog::Accepted || !dialog || !dialog->chosen()) co_return false;
  // The launch is copied out, so starting it no longer depends on the dialog.
  const InstalledApplications::Launch launch = dialog->chosen()->launch;
  // Detached, in the file's folder, the file one argument of the list.
  if (!QProcess::startDetached(launch.program, launch.arguments, QFileInfo(file).absolutePath())) {
    throw std::runtime_error("the chosen application could not be started");
  }
  co_return true;
}

}  // namespace halvex::desktop
