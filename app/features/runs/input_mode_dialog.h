#pragma once

// The dialog "电脑操作方式": how the assistant drives this computer's desktop in one conversation,
// standard operation or the system mouse and keyboard taken over.

#include <QDialog>
#include <optional>

#include <qcoro/qcorotask.h>

namespace halvex::runs {

class InputModeDialog : public QDialog {
  Q_OBJECT

 public:
  // Result codes of the two choices (a dismissal rejects).
  static constexpr int kStandard = 2;
  static constexpr int kSystemInput = 3;

  InputModeDialog(bool systemInput, QWidget* parent);

  // True for the system takeover, false for standard operation, none when dismissed.
  static QCoro::Task<std::optional<bool>> ask(bool systemInput, QWidget* parent);
};

}  // namespace halvex::runs
