/*
 * Shows a modal question with a title, a plain-text message and a row of buttons, and lets a
 * coroutine await the answer as a button index. Each button ends the dialog with its own result
 * code, and the awaited `finished` value is turned back into that index, or -1.
 */
#include "app/shell/sidebar/conversation_dialogs.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/dialog_result.h"

namespace halvex {

QCoro::Task<int> askChoice(QWidget* context, ChoiceDialog choice) {
  QPointer<QDialog> dialog = new QDialog(context);
  // The dialog deletes itself once closed. Only the result code is read after the `co_await`, so
  // nothing touches the dialog after it is gone.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->setWindowTitle(choice.title);
  dialog->setMinimumWidth(360);
  dialog->setMaximumWidth(560);
  const AppTheme& theme = AppTheme::of(context);
  const ColorScheme& scheme = theme.colorScheme;
  dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }")
                            .arg(scheme.surface().name(), scheme.onSurface().name()));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 22, 24, 20);
  auto* title = new QLabel(choice.title, dialog);
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  layout->addWidget(title);
  layout->addSpacing(10);
  auto* text = new QLabel(choice.text, dialog);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  text->setStyleSheet(QStringLiteral("font-size: 14px;"));
  if (choice.selectableText) text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(text);
  layout->addSpacing(18);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch(1);
  for (int i = 0; i < choice.buttons.size(); ++i) {
    auto* button = new QPushButton(choice.buttons[i], dialog);
    button->setMinimumHeight(32);
    const bool last = i == choice.buttons.size() - 1;
    // Colour precedence: the destructive index gets the error fill, else the last button gets the
    // primary fill, else the button stays transparent. A destructive index of -1 never matches, so
    // then only the last button is filled.
    const QString fill = i == choice.destructive ? scheme.error().name() : last ? scheme.primary().name() : QStringLiteral("transparent");
    const QString ink = i == choice.destructive || last ? QStringLiteral("white") : scheme.onSurface().name();
    button->setStyleSheet(QStringLiteral("QPushButton { border: %1; border-radius: 8px; padding: 0 16px; background: %2; color: %3; }")
                              .arg(fill == QLatin1String("transparent") ? QStringLiteral("1px solid %1").arg(scheme.outlineVariant().name())
                                                                        : QStringLiteral("none"),
                                   fill, ink));
    if (last) button->setDefault(true);
    // The codes start above `Accepted`. Button 0 ends with 2, button 1 with 3, and so on. Closing
    // with Escape or the title bar gives `Rejected` (0), which never collides with a button.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(QDialog::Accepted + 1 + i); });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  dialog->open();
  auto finished = firstValue(static_cast<QDialog*>(dialog.data()), &QDialog::finished);
  const int result = co_await std::move(finished);
  // Example: code 3 gives 3 - 1 - 1 = 1, the second button. `Rejected` (0) and a bare `Accepted`
  // (1) both give -1.
  co_return result > QDialog::Accepted ? result - QDialog::Accepted - 1 : -1;
}

}  // namespace halvex
