#pragma once

// Small pieces the browser's views share: its round tool buttons and its centred messages.

#include <QString>

class QWidget;
class QLabel;

namespace halvex {
class StyledButton;
}

namespace halvex::browser {

// A round icon button of SIZE logical pixels (32 for the tool rows, 28 inside a field or on a
// tab); FILLED gives it a background.
StyledButton* toolbarButton(const QString& tooltip, const QString& icon, QWidget* parent, int size = 32,
                            bool filled = false);

// A centred, wrapped message in the muted text colour.
QLabel* centredMessage(const QString& text, QWidget* parent);

}  // namespace halvex::browser
