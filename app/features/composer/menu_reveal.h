#pragma once

// The opening fade of a menu panel's entries: each time the panel is shown its entries come in
// from 82 % to full opacity over 80 ms (ease-out) while the panel itself stands at once; still
// when the desktop asks for no animations. Installed on the panel, it lives as long as it.

#include <QObject>
#include <QVariantAnimation>

class QMenu;

namespace halvex {

class MenuReveal : public QObject {
  Q_OBJECT

 public:
  static constexpr double kStartOpacity = 0.82;

  static void install(QMenu* panel);
  // The opacity PANEL's entries are drawn with now (1 without a reveal).
  static double opacityOf(const QMenu* panel);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit MenuReveal(QMenu* panel);
  void paintFaded(QMenu* panel);

  QVariantAnimation fade_;
  double opacity_ = 1.0;
};

}  // namespace halvex
