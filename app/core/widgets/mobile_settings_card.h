#pragma once

// MobileSettingsCard: the grouped card of rows on touch settings pages, rows stacked with hairline
// dividers between them. Its backdrop colour also serves desktop pages (settings, feedback,
// account security, profile) and the workspace's side drawer in narrow windows.

#include <QList>
#include <QWidget>

#include "app/core/theme/color_scheme.h"

namespace halvex {

class MobileSettingsCard : public QWidget {
  Q_OBJECT

 public:
  MobileSettingsCard(QList<QWidget*> rows, double dividerIndent, QWidget* parent = nullptr);

  const QList<QWidget*>& rows() const { return rows_; }
  // The dividers as lines (from the indent to 18 before the right edge), in the card's coordinates.
  QList<QLineF> dividerLines() const;

  // 0xFFF7F7F7 in the light brightness; surface-container-low (else surface) in the dark one.
  static QColor backdrop(const ColorScheme& scheme);

  static constexpr double kCornerRadius = 16;
  static constexpr int kSpaceBelow = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<QWidget*> rows_;
  double dividerIndent_;
};

}  // namespace halvex
