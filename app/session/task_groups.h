#pragma once

// TaskGroups: the named groups the user sorts conversations into, each maybe linked to a folder
// on this computer, and the project folder of every conversation. Groups live only in this
// computer's preferences, per signed-in destination; the service learns only each
// conversation's project name (the group label), kept in step by syncMaterialGroups.
//
// Views read the groups through the queries and change them through the operations; every
// operation captures the destination first and stops writing once the window is gone or another
// account signed in. `changed` follows every change the views draw.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {

class WorkspaceState;

// The questions the group operations ask; each answers when the user has decided. Unset, the
// operation that needs one ends as cancelled.
struct TaskGroupPrompts {
  struct Name {
    QString name;
    std::optional<QString> folder;  // only when the dialog offered a folder and one was linked
  };
  // The name dialog: TITLE, the field HINT, at most MAX_LENGTH characters, INITIAL, TAKEN names
  // refused, and the folder button ("关联文件夹") when OFFER_FOLDER.
  std::function<QCoro::Task<std::optional<Name>>(QString title, QString hint, int maxLength, QString initial,
                                                 std::vector<QString> taken, bool offerFolder)>
      askName;
  // A confirmation with the buttons "取消" (false) and "删除" (true).
  std::function<QCoro::Task<bool>(QString title, QString text)> confirmDeletion;
};

class TaskGroups : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxLabelLength = 48;
  struct Group {
    QString id;
    QString label;
  };
  // The group the recent-task list opens (and clears its search for) whenever the pair changes.
  struct Reveal {
    QString label;
    int counter = 0;
  };

  explicit TaskGroups(WorkspaceState& state, QObject* parent = nullptr);

  TaskGroupPrompts prompts;
  // Folder links are offered only where the system folder picker exists.
  bool offerFolders = true;

  // ---- queries ----
  QString groupsKey() const;
  // The groups in order: the labels object of the destination, else the older name list.
  std::vector<Group> groups() const;
  std::vector<QString> groupNames() const;
  std::optional<QString> groupId(const QString& label) const;
  std::optional<QString> labelOf(const QString& groupId) const;
  std::optional<QString> groupFolder(const std::optional<QString>& label) const;
  // The group chosen for the new conversation, when it still exists.
  std::optional<QString> draftGroup() const;
  // The stored group id of CONVERSATION_ID ("" the new conversation), none without one.
  std::optional<QString> storedGroupId(const QString& conversationId) const;
  std::optional<QString> taskGroupName(const QString& conversationId) const;
  std::optional<QString> projectRootFor(const QString& conversationId) const;
  // The label of the group linked to FOLDER (compared under the platform's path rule), else a
  // fresh label from the folder's last segment ("Proj (2)" when "Proj" is taken).
  QString groupForFolder(const QString& folder) const;
  const Reveal& reveal() const { return reveal_; }

  // ---- operations ----
  QCoro::Task<QString> ensureGroup(QString label, std::optional<QString> folder, QString destination);
  QCoro::Task<> selectGroup(std::optional<QString> label, bool create = false,
                            std::optional<QString> folder = std::nullopt,
                            std::optional<QString> taskId = std::nullopt);
  QCoro::Task<> createGroup(std::optional<QString> taskId = std::nullopt);
  QCoro::Task<> manageGroup(QString label, bool remove);
  // A run gave CONVERSATION_ID the project folder FOLDER: it joins the folder's group unless it
  // already has one.
  QCoro::Task<> groupProjectTask(QString conversationId, QString folder);
  // The new conversation was created as CONVERSATION_ID on DESTINATION with GROUP_ID chosen for
  // it: the conversation joins that group, and the service hears of its project.
  QCoro::Task<> joinCreatedConversation(QString conversationId, QString groupId, QString destination);
  // Tells the service which project each conversation belongs to; single-flight.
  QCoro::Task<> syncMaterialGroups();
  bool isSyncing() const { return syncing_; }
  QCoro::Task<> saveLocalAccess(QString conversationId, bool enabled);
  // Sign-out: what this window remembers of groups.
  void forget();

 signals:
  void changed();

 private:
  bool stillOn(const QString& destination) const;
  std::optional<QString> storedText(const QString& name) const;
  QString chatGroupKey(const QString& destination, const QString& conversationId) const;
  QCoro::Task<> storeLabels(const std::vector<Group>& groups, const QString& destination);
  void revealGroup(const QString& label);
  void nameDialogMissing();

  QPointer<WorkspaceState> state_;
  Reveal reveal_;
  bool syncing_ = false;
};

}  // namespace halvex
