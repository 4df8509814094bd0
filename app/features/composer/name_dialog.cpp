/*
 * Builds the shared name dialog used to create or rename groups and rename conversations, plus a
 * directory chooser. The constructor builds the field, duplicate warning, optional folder link and
 * buttons. Every edit goes through the textChanged handler, which enforces the length limit,
 * stores the trimmed name and calls refresh() to update the warning and the save button. ask()
 * shows the dialog non-modally and resumes when it finishes, answering its result.
 */
#include "app/features/composer/name_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/async/detached.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"
#include "app/session/draft_editing.h"

namespace halvex {

NameDialog::NameDialog(Options options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
  setMaximumWidth(480);
  setMinimumWidth(380);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  const DialogFrame frame = makeDialogFrame(this, options_.title);
  close_ = frame.close;
  QVBoxLayout* layout = frame.column;

  // The limit counts user-perceived characters, as the user sees them: an emoji is one, not the
  // two or more UTF-16 units that the field's own limit would count.
  const QString initial = perceivedPrefix(options_.initialName, options_.maxLength);
  name_ = initial.trimmed();
  field_ = new QLineEdit(initial, this);
  field_->setPlaceholderText(options_.hint);
  field_->setMinimumHeight(34);
  layout->addWidget(field_);
  // Created once and only shown or hidden by refresh() according to isDuplicate().
  error_ = new QLabel(QStringLiteral("分组名称已存在"), this);
  error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.error().name()));
  layout->addWidget(error_);

  // Only options carrying a folder picker get the folder link row.
  if (options_.pickFolder) {
    auto* link = new QHBoxLayout;
    link->setSpacing(4);
    auto* lead = new QLabel(QStringLiteral("分组可用于整理任务，也可"), this);
    lead->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant().name()));
    link->addWidget(lead);
    folderButton_ = new QPushButton(this);
    folderButton_->setFlat(true);
    folderButton_->setAutoDefault(false);
    folderButton_->setCursor(Qt::PointingHandCursor);
    folderButton_->setIcon(
        QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("folder-closed"), scheme.primary().rgb(), 16))));
    folderButton_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 2px; }")
                                     .arg(scheme.primary().name()));
    link->addWidget(folderButton_, 1);
    layout->addLayout(link);
    connect(folderButton_, &QPushButton::clicked, this,
            [this] { startDetached(chooseFolder(), QStringLiteral("name dialog folder")); });
  }

  QHBoxLayout* buttons = dialogButtonRow();
  auto* cancel = outlinedDialogButton(QStringLiteral("取消"), this);
  buttons->addWidget(cancel);
  save_ = primaryDialogButton(QStringLiteral("保存"), this);
  buttons->addWidget(save_);
  layout->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &NameDialog::save);
  connect(field_, &QLineEdit::returnPressed, this, &NameDialog::save);
  // SHOWN copies the last accepted text, so an over-long edit can be rolled back. Example with
  // limit 48: from 47 characters, a 5-character paste keeps its first 48; from 48, any added
  // character restores the previous 48. The blocker keeps the rollback setText from re-entering
  // this handler.
  connect(field_, &QLineEdit::textChanged, this, [this, shown = initial](const QString& text) mutable {
    if (userPerceivedLength(text) > options_.maxLength) {
      // Past the limit: at the limit further typing is refused, else what fits of it is kept.
      const QString kept =
          userPerceivedLength(shown) < options_.maxLength ? perceivedPrefix(text, options_.maxLength) : shown;
      const QSignalBlocker blocker(field_);
      field_->setText(kept);
      shown = kept;
    } else {
      shown = text;
    }
    name_ = shown.trimmed();
    refresh();
  });
  field_->setFocus(Qt::OtherFocusReason);
  refresh();
}

// Compares the trimmed name exactly against the taken names.
bool NameDialog::isDuplicate() const {
  // Names differing only in letter case are different names.
  return std::find(options_.takenNames.begin(), options_.takenNames.end(), name_) != options_.takenNames.end();
}

void NameDialog::save() {
  // Refuses here as well as by disabling save, because Return in the field calls save()
  // regardless.
  if (name_.isEmpty() || isDuplicate()) return;
  result_ = Result{folder_, name_};
  accept();
}

QCoro::Task<> NameDialog::chooseFolder() {
  QPointer<NameDialog> self(this);
  auto picked = options_.pickFolder();
  const std::optional<QString> folder = co_await std::move(picked);
  // A cancelled pick, or a dialog closed or deleted meanwhile, leaves the current folder
  // unchanged.
  if (!self || !self->isVisible() || !folder) co_return;
  self->folder_ = folder;
  self->refresh();
}

void NameDialog::refresh() {
  error_->setVisible(isDuplicate());
  save_->setEnabled(!name_.isEmpty() && !isDuplicate());
  if (folderButton_) {
    const QString label = folder_.value_or(QStringLiteral("关联电脑上的文件夹"));
    // At most two lines: a long path is cut at its start, where it says least.
    const QFontMetrics metrics(folderButton_->font());
    // The label is held to at most 480 px, with the middle of a long path replaced by an ellipsis.
    folderButton_->setText(metrics.elidedText(label, Qt::ElideMiddle, 2 * 240));
    folderButton_->setToolTip(folder_.value_or(QString()));
  }
}

QCoro::Task<std::optional<NameDialog::Result>> NameDialog::ask(Options options, QWidget* parent) {
  // Opened non-modally and deleted when closed, so the caller awaits it instead of blocking in
  // exec().
  QPointer<NameDialog> dialog = new NameDialog(std::move(options), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  QDialog* shown = dialog.data();
  // The result is taken before the dialog deletes itself.
  auto result = std::make_shared<std::optional<Result>>();
  QObject::connect(shown, &QDialog::finished, shown, [shown, result] {
    *result = static_cast<NameDialog*>(shown)->result();
  });
  co_await firstValue(shown, &QDialog::finished);
  co_return *result;
}

NameDialog::Options newGroupNameOptions(std::vector<QString> groupNames,
                                        std::function<QCoro::Task<std::optional<QString>>()> pickFolder) {
  // Only the new-group form passes a folder picker; both rename forms pass none, so they show no
  // folder link.
  return {QStringLiteral("新建分组"), QStringLiteral("输入分组名称"), QString(), 48, std::move(groupNames),
          std::move(pickFolder)};
}

NameDialog::Options renameGroupOptions(const QString& current, std::vector<QString> otherNames) {
  return {QStringLiteral("重命名分组"), QStringLiteral("输入分组名称"), current, 48, std::move(otherNames), {}};
}

NameDialog::Options renameConversationOptions(const QString& title) {
  return {QStringLiteral("重命名对话"), QStringLiteral("输入对话标题"), title, 120, {}, {}};
}

// Answers the first selected directory. It answers none when the chooser is cancelled, destroyed
// while awaited, or returns no selection.
QCoro::Task<std::optional<QString>> chooseDirectory(QWidget* parent, QString confirmLabel) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setLabelText(QFileDialog::Accept, confirmLabel);
  dialog->setWindowTitle(confirmLabel);
  dialog->open();
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return dialog->selectedFiles().front();
}

}  // namespace halvex
