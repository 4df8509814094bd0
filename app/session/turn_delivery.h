#pragma once

// What the steps of one turn delivery share: kept apart from turn_engine.h because only the
// engine's own files read it.

#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/api/json.h"
#include "app/session/turn_engine.h"

namespace halvex {

inline std::string utf8(const QString& text) { return text.toStdString(); }

// The Laike reads of one delivery: shared with the poll, which can outlive a step of it.
struct TurnEngine::LaikeReads {
  QString resultPath;
  QString accountId;
  QString token;
  std::set<QString> takenCalls;
  bool pollBusy = false;
  bool done = false;
  std::unique_ptr<QTimer> poll;
};

// Values of one delivery, shared by its steps.
struct TurnEngine::Delivery {
  bool done = false;
  QString heldReply;  // the reply when the delivery began (a retry's reply)
  QString buffer;     // every delta of this delivery, while it is still a prefix of heldReply
  bool diverged = false;  // the reply is the buffer now; deltas go straight into it
  qsizetype characters = 0;
  bool choiceSeen = false;
  QString finalContent;
  bool hasDesktopAction = false;
  Json desktopMessage;  // the final message that carries the desktop action
  bool namedMedia = false;
  bool remoteTask = false;  // the desktop action is carried out by the turn's target device
  bool laikeEnabled = false;
  std::shared_ptr<LaikeReads> laikeReads;  // while the service may ask for reads
  // The report a final message asks to be read and kept with it: message id, periods, report.
  struct LaikeReport {
    QString messageId;
    std::vector<QString> periods;
    Json report;
  };
  std::optional<LaikeReport> laikeReport;
  // The conversation this delivery created, and whether the service answered it with an event.
  std::optional<QString> createdConversation;
  bool answered = false;
};

}  // namespace halvex
