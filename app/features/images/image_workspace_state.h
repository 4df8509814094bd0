#pragma once

// ImageWorkspaceState: what the image section holds while the window lives: the service's image
// models and generation parameters, the user's choices among them, the account's earlier
// generations (newest first) and the one generation in flight. The composer's send in the image
// section calls generate(); the page shows the state and listens to `changed`.

#include <QObject>
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/core/async/shared_task.h"
#include "app/core/async/still_current.h"
#include "app/core/media/draft_file.h"

namespace halvex {

class ApiClient;

class ImageWorkspaceState : public QObject {
  Q_OBJECT

 public:
  explicit ImageWorkspaceState(ApiClient& api, QObject* parent = nullptr);

  // The account's destination is known; the page's section is shown. The page keeps them
  // current; a change that asks for it starts a load (the page's update rule).
  void setSignedIn(bool signedIn);
  void setActive(bool active);
  bool signedIn() const { return signedIn_; }
  bool active() const { return active_; }

  // Starts a load unless one runs, and answers the running one.
  QCoro::Task<> load();
  // Generates images of PROMPT; REFERENCE_ID (a generated image being edited) wins over
  // REFERENCE (a picture sent whole). False when one runs already, nothing could be sent, or
  // the service refused (its message is then on the message line).
  QCoro::Task<bool> generate(QString prompt, std::optional<DraftFile> reference, std::optional<QString> referenceId);

  // The shown value of a parameter's option.
  static QString displayValue(const QString& field, const QString& value);
  // The request body of a generation: the prompt, the model, every chosen value (count as a
  // number), then the reference.
  static Json generationBody(const QString& prompt, const QString& modelId, const Json& values,
                             const std::optional<DraftFile>& reference, const std::optional<QString>& referenceId);
  // The generation's `ratio` as width over height; none when it is not two positive numbers.
  static std::optional<double> aspectRatio(const Json& generation);

  const std::vector<Json>& models() const { return models_; }
  const std::vector<Json>& history() const { return history_; }
  const std::vector<Json>& parameters() const { return parameters_; }
  const std::optional<QString>& modelId() const { return modelId_; }
  const std::optional<QString>& pendingPrompt() const { return pendingPrompt_; }
  const QString& message() const { return message_; }
  // The chosen option of FIELD ("" when none).
  QString value(const QString& field) const;
  bool loading() const { return loading_; }
  bool generating() const { return generating_; }
  bool loaded() const { return loaded_; }

  void selectModel(const QString& id);
  void selectValue(const QString& field, const QString& value);

 signals:
  void changed();
  // A generation came: the history's top is the place to look.
  void generated();

 private:
  QCoro::Task<> loadData();
  void startLoadInBackground();
  void applyParameters(std::vector<Json> parameters);
  StillCurrent stillHere() const { return StillCurrent(this); }

  ApiClient& api_;
  bool signedIn_ = false;
  bool active_ = false;
  std::vector<Json> models_;
  std::vector<Json> history_;
  std::optional<QString> modelId_;
  std::optional<QString> pendingPrompt_;
  std::optional<QString> lastBody_;
  std::optional<QString> requestKey_;
  QString message_;
  std::vector<Json> parameters_;
  Json values_ = Json::object();  // field → option text, in the parameters' order
  std::set<QString> chosenFields_;
  bool loading_ = false;
  bool generating_ = false;
  bool loaded_ = false;
  SharedTask<void> loadTask_;
};

}  // namespace halvex
