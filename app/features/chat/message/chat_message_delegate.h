#pragma once

// ChatMessageDelegate: what a chat message asks of the list that shows it. The list hands one
// delegate to every message it builds, once, instead of each message carrying callbacks made
// anew for every row on every refresh. A message names itself by its inputs; it asks only for
// the actions its inputs offer.

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/chat/message/chat_message_inputs.h"

namespace halvex {

class ChatMessageDelegate {
 public:
  virtual ~ChatMessageDelegate() = default;

  virtual void saveMaterial(const ChatMessageInputs& message) = 0;
  virtual void cancelUpload(const ChatMessageInputs& message) = 0;
  virtual void downloadFile(const ChatMessageInputs& message, const ChatAttachment& attachment) = 0;
  virtual void openSentFile(const ChatMessageInputs& message, const ChatAttachment& attachment) = 0;
  virtual QCoro::Task<QByteArray> loadAttachment(QString id) = 0;
  // The service's reduced preview of an attachment (its full bytes when those are at hand).
  virtual QCoro::Task<QByteArray> attachmentPreview(QString id) = 0;
  // The bytes of a video attachment of MIME_TYPE, through the account's video cache.
  virtual QCoro::Task<QByteArray> loadVideoAttachment(QString id, QString mimeType) = 0;
  virtual void addTable(const ChatMessageInputs& message, const QString& table) = 0;
  virtual void openToolDiff(const ChatMessageInputs& message, const Json& step) = 0;
  virtual void branch(const ChatMessageInputs& message) = 0;
  virtual void giveFeedback(const ChatMessageInputs& message) = 0;
  virtual QCoro::Task<> openFileLink(const ChatMessageInputs& message, QString target, FileLinkAction action) = 0;
  virtual void urlAction(const ChatMessageInputs& message, const QString& url, UrlLinkAction action) = 0;
  virtual void searchSelection(const QString& text) = 0;
  virtual void quoteSelection(const QString& text) = 0;
  virtual void askAboutSelection(const QString& text) = 0;
  virtual void dropSelection(const QString& text, QPoint globalPosition, bool overflow) = 0;
  // The ToolStep maps of a local tool-step log, in its order; none when it is missing or unreadable.
  virtual QCoro::Task<std::vector<Json>> readToolTraceLog(QString path) = 0;
};

// A delegate that does nothing, for messages shown where nothing can be done with them (previews,
// tests that override only what they watch).
class SimpleChatMessageDelegate : public ChatMessageDelegate {
 public:
  void saveMaterial(const ChatMessageInputs&) override {}
  void cancelUpload(const ChatMessageInputs&) override {}
  void downloadFile(const ChatMessageInputs&, const ChatAttachment&) override {}
  void openSentFile(const ChatMessageInputs&, const ChatAttachment&) override {}
  QCoro::Task<QByteArray> loadAttachment(QString) override { co_return QByteArray(); }
  QCoro::Task<QByteArray> attachmentPreview(QString) override { co_return QByteArray(); }
  QCoro::Task<QByteArray> loadVideoAttachment(QString, QString) override { co_return QByteArray(); }
  void addTable(const ChatMessageInputs&, const QString&) override {}
  void openToolDiff(const ChatMessageInputs&, const Json&) override {}
  void branch(const ChatMessageInputs&) override {}
  void giveFeedback(const ChatMessageInputs&) override {}
  QCoro::Task<> openFileLink(const ChatMessageInputs&, QString, FileLinkAction) override { co_return; }
  void urlAction(const ChatMessageInputs&, const QString&, UrlLinkAction) override {}
  void searchSelection(const QString&) override {}
  void quoteSelection(const QString&) override {}
  void askAboutSelection(const QString&) override {}
  void dropSelection(const QString&, QPoint, bool) override {}
  QCoro::Task<std::vector<Json>> readToolTraceLog(QString) override { co_return std::vector<Json>{}; }
};

}  // namespace halvex
