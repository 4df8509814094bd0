#pragma once

// The context menu of selected reply text: "复制" and, with a search action, "用浏览器搜索"
// (which gets the text without surrounding white space).

#include <QMenu>
#include <QPoint>
#include <functional>

namespace halvex {

// Opens the menu over OWNER at GLOBAL, WIDTH wide at least (FIXED: exactly); it deletes itself.
QMenu* popupSelectionMenu(QWidget* owner, const QString& text, const std::function<void(const QString&)>& search,
                          const QPoint& global, int width, bool fixed);

}  // namespace halvex
