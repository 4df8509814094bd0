#pragma once

// CompactSwitch: the standard switch, drawn at 0.65 of its size about its right-centre point, for
// settings and menu rows. The pointer is tested on the unscaled, padded switch area. The value is
// the caller's: a click asks the change handler for the other value; without a handler the switch
// is disabled.

#include <QAbstractButton>
#include <functional>

namespace halvex {

class CompactSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  CompactSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

  bool value() const { return value_; }
  void setValue(bool value);
  void setOnChanged(std::function<void(bool)> onChanged);

  QSize sizeHint() const override;

  static constexpr double kScale = 0.65;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool value_;
  std::function<void(bool)> onChanged_;
};

}  // namespace halvex
