/*
 * Shows a modal two-choice dialog for how the run drives the desktop and turns its outcome into an
 * optional flag. The constructor builds one flat checkable button per choice, and each button ends
 * the dialog with its own result code. ask opens the dialog without blocking and awaits its
 * finished signal. It maps kStandard to false, kSystemInput to true, and any other code, such as
 * the rejection a dismissal gives, to no value.
 */
#include "app/features/runs/input_mode_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/widgets/app_icon.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex::runs {

namespace {

// Builds a flat checkable button whose own layout holds the icon and the label. The label lets
// mouse events through, so a click on the text still reaches the button. Only the current choice
// gets the trailing check icon.
QPushButton* inputModeChoice(const QString& icon, const QString& label, bool current, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(label);
  button->setAccessibleName(label);
  button->setFlat(true);
  button->setCheckable(true);
  button->setChecked(current);
  button->setMinimumHeight(44);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(12);
  row->addWidget(new AppIcon(icon, 18, button));
  auto* text = new QLabel(label, button);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text, 1);
  if (current) row->addWidget(new AppIcon(QStringLiteral("check"), 16, button));
  return button;
}

}  // namespace

InputModeDialog::InputModeDialog(bool systemInput, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("inputModeDialog"));
  setModal(true);
  setMinimumWidth(320);
  const DialogFrame frame = makeDialogFrame(this, QStringLiteral("电脑操作方式"));
  QPushButton* standard = inputModeChoice(QStringLiteral("globe"), QStringLiteral("标准操作"), !systemInput, this);
  QPushButton* takeover = inputModeChoice(QStringLiteral("square-dashed-mouse-pointer"), QStringLiteral("系统键鼠接管"), systemInput, this);
  frame.column->addWidget(standard);
  frame.column->addWidget(takeover);
  connect(standard, &QPushButton::clicked, this, [this] { done(kStandard); });
  connect(takeover, &QPushButton::clicked, this, [this] { done(kSystemInput); });
}

QCoro::Task<std::optional<bool>> InputModeDialog::ask(bool systemInput, QWidget* parent) {
  QPointer<InputModeDialog> dialog = new InputModeDialog(systemInput, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  const int result = co_await firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  if (result == kStandard) co_return false;
  if (result == kSystemInput) co_return true;
  co_return std::nullopt;
}

}  // namespace halvex::runs
