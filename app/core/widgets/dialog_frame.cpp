/*
 * Builds the chrome the app's small dialogs share. makeDialogFrame takes a dialog with no layout
 * yet and sets its title, modality and background from the parent's theme. It then installs a
 * vertical column whose first row is the heading, and callers add their body and an end row from
 * dialogButtonRow below it. The button helpers style plain QPushButtons with stylesheet strings
 * built from scheme colours, and each starts with auto-default off, so a caller turns it on only
 * where Enter should press that button.
 */
#include "app/core/widgets/dialog_frame.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/theme/app_theme.h"
#include "app/core/theme/halvex_style.h"
#include "app/core/widgets/app_icon.h"

namespace halvex {

DialogFrame makeDialogFrame(QDialog* dialog, const QString& title, int titlePixels, QWidget* lead) {
  // Colours here, and the close button's extent below, come from the parent widget's theme and
  // style rather than from the dialog itself.
  const ColorScheme& scheme = AppTheme::of(dialog->parentWidget()).colorScheme;
  dialog->setWindowTitle(title);
  // Only marks the dialog modal; showing it is left to the caller.
  dialog->setModal(true);
  // The rule uses the QDialog selector, so child widgets keep their own backgrounds instead of
  // inheriting this one.
  dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(scheme.surface().name()));
  DialogFrame frame;
  // Constructing the layout with the dialog installs it as the dialog's layout, which is why the
  // dialog must not have one yet.
  frame.column = new QVBoxLayout(dialog);
  frame.column->setContentsMargins(22, 16, 18, 18);
  frame.column->setSpacing(12);
  // The heading has no parent until it is added to the column at the end, which then owns it.
  frame.heading = new QHBoxLayout;
  frame.heading->setSpacing(10);
  if (lead) frame.heading->addWidget(lead);
  frame.title = new QLabel(title, dialog);
  frame.title->setWordWrap(true);
  // PlainText shows a title containing tag-like characters literally instead of parsing it as rich
  // text.
  frame.title->setTextFormat(Qt::PlainText);
  frame.title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600; color: %2;")
                                 .arg(titlePixels)
                                 .arg(scheme.onSurface().name()));
  // Stretch 1 gives the title all the spare width to wrap in, which keeps the close button at the
  // right edge.
  frame.heading->addWidget(frame.title, 1);
  frame.close = new QToolButton(dialog);
  frame.close->setAutoRaise(true);
  frame.close->setToolTip(QStringLiteral("关闭"));
  frame.close->setAccessibleName(QStringLiteral("关闭"));
  const int extent = static_cast<int>(HalvexStyle::controlExtent(dialog->parentWidget()));
  frame.close->setFixedSize(extent, extent);
  frame.close->setIcon(
      QIcon(QPixmap::fromImage(AppIcon::render(QStringLiteral("x"), scheme.onSurfaceVariant().rgb(), 18))));
  frame.heading->addWidget(frame.close);
  frame.column->addLayout(frame.heading);
  // The close button rejects, so the dialog's finished signal reports Rejected, as it does for
  // Escape.
  QObject::connect(frame.close, &QToolButton::clicked, dialog, &QDialog::reject);
  return frame;
}

QHBoxLayout* dialogButtonRow() {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // The stretch goes first, so every button added later is pushed to the right end.
  row->addStretch(1);
  return row;
}

QPushButton* outlinedDialogButton(const QString& text, QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  button->setMinimumHeight(32);
  button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 0 16px; "
                                       "background: transparent; color: %2; }")
                            .arg(scheme.outline().name(), scheme.onSurface().name()));
  return button;
}

QPushButton* filledDialogButton(const QString& text, QColor fill, QColor ink, QColor disabledFill, QColor disabledInk,
                                QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  button->setMinimumHeight(32);
  // HexArgb keeps each colour's alpha in the stylesheet. The default name form drops it, which
  // would make translucent disabled colours opaque.
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; padding: 0 16px; "
                                       "background: %1; color: %2; } QPushButton:disabled { background: %3; color: %4; }")
                            .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb), disabledFill.name(QColor::HexArgb),
                                 disabledInk.name(QColor::HexArgb)));
  return button;
}

QPushButton* primaryDialogButton(const QString& text, QWidget* parent) {
  const ColorScheme& scheme = AppTheme::of(parent).colorScheme;
  // The disabled look is onSurface at alpha 0.12 for the fill and 0.38 for the text.
  return filledDialogButton(text, scheme.primary(), scheme.onPrimary(), withAlpha(scheme.onSurface(), 0.12),
                            withAlpha(scheme.onSurface(), 0.38), parent);
}

}  // namespace halvex
