#pragma once

// SidebarFolder: the right pane's folder browser. It lists one folder (folders first, then by
// lower-cased path), walks down into subfolders and back up to the folder it started from, and
// hands a chosen regular file to its owner. It reads a folder when first shown, on a visit and on
// "刷新文件夹", never by watching.

#include <QFileInfo>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace halvex {
class StyledButton;
}

namespace halvex::browser {

// The direct entries of DIRECTORY, links followed, sorted; throws std::runtime_error when the
// folder cannot be listed.
std::vector<QFileInfo> readFolder(const QString& directory);

class SidebarFolder : public QWidget {
  Q_OBJECT

 public:
  SidebarFolder(QString root, std::function<void(const QString& file)> onOpen, QWidget* parent = nullptr);

  const QString& root() const { return root_; }
  const QString& directory() const { return directory_; }
  void visit(const QString& directory);

  StyledButton* upButton() const { return up_; }
  StyledButton* refreshButton() const { return refresh_; }
  // The rows' names as shown, or the centred message.
  QStringList shownNames() const;
  QString message() const;
  // Taps the row named NAME (a folder is visited, a regular file opened).
  void activate(const QString& name);

 signals:
  void listed();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showPath();
  void present(const std::vector<QFileInfo>& entries, bool failed, bool reading);

  QString root_;
  std::function<void(const QString&)> onOpen_;
  QString directory_;
  StyledButton* up_ = nullptr;
  StyledButton* refresh_ = nullptr;
  QLabel* path_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<QFileInfo> entries_;
  QString message_;
  int generation_ = 0;
};

}  // namespace halvex::browser
