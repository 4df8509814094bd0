#pragma once

// The desktop's choice of the application that opens one file: the installed applications that
// declare its type (the default first), started with the file as one argument, never a shell.

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include "app/features/desktop/xdg_applications.h"

namespace halvex::desktop {

class OpenWithDialog : public QDialog {
  Q_OBJECT

 public:
  OpenWithDialog(const QString& file, std::vector<OpeningApplication> applications, QWidget* parent = nullptr);

  QListWidget* list() const { return list_; }
  QPushButton* openButton() const { return open_; }
  // The chosen row's application, when one is chosen.
  const OpeningApplication* chosen() const;

 private:
  std::vector<OpeningApplication> applications_;
  QListWidget* list_ = nullptr;
  QPushButton* open_ = nullptr;
};

// Shows the choice for FILE and starts what was chosen; false when the user chose nothing.
// Fails when no application is installed or the chosen one could not be started.
QCoro::Task<bool> openWithChosenApplication(QWidget* parent, QString file);

}  // namespace halvex::desktop
