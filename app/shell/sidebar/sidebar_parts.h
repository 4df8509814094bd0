#pragma once

// Parts the sidebar and the pages beside it share: the interface font at a size, and the small
// square icon buttons (muted ink, a hover tint), the menu rows' icons.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "app/core/widgets/styled_button.h"

namespace halvex {

QFont interfaceFont(const QWidget* context, double pixels, int weight, const QString& family = {});
ButtonStyle iconButtonStyle(const QWidget* context);
StyledButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent);

// An icon button whose icon can turn, once a second, while work it started runs (the desktop's
// animation switch off: it stands still).
class TurningIconButton : public StyledButton {
  Q_OBJECT

 public:
  TurningIconButton(const QString& icon, const QString& tooltip, QWidget* parent);
  void setTurning(bool turning);
  // Whether the icon turns now.
  bool isTurning() const { return cycle_.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();

  QString icon_;
  bool turning_ = false;
  QVariantAnimation cycle_;
};
// A 16-pixel icon of the icon set in COLOR, for a menu row.
QIcon menuIcon(const QString& name, const QColor& color);

}  // namespace halvex
