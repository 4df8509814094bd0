#pragma once

// The web-link menu: a secondary click on a web address (a source chip, a link in a reply) offers
// the address's five actions; the menu only reports the chosen one, its owner carries it out.

#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

#include "app/features/chat/message/chat_message_inputs.h"

class QMenu;
class QWidget;

namespace halvex {

struct UrlLinkRow {
  UrlLinkAction action;
  QString label;
};

// The rows in menu order: 在新标签页中打开, 在新窗口中打开, 在默认浏览器中打开, 复制链接, 链接另存为.
const std::vector<UrlLinkRow>& urlLinkRows();

using UrlLinkHandler = std::function<void(const QString& address, UrlLinkAction action)>;

// Opens the menu of ADDRESS at GLOBAL_POSITION over OWNER; a row calls ON_SELECTED. Without a
// handler nothing opens (null). The menu deletes itself once closed.
QMenu* openUrlLinkMenu(QWidget* owner, QPoint globalPosition, const QString& address, UrlLinkHandler onSelected);

}  // namespace halvex
