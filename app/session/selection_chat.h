#pragma once

// The side chat: quick questions about a passage of a reply, asked in a separate service
// conversation so the main one stays undisturbed. One SelectionChat per main conversation, kept
// by SideChats from the first "在侧边聊天中提问" until that conversation is removed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async/cancel_token.h"

namespace halvex {

class ApiClient;
class WorkspaceState;

class SelectionChat : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxContent = 8000;
  static constexpr qsizetype kTitleCharacters = 24;

  struct Exchange {
    QString question;
    QString quote;
    QString reply;
  };

  explicit SelectionChat(QObject* parent = nullptr);
  ~SelectionChat() override;

  // The question being typed (the panel's field mirrors it).
  QString input;
  const std::vector<Exchange>& exchanges() const { return exchanges_; }
  const QString& quote() const { return quote_; }
  const std::optional<QString>& sending() const { return sending_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& conversationId() const { return conversationId_; }
  const std::optional<QString>& requestKey() const { return requestKey_; }
  int selectionGeneration() const { return selectionGeneration_; }
  bool isDisposed() const { return cancelToken_.isCancelled(); }

  void setInput(const QString& text);
  // QUOTE becomes the quoted passage; "" removes it.
  void select(const QString& quote);
  // Sends the typed question with the quote under MODEL_ID.
  QCoro::Task<> send(ApiClient* api, QString modelId);
  // Ends the chat: a request in flight is cancelled and its answer dropped.
  void dispose();

  // The message content of QUESTION with QUOTE.
  static QString contentOf(const QString& quote, const QString& question);
  // "侧边聊天 · " and the first 24 user-perceived characters of QUESTION.
  static QString titleFor(const QString& question);

 signals:
  void changed();

 private:
  CancelToken cancelToken_;
  std::vector<Exchange> exchanges_;
  QString quote_;
  std::optional<QString> sending_;
  std::optional<QString> error_;
  std::optional<QString> conversationId_;
  std::optional<QString> requestKey_;
  std::optional<QString> lastContent_;
  std::optional<QString> lastModel_;
  int selectionGeneration_ = 0;
};

// The side chats of one workspace, by main conversation.
class SideChats : public QObject {
  Q_OBJECT

 public:
  explicit SideChats(QObject* parent = nullptr) : QObject(parent) {}
  ~SideChats() override { clearSideChats(); }
  // The side chats of STATE (made as its child on first use).
  static SideChats& of(WorkspaceState& state);

  // The chat of CONVERSATION_ID, made on first use.
  SelectionChat& chatFor(const QString& conversationId);
  SelectionChat* find(const QString& conversationId) const;
  // The conversation is gone: its side chat is disposed of.
  void remove(const QString& conversationId);
  // Disposes of every side chat (sign-out, the window closing).
  void clearSideChats();

 signals:
  void changed();

 private:
  std::map<QString, QPointer<SelectionChat>> chats_;
};

}  // namespace halvex
