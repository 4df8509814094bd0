#pragma once

// WorkspaceMenuBar: the application menu inside the workspace's caption row. From 630 wide it is
// four text buttons ("文件", "编辑", "视图", "帮助"), the one whose panel is open highlighted;
// narrower it is one "dots" button ("应用菜单") whose panel holds the four menus as submenus.
// The panels are built anew at each opening, so their entries always follow the composer, the
// running operation and the section.

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/shell/workspace_menu.h"

class QHBoxLayout;

namespace halvex {

class AppTheme;
class StyledButton;

// Gives MENU the look of the application's menu panels (surface, outline, rounded corners,
// inner spacing 5, at least 170 wide; rows at least 160 × the control extent).
void styleMenuPanel(QMenu* menu, const QWidget* context);

class WorkspaceMenuBar : public QWidget {
  Q_OBJECT

 public:
  WorkspaceMenuBar(std::function<MenuConditions()> conditions, std::function<void(MenuCommand)> run,
                   QWidget* parent = nullptr);

  void setCompact(bool compact);
  bool isCompact() const { return compact_; }

  // The label of the top-level menu whose panel is open; empty when none (or compact).
  const QString& openMenu() const { return openMenu_; }
  // The panel shown now (or last shown), for tests.
  QMenu* panel() const { return panel_; }
  const QList<StyledButton*>& menuButtons() const { return buttons_; }
  StyledButton* compactButton() const { return compactButton_; }

  // Opens the panel of the top-level menu LABEL (in the compact bar: the one panel).
  void openPanel(const QString& label);
  // Fills MENU with the entries of SECTION as they are now.
  void fillPanel(QMenu* menu, const MenuSection& section);

  static constexpr int kButtonWidth = 52;
  static constexpr int kButtonHeight = 28;

 private:
  void rebuildButtons();
  QMenu* newPanel();

  std::function<MenuConditions()> conditions_;
  std::function<void(MenuCommand)> run_;
  QHBoxLayout* layout_ = nullptr;
  bool compact_ = false;
  bool built_ = false;
  QString openMenu_;
  QList<StyledButton*> buttons_;
  StyledButton* compactButton_ = nullptr;
  QPointer<QMenu> panel_;
};

}  // namespace halvex
