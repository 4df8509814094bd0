#pragma once

// NameDialog: the small dialog in which a task group gets its name (new or renamed) and a
// conversation a new title. The name is kept trimmed; an empty or taken name cannot be saved.
// A new group may also be linked to a folder on this computer from here.

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace halvex {

class NameDialog : public QDialog {
  Q_OBJECT

 public:
  struct Result {
    std::optional<QString> folder;
    QString name;
  };
  struct Options {
    QString title;
    QString hint;
    QString initialName;
    int maxLength = 48;
    std::vector<QString> takenNames;
    // Unset: no folder link is offered.
    std::function<QCoro::Task<std::optional<QString>>()> pickFolder;
  };

  NameDialog(Options options, QWidget* parent);

  // Shows the dialog modal over PARENT; none when it was closed without saving.
  static QCoro::Task<std::optional<Result>> ask(Options options, QWidget* parent);

  const QString& name() const { return name_; }
  const std::optional<QString>& folder() const { return folder_; }
  bool isDuplicate() const;
  const std::optional<Result>& result() const { return result_; }
  void save();

  QLineEdit* field() const { return field_; }
  QLabel* errorLine() const { return error_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* folderButton() const { return folderButton_; }
  QToolButton* closeButton() const { return close_; }

 private:
  QCoro::Task<> chooseFolder();
  void refresh();

  Options options_;
  QString name_;
  std::optional<QString> folder_;
  std::optional<Result> result_;
  QLineEdit* field_;
  QLabel* error_;
  QPushButton* save_;
  QPushButton* folderButton_ = nullptr;
  QToolButton* close_;
};

// The three uses of the dialog.
NameDialog::Options newGroupNameOptions(std::vector<QString> groupNames,
                                        std::function<QCoro::Task<std::optional<QString>>()> pickFolder);
NameDialog::Options renameGroupOptions(const QString& current, std::vector<QString> otherNames);
NameDialog::Options renameConversationOptions(const QString& title);

// The system directory chooser over PARENT with CONFIRM_LABEL on its confirm button; none when
// cancelled.
QCoro::Task<std::optional<QString>> chooseDirectory(QWidget* parent, QString confirmLabel);

}  // namespace halvex
