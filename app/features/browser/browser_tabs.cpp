/*
 * Holds the browser's tab list, the selected tab id and the agent-control state as plain data,
 * with no widgets. Every tab comes from newTab, which draws ids and preview keys from counters
 * that only grow, so an id is never reused after a close. The list is never empty: the constructor
 * seeds one tab and close refills it. Opening a preview may replace the selected untouched web
 * tab, and toggleUserControl and takeControl return the callbacks to run instead of calling them.
 */
#include "app/features/browser/browser_tabs.h"

#include <QFileInfo>
#include <algorithm>

#include "app/core/api/local_failure.h"

namespace halvex::browser {

BrowserTabs::BrowserTabs() {
  tabs_.push_back(newTab());
  selected_ = tabs_.front().id;
}

BrowserTab BrowserTabs::newTab() {
  BrowserTab tab;
  tab.id = nextId_++;
  tab.previewKey = nextPreviewKey_++;
  return tab;
}

const BrowserTab* BrowserTabs::find(int id) const {
  const auto it = std::find_if(tabs_.begin(), tabs_.end(), [id](const BrowserTab& tab) { return tab.id == id; });
  return it == tabs_.end() ? nullptr : &*it;
}

BrowserTab* BrowserTabs::find(int id) { return const_cast<BrowserTab*>(std::as_const(*this).find(id)); }

// Falls back to the first tab when the selected id is gone, which relies on the list never being
// empty.
const BrowserTab& BrowserTabs::selectedTab() const {
  const BrowserTab* tab = find(selected_);
  return tab ? *tab : tabs_.front();
}

void BrowserTabs::select(int id) {
  if (find(id)) selected_ = id;
}

int BrowserTabs::addTab() {
  tabs_.push_back(newTab());
  selected_ = tabs_.back().id;
  return selected_;
}

// The selected tab is reused only when it is a web page and not the agent's tab; otherwise a new
// tab is added and selected.
int BrowserTabs::tabForAddress(bool newTab) {
  const BrowserTab& current = selectedTab();
  const bool agentTab = agent_ && agent_->tab == current.id;
  if (!newTab && current.kind == TabKind::Web && !agentTab) return current.id;
  return addTab();
}

int BrowserTabs::openPreview(BrowserTab tab) {
  const auto at = std::find_if(tabs_.begin(), tabs_.end(), [this](const BrowserTab& each) { return each.id == selected_; });
  // Only a selected web tab that is untouched and not the agent's gets replaced; the new tab then
  // takes its place and its position, and the old id disappears.
  const bool replace = at != tabs_.end() && at->kind == TabKind::Web && at->untouched && !(agent_ && agent_->tab == at->id);
  const int id = tab.id;
  if (replace) {
    *at = std::move(tab);
  } else {
    tabs_.push_back(std::move(tab));
  }
  selected_ = id;
  return id;
}

// Paths are made absolute and compared case-insensitively; an open file gets a fresh previewKey
// and is selected instead of being opened twice.
int BrowserTabs::openProjectFile(const QString& file, ProjectPreviewType type) {
  const QString absolute = QFileInfo(file).absoluteFilePath();
  for (BrowserTab& tab : tabs_) {
    if (tab.kind == TabKind::File && tab.file.compare(absolute, Qt::CaseInsensitive) == 0) {
      tab.previewKey = nextPreviewKey_++;
      selected_ = tab.id;
      return tab.id;
    }
  }
  BrowserTab tab = newTab();
  tab.kind = TabKind::File;
  tab.file = absolute;
  tab.previewType = type;
  tab.name = QFileInfo(absolute).fileName();
  // Preview tabs start touched, so a later preview never replaces them.
  tab.untouched = false;
  return openPreview(std::move(tab));
}

int BrowserTabs::openAttachment(const QString& attachmentId, const QString& name) {
  for (const BrowserTab& tab : tabs_) {
    // Attachments are matched by id only and keep their preview key; images are never matched, so
    // each openImage adds a tab.
    if (tab.kind == TabKind::Attachment && tab.attachmentId == attachmentId) {
      selected_ = tab.id;
      return tab.id;
    }
  }
  BrowserTab tab = newTab();
  tab.kind = TabKind::Attachment;
  tab.attachmentId = attachmentId;
  tab.name = name;
  tab.untouched = false;
  return openPreview(std::move(tab));
}

int BrowserTabs::openImage(const QString& name, const QByteArray& bytes) {
  BrowserTab tab = newTab();
  tab.kind = TabKind::Image;
  tab.image = bytes;
  tab.name = name;
  tab.untouched = false;
  return openPreview(std::move(tab));
}

// An unknown id changes nothing. With one tab and collapse available, the tab stays (a non-web one
// becomes a fresh web tab) and Collapse is returned; otherwise the tab is erased and selection
// moves to the tab now at its index or the last, e.g. closing the selected third of three selects
// the second.
CloseOutcome BrowserTabs::close(int id, bool collapseAvailable) {
  const auto at = std::find_if(tabs_.begin(), tabs_.end(), [id](const BrowserTab& tab) { return tab.id == id; });
  if (at == tabs_.end()) return CloseOutcome::Removed;
  if (tabs_.size() == 1 && collapseAvailable) {
    if (at->kind != TabKind::Web) {
      *at = newTab();
      selected_ = at->id;
    }
    return CloseOutcome::Collapse;
  }
  const auto index = at - tabs_.begin();
  const bool wasSelected = at->id == selected_;
  tabs_.erase(at);
  if (tabs_.empty()) tabs_.push_back(newTab());
  if (wasSelected || !find(selected_)) {
    selected_ = tabs_[std::min<std::size_t>(index, tabs_.size() - 1)].id;
  }
  return CloseOutcome::Removed;
}

void BrowserTabs::rename(int id, const QString& name) {
  BrowserTab* tab = find(id);
  // Blank or whitespace-only names are ignored; a kept name is stored untrimmed.
  if (tab && !name.trimmed().isEmpty()) tab->name = name;
}

void BrowserTabs::setIcons(int id, std::vector<IconCandidate> icons) {
  if (BrowserTab* tab = find(id)) tab->icons = std::move(icons);
}

void BrowserTabs::markTouched(int id) {
  if (BrowserTab* tab = find(id)) tab->untouched = false;
}

void BrowserTabs::beginAgent(const QString& run, std::function<void()> onStop, std::function<void(bool)> onUserControl) {
  // Only one run at a time; a second begin throws. A non-web selection gets a new web tab, which
  // becomes the agent's tab.
  if (agent_) throw LocalFailure(QStringLiteral("侧栏浏览器已有任务在执行"));
  if (selectedTab().kind != TabKind::Web) addTab();
  Agent agent;
  agent.run = run;
  agent.tab = selected_;
  agent.onStop = std::move(onStop);
  agent.onUserControl = std::move(onUserControl);
  agent_ = std::move(agent);
}

void BrowserTabs::endAgent(const QString& run) {
  // The run name must match, so ending an older run leaves a newer one in place.
  if (agent_ && agent_->run == run) agent_.reset();
}

std::vector<std::function<void()>> BrowserTabs::toggleUserControl() {
  if (!agent_) return {};
  // Without a user-control handler, toggling means handing control back: the stop callback is
  // returned.
  if (!agent_->onUserControl) return {takeControl()};
  agent_->userControl = !agent_->userControl;
  agent_->lastSnapshot.clear();
  const bool flag = agent_->userControl;
  auto tell = agent_->onUserControl;
  // The callback captures copies of the handler and the flag, so it still works after agent_
  // changes or is reset.
  return {[tell, flag] { tell(flag); }};
}

std::function<void()> BrowserTabs::takeControl() {
  if (!agent_) return {};
  auto stop = agent_->onStop;
  agent_.reset();
  // With no agent this returns an empty function; with an agent but no stop handler it returns a
  // no-op.
  return stop ? stop : std::function<void()>([] {});
}

QString BrowserTabs::agentBarText() const {
  if (!agent_) return QString();
  if (agent_->userControl) return QStringLiteral("你正在操作网页");
  const BrowserTab* tab = find(agent_->tab);
  // A tab that has been closed meanwhile falls back to a fixed name.
  return QStringLiteral("Halvex 正在操作 · ") + (tab ? tab->name : QStringLiteral("网页"));
}

}  // namespace halvex::browser
