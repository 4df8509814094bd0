#pragma once

// The file-link menu: a secondary click on a link to a file or folder of the task's project
// offers its actions; a folder (a path ending in "/") gets only 打开文件夹, 复制路径 and
// 在资源管理器打开. The menu only reports the chosen action; its owner carries it out.

#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

#include "app/features/chat/message/chat_message_inputs.h"

class QMenu;
class QWidget;

namespace halvex {

struct FileLinkRow {
  FileLinkAction action;
  QString label;
};

// The rows for PATH in menu order.
std::vector<FileLinkRow> fileLinkRows(const QString& path);

using FileLinkHandler = std::function<void(const QString& path, FileLinkAction action)>;

// Opens the menu of PATH at GLOBAL_POSITION over OWNER; a row calls ON_SELECTED. Without a
// handler nothing opens (null). The menu deletes itself once closed.
QMenu* openFileLinkMenu(QWidget* owner, QPoint globalPosition, const QString& path, FileLinkHandler onSelected);

}  // namespace halvex
