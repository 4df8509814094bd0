#include "app/features/runs/run_dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/widgets/dialog_result.h"
#include "app/features/runs/desktop_approval_dialog.h"
#include "app/features/runs/project_run.h"

namespace halvex::runs {

namespace {

QLabel* wrappedText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

DesktopConsentDialog::DesktopConsentDialog(const QString& title, const QString& detail, const QString& acceptLabel,
                                           bool offerFullAccess, const std::optional<QString>& screenshot,
                                           QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setModal(true);
  setMinimumWidth(440);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  heading->setWordWrap(true);
  heading->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 16px;"));
  layout->addWidget(heading);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(360);
  if (screenshot) {
    QPixmap picture;
    picture.loadFromData(QByteArray::fromBase64(screenshot->toLatin1()), "JPEG");
    auto* image = new QLabel(scroll);
    image->setPixmap(picture.scaledToWidth(420, Qt::SmoothTransformation));
    scroll->setWidget(image);
  } else {
    scroll->setWidget(wrappedText(detail, scroll));
  }
  layout->addWidget(scroll);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(cancel);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  if (offerFullAccess) {
    fullAccess_ = new QPushButton(QStringLiteral("授权完全访问"), this);
    buttons->addWidget(fullAccess_);
    connect(fullAccess_, &QPushButton::clicked, this, &DesktopConsentDialog::askFullAccess);
  }
  accept_ = new QPushButton(acceptLabel, this);
  accept_->setDefault(true);
  accept_->setStyleSheet(QStringLiteral("QPushButton { background: #128044; color: white; padding: 5px 14px; "
                                        "border-radius: 6px; }"));
  buttons->addWidget(accept_);
  layout->addLayout(buttons);
  connect(accept_, &QPushButton::clicked, this, [this] {
    answer_ = DesktopPermission::once;
    accept();
  });
}

void DesktopConsentDialog::askFullAccess() {
  // Cancelling the confirmation leaves this question open.
  auto* confirm = new FullAccessDialog(this);
  confirm->setAttribute(Qt::WA_DeleteOnClose);
  connect(confirm, &QDialog::accepted, this, [this] {
    answer_ = DesktopPermission::full;
    accept();
  });
  confirm->open();
}

TaskBudgetDialog::TaskBudgetDialog(const Json& budget, const Json& spent, QWidget* parent)
    : QDialog(parent), budget_(budget) {
  setWindowTitle(QStringLiteral("任务预算不足"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("任务预算不足"), this);
  heading->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 16px;"));
  layout->addWidget(heading);
  layout->addWidget(wrappedText(QStringLiteral("已用 ") + numberText(spent) + QStringLiteral(" 算力，当前上限 ") +
                                    numberText(budget) + QStringLiteral(" 算力"),
                                this));
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("新的算力上限"));
  layout->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* end = new QPushButton(QStringLiteral("结束任务"), this);
  continue_ = new QPushButton(QStringLiteral("继续任务"), this);
  continue_->setEnabled(false);
  buttons->addWidget(end);
  buttons->addWidget(continue_);
  layout->addLayout(buttons);
  connect(field_, &QLineEdit::textChanged, this,
          [this](const QString& typed) { continue_->setEnabled(acceptedBudget(typed, budget_).has_value()); });
  connect(end, &QPushButton::clicked, this, &QDialog::reject);
  connect(continue_, &QPushButton::clicked, this, [this] {
    if (answer()) accept();
  });
}

std::optional<Json> TaskBudgetDialog::acceptedBudget(const QString& entered, const Json& budget) {
  static const QRegularExpression form(QStringLiteral("^\\d{1,12}(\\.\\d{1,4})?$"));
  // Blanks around the number do not count.
  const QString typed = entered.trimmed();
  if (!form.match(typed).hasMatch()) return std::nullopt;
  const double current = budget.is_number() ? budget.get<double>() : 0;
  // Whole numbers stay integers on the wire.
  const Json value = typed.contains(QLatin1Char('.')) ? Json(typed.toDouble()) : Json(typed.toLongLong());
  if (value.get<double>() <= current) return std::nullopt;
  return value;
}

std::optional<Json> TaskBudgetDialog::answer() const { return acceptedBudget(field_->text(), budget_); }

QCoro::Task<std::optional<DesktopPermission>> RunDialogs::confirmDesktop(QString title, QString detail,
                                                                         QString acceptLabel, bool offerFullAccess,
                                                                         std::optional<QString> screenshot) {
  QPointer<DesktopConsentDialog> dialog =
      new DesktopConsentDialog(title, detail, acceptLabel, offerFullAccess, screenshot, window_());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
  co_return dialog->answer();
}

QCoro::Task<std::optional<QString>> RunDialogs::chooseProjectFolder() {
  QPointer<QFileDialog> dialog = new QFileDialog(window_());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("选择要处理的工作目录"));
  dialog->setWindowTitle(QStringLiteral("选择要处理的工作目录"));
  dialog->open();
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return dialog->selectedFiles().front();
}

QCoro::Task<QStringList> RunDialogs::chooseSkillFiles() {
  QPointer<QFileDialog> dialog = new QFileDialog(window_());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("技能说明 (*.md)"));
  dialog->setWindowTitle(QStringLiteral("选择技能说明"));
  dialog->open();
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (!dialog || result != QDialog::Accepted) co_return QStringList();
  co_return dialog->selectedFiles();
}

QCoro::Task<std::optional<Json>> RunDialogs::askTaskBudget(Json budget, Json spent) {
  QPointer<TaskBudgetDialog> dialog = new TaskBudgetDialog(budget, spent, window_());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
  co_return dialog->answer();
}

QCoro::Task<std::optional<DesktopPermission>> RunDialogs::showDesktopApproval(Json approval,
                                                                            std::function<bool()> stillCurrent) {
  auto asked = DesktopApprovalDialog::ask(api_, std::move(approval), std::move(stillCurrent), window_());
  const bool allowed = co_await std::move(asked);
  // The other device grants this one step; full access is never given through an approval.
  if (!allowed) co_return std::nullopt;
  co_return DesktopPermission::once;
}

}  // namespace halvex::runs
