#pragma once

// The tabs of one browser panel, apart from the panel's views: the ordered list and the selected
// tab, which tab opens a preview or an address, closing, and which project run holds the panel
// (the agent control). The panel shows this state and rebuilds whenever it changes.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/features/browser/browser_rules.h"
#include "app/features/browser/project_preview.h"

namespace halvex::browser {

enum class TabKind { Web, Image, File, Attachment };

struct BrowserTab {
  int id = 0;  // unique within the panel; the key of the tab's views
  TabKind kind = TabKind::Web;
  QString name = QStringLiteral("新标签页");
  std::vector<IconCandidate> icons;
  QByteArray image;
  QString file;
  ProjectPreviewType previewType = ProjectPreviewType::Source;
  QString attachmentId;
  int previewKey = 0;  // replaced to make a file preview read its file again
  // A web-page tab that was never given an address (its page has no view and an empty field).
  bool untouched = true;
};

// The outcome of closing a tab.
enum class CloseOutcome { Removed, Collapse };

class BrowserTabs {
 public:
  BrowserTabs();

  const std::vector<BrowserTab>& tabs() const { return tabs_; }
  int selected() const { return selected_; }
  const BrowserTab* find(int id) const;
  BrowserTab* find(int id);
  const BrowserTab& selectedTab() const;

  void select(int id);
  // Appends a new web-page tab and selects it; answers its id.
  int addTab();
  // The tab that `navigate` uses: the selected web-page tab when it is not the agent tab and
  // NEW_TAB is false, else a new tab (appended and selected).
  int tabForAddress(bool newTab);
  // A file tab for FILE: the tab that shows it already (paths compared without regard to case)
  // is selected and gets a new preview key; otherwise a new tab named after the file.
  int openProjectFile(const QString& file, ProjectPreviewType type);
  int openAttachment(const QString& attachmentId, const QString& name);
  int openImage(const QString& name, const QByteArray& bytes);
  // Closes tab ID; with COLLAPSE_AVAILABLE, closing the only tab collapses instead (a preview tab
  // gives way to a new tab first). The agent tab is released by the caller first.
  CloseOutcome close(int id, bool collapseAvailable);

  void rename(int id, const QString& name);
  void setIcons(int id, std::vector<IconCandidate> icons);
  void markTouched(int id);

  // ---- Agent control ----
  struct Agent {
    QString run;
    int tab = 0;
    std::function<void()> onStop;
    std::function<void(bool)> onUserControl;
    bool userControl = false;
    // The id of the last read of this control, which element references must name; emptied
    // by every other step and whenever control changes hands.
    QString lastSnapshot;
  };
  const std::optional<Agent>& agent() const { return agent_; }
  std::optional<Agent>& agent() { return agent_; }
  // Throws LocalFailure("侧栏浏览器已有任务在执行") while a run holds the panel.
  void beginAgent(const QString& run, std::function<void()> onStop, std::function<void(bool)> onUserControl);
  void endAgent(const QString& run);
  // "我来操作" / "让 Halvex 继续": flips the flag and tells the run; without a user-control
  // callback it stops the run. Answers the callbacks to call, in order, once the state changed.
  std::vector<std::function<void()>> toggleUserControl();
  // "停止": answers the stop callback of the run that held the panel (released already).
  std::function<void()> takeControl();
  // The bar's text while a run holds the panel.
  QString agentBarText() const;
  // The next snapshot id ("e1", "e2", …): the panel's count of steps that reached the page,
  // never reset, so a reference of an earlier control can never name a later control.
  QString nextSnapshot() { return QStringLiteral("e") + QString::number(++snapshots_); }

 private:
  int openPreview(BrowserTab tab);
  BrowserTab newTab();

  std::vector<BrowserTab> tabs_;
  int selected_ = 0;
  int nextId_ = 1;
  int nextPreviewKey_ = 1;
  std::optional<Agent> agent_;
  int snapshots_ = 0;
};

}  // namespace halvex::browser
