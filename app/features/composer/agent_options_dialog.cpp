/*
 * Edits an optional spending budget in a small dialog and turns the typed text into the options
 * object. The field shows the current budget, save() checks the text with optionsFor() and accepts
 * only valid input, and ask() opens the dialog window-modally and waits for it to finish before
 * returning its answer.
 */
#include "app/features/composer/agent_options_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex {

namespace {

// A missing or non-numeric budget leaves the field empty, so the placeholder shows.
QString budgetText(const std::optional<Json>& budget) {
  if (!budget || !budget->is_number()) return {};
  if (budget->is_number_integer()) return QString::number(budget->get<long long>());
  // The shortest text that reads back as the same number: 0.3, not 0.29999999999999999, which
  // has more decimals than a budget may and could not be saved unchanged.
  return QString::number(budget->get<double>(), 'f', QLocale::FloatingPointShortest);
}

}  // namespace

std::optional<Json> AgentOptionsDialog::optionsFor(const QString& typed) {
  const QString text = typed.trimmed();
  // An empty field stands for no limit and yields an object without a budget.
  if (text.isEmpty()) return Json::object();
  // Up to 12 whole digits and at most 4 decimals, with no sign, so negative or exponent forms fail
  // here.
  static const QRegularExpression form(QStringLiteral("^\\d{1,12}(\\.\\d{1,4})?$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  // Whole numbers stay integers on the wire.
  const Json budget = text.contains(QLatin1Char('.')) ? Json(text.toDouble()) : Json(text.toLongLong());
  // Text such as "0" or "0.0000" matches the pattern but is turned down here.
  if (budget.get<double>() <= 0) return std::nullopt;
  return Json{{"budget", budget}};
}

AgentOptionsDialog::AgentOptionsDialog(std::optional<Json> budget, QWidget* parent) : QDialog(parent) {
  setFixedWidth(460);
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  const DialogFrame frame = makeDialogFrame(this, QStringLiteral("桌面任务设置"));
  QVBoxLayout* layout = frame.column;

  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("本次算力上限"), this);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurface().name()));
  row->addWidget(label, 1);
  field_ = new QLineEdit(budgetText(budget), this);
  field_->setFixedWidth(148);
  field_->setPlaceholderText(QStringLiteral("不限"));
  field_->setAccessibleName(QStringLiteral("本次算力上限"));
  row->addWidget(field_);
  auto* suffix = new QLabel(QStringLiteral("算力"), this);
  suffix->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant().name()));
  row->addWidget(suffix);
  layout->addLayout(row);
  error_ = new QLabel(this);
  error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(scheme.error().name()));
  error_->hide();
  layout->addWidget(error_);

  QHBoxLayout* buttons = dialogButtonRow();
  auto* cancel = outlinedDialogButton(QStringLiteral("取消"), this);
  buttons->addWidget(cancel);
  save_ = primaryDialogButton(QStringLiteral("保存"), this);
  save_->setDefault(true);
  buttons->addWidget(save_);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &AgentOptionsDialog::save);
  connect(field_, &QLineEdit::returnPressed, this, &AgentOptionsDialog::save);
  field_->setFocus(Qt::OtherFocusReason);
}

void AgentOptionsDialog::save() {
  const auto options = optionsFor(field_->text());
  // An invalid entry keeps the dialog open and shows the error instead of accepting.
  if (!options) {
    error_->setText(QStringLiteral("请输入大于 0 的算力上限，最多保留四位小数"));
    error_->show();
    return;
  }
  answer_ = options;
  accept();
}

QCoro::Task<std::optional<Json>> AgentOptionsDialog::ask(std::optional<Json> budget, QWidget* parent) {
  QPointer<AgentOptionsDialog> dialog = new AgentOptionsDialog(std::move(budget), parent);
  // The dialog deletes itself after closing, so its answer is copied into shared storage that
  // outlives it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto answer = std::make_shared<std::optional<Json>>();
  QDialog* shown = dialog.data();
  QObject::connect(shown, &QDialog::finished, shown, [shown, answer] {
    *answer = static_cast<AgentOptionsDialog*>(shown)->answer();
  });
  // open() returns at once; the coroutine waits on finished instead of blocking as exec() would.
  dialog->open();
  co_await firstValue(shown, &QDialog::finished);
  co_return *answer;
}

}  // namespace halvex
