#pragma once

// Parts the sidebar and the pages beside it share: the interface font at a size, and the small
// square icon buttons (muted ink, a hover tint), the menu rows' icons.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>

#include "app/core/widgets/styled_button.h"

namespace halvex {

QFont interfaceFont(const QWidget* context, double pixels, int weight, const QString& family = {});
ButtonStyle iconButtonStyle(const QWidget* context);
StyledButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent);
// A 16-pixel icon of the icon set in COLOR, for a menu row.
QIcon menuIcon(const QString& name, const QColor& color);

}  // namespace halvex
