#pragma once

// The card under a reply that changed files on the user's computer: how many files with their
// added and removed lines, each file's row, the diff of one file or of all, and the undo of the
// reply's changes. Undo is asked of the service, which hands it to the computer that made the
// changes; the card follows the undo's state by polling the changes address while it is queued.

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"
#include "app/features/chat/message/chat_message_inputs.h"
#include "app/features/chat/view/file_changes_model.h"

class QLabel;
class QVBoxLayout;

namespace halvex {

class ApiClient;
class FileChangesList;
class StyledButton;

struct FileChangesCardInputs {
  QString changesAddress;
  QString changeState;
  QString changeDetail;
  std::vector<FileChangeEntry> fileChanges;
  bool completed = false;
  // Shows a diff elsewhere instead of the card's own dialog (query address, file or none).
  std::function<void(const QString& query, const std::optional<QString>& path)> previewAction;
  // Carries out a file-link menu action on a file row (the path encoded as a URI component);
  // without it the rows offer no menu.
  std::function<void(const QString& link, FileLinkAction action)> linkAction;
};

struct FileChangesCardState {
  QString status;
  QString detail;
  bool busy = false;
  bool expanded = false;
};

class FileChangesCard : public QFrame {
  Q_OBJECT

 public:
  FileChangesCard(ApiClient* api, FileChangesCardInputs inputs, QWidget* parent = nullptr);
  ~FileChangesCard() override;

  // A rebuild of the row: a new address collapses the list; a new address or change state
  // takes the status from the record and watches again; otherwise the card keeps its own.
  void setInputs(FileChangesCardInputs inputs);

  void view(const std::optional<QString>& path);
  // The diff dialog over OWNER: the change set at QUERY, or LOADED when it is given already.
  static void showDialog(QWidget* owner, ApiClient* api, const QString& title, const QString& query,
                         std::optional<Json> loaded = std::nullopt);
  void undo();
  void watch();

  const FileChangesCardState& state() const { return state_; }
  const FileChangesCardInputs& inputs() const { return inputs_; }
  StyledButton* undoButton() const { return undoButton_; }
  FileChangesList* fileList() const { return list_; }
  // The file rows shown so far; a long list is measured over several turns of the event loop.
  int shownRowCount() const;
  bool isListComplete() const;
  QString toggleText() const;
  bool isPolling() const { return pollTimer_.isActive(); }
  void toggleExpanded();

  // The time between two polls of a queued undo (3 s; tests shorten it).
  static void setPollInterval(std::chrono::milliseconds interval);

 signals:
  // The list of rows grew or shrank (the message list lays out again).
  void layoutChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void refreshStatus();
  void rebuildRows();
  void addRowBatch();
  void openRowMenu(int row, QPoint at);
  QWidget* counts(qint64 added, qint64 deleted, QWidget* parent) const;
  void poll();

  QPointer<ApiClient> api_;
  FileChangesCardInputs inputs_;
  FileChangesCardState state_;
  QTimer pollTimer_;
  Generation statusGeneration_;  // a new record or undo outdates a poll in flight
  Generation rowsGeneration_;
  size_t rowsWanted_ = 0;

  QLabel* title_ = nullptr;
  QWidget* totals_ = nullptr;
  StyledButton* undoButton_ = nullptr;
  FileChangesList* list_ = nullptr;
  QWidget* toggle_ = nullptr;
  QLabel* toggleLabel_ = nullptr;
  QWidget* toggleIcon_ = nullptr;
  QLabel* detail_ = nullptr;
};

}  // namespace halvex
