#pragma once

// The diff text of a reply's file changes: loaded once from the service (or given already
// loaded), shown in a selectable monospace view with added lines in the gain colour and removed
// lines in the loss colour.

#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/core/api/json.h"
#include "app/core/async/still_current.h"
#include "app/features/chat/view/file_changes_model.h"

class QLabel;

namespace halvex {

class ApiClient;
class DiffTextView;


// The gain and loss colours of the theme that CONTEXT shows.
QColor changeGainColor(const QWidget* context);
QColor changeLossColor(const QWidget* context);

class FileChangesPreview : public QWidget {
  Q_OBJECT

 public:
  FileChangesPreview(ApiClient* api, QString queryAddress, std::optional<Json> loaded = std::nullopt,
                     QWidget* parent = nullptr);

  enum class Phase { Waiting, Failed, Shown };
  Phase phase() const { return phase_; }
  // The text shown so far; long diffs are filled in over several turns of the event loop.
  QString shownText() const;
  bool isComplete() const { return phase_ == Phase::Shown && nextFile_ >= fileCount(); }
  DiffTextView* textBox() const { return text_; }

 signals:
  void completed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();
  void showResult(Json result);
  size_t fileCount() const;
  void appendBatch();

  QPointer<ApiClient> api_;
  QString queryAddress_;
  std::optional<Json> loaded_;
  bool started_ = false;
  Phase phase_ = Phase::Waiting;
  // The shown answer, turned into lines a batch of files at a time.
  Json answer_;
  size_t nextFile_ = 0;
  Generation fill_;
  QWidget* progress_ = nullptr;
  QLabel* failure_ = nullptr;
  DiffTextView* text_ = nullptr;
};

}  // namespace halvex
