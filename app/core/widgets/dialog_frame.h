#pragma once

// The frame the app's small dialogs share: the surface background, the column with its margins,
// the heading row (an optional leading icon, the title and the close button "x", which rejects
// the dialog) and the outlined and filled buttons of the end row.

#include <QColor>
#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace halvex {

struct DialogFrame {
  QVBoxLayout* column = nullptr;
  QHBoxLayout* heading = nullptr;
  QLabel* title = nullptr;
  QToolButton* close = nullptr;
};

// Fills DIALOG (still empty) with its frame; LEAD, when given, stands before the title.
DialogFrame makeDialogFrame(QDialog* dialog, const QString& title, int titlePixels = 16, QWidget* lead = nullptr);

// An end row: a stretch, then the buttons added to it.
QHBoxLayout* dialogButtonRow();

QPushButton* outlinedDialogButton(const QString& text, QWidget* parent);

// A filled button; disabled, it takes DISABLED_FILL and DISABLED_INK.
QPushButton* filledDialogButton(const QString& text, QColor fill, QColor ink, QColor disabledFill, QColor disabledInk,
                                QWidget* parent);
// The filled button in the scheme's primary colours.
QPushButton* primaryDialogButton(const QString& text, QWidget* parent);

}  // namespace halvex
