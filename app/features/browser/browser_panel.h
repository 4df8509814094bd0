#pragma once

// BrowserPanel: the tabbed browser of the right sidebar and of every browser window. Its tabs
// show web pages, pictures, sent attachments and project files, all alive at once; it owns the
// web environment (the profile) its pages share, and it is where a project run takes over one
// tab (the agent control). The tab logic is BrowserTabs; this is its view.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/features/browser/browser_tabs.h"

class QLabel;
class QHBoxLayout;
class QScrollArea;

namespace halvex {
class StyledButton;
}

namespace halvex::browser {

class BrowserPage;
struct BrowserEnvironment;

struct BrowserPanelConfig {
  // The web view's data folder; none: the default folder (defaultProfileFolder).
  std::optional<QString> profileFolder;
  // Opened in the first tab after the panel's first frame.
  std::optional<QString> startAddress;
  bool maximized = false;
  bool visible = true;
  bool focusAddressField = false;
  std::function<void()> toggleMaximize;
  std::function<void(const QString& address)> openInWindow;
  std::function<void()> collapse;
  std::function<void(const QString& quote)> pick;
};

// Loads the bytes a sent attachment's tab shows.
using AttachmentLoader = std::function<QCoro::Task<QByteArray>()>;

class BrowserPanel : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserPanel(BrowserPanelConfig config, QWidget* parent = nullptr);
  ~BrowserPanel() override;

  // The creator's settings change with its layout (visible, maximized, collapse).
  void setConfig(BrowserPanelConfig config);
  const BrowserPanelConfig& config() const { return config_; }

  // Opens ADDRESS (an address only, never search words) in the selected web-page tab, or with
  // NEW_TAB (or while the agent tab or a preview is selected) in a new tab. False when the text
  // is no usable address.
  bool navigate(const QString& address, bool newTab = false);
  void openProjectFile(const QString& file, ProjectPreviewType type);
  void openAttachment(const QString& attachmentId, const QString& name, AttachmentLoader loader,
                      std::optional<QString> mediaType = std::nullopt);
  void openImage(const QString& name, const QByteArray& bytes);

  // Agent control (the turn engine's project runs).
  void beginAgent(const QString& run, std::function<void()> onStop, std::function<void(bool)> onUserControl);
  void endAgent(const QString& run);
  void takeControl();
  void toggleUserControl();

  // Shared by the pages and previews: READY gets the environment (null when it cannot be made).
  void environment(QObject* context, std::function<void(BrowserEnvironment*)> ready);

  const BrowserTabs& tabs() const { return tabs_; }
  // The agent control's snapshot state, which the run's steps keep (no view depends on it).
  std::optional<BrowserTabs::Agent>& agent() { return tabs_.agent(); }
  QString nextSnapshot() { return tabs_.nextSnapshot(); }
  void markTabTouched(int id) { tabs_.markTouched(id); }
  void selectTab(int id);
  void closeTab(int id);
  // The address a web-page tab shows (its view's, else its field's); empty for other tabs.
  QString currentUrl(int id) const;
  BrowserPage* page(int id) const;
  QWidget* content(int id) const { return contents_.value(id); }
  // A tab drag released at GLOBAL_POSITION (null: none recorded).
  void finishTabDrag(int id, std::optional<QPoint> globalPosition);

 signals:
  void tabsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void rebuildStrip();
  void placeContents();
  QWidget* makeContent(const BrowserTab& tab);
  void createEnvironment();

  BrowserPanelConfig config_;
  BrowserTabs tabs_;
  QHash<int, QWidget*> contents_;
  QHash<int, int> previewKeys_;

  QWidget* toolRow_ = nullptr;
  QScrollArea* stripScroll_ = nullptr;
  QPointer<QWidget> strip_;
  QString stripSignature_;
  StyledButton* add_ = nullptr;
  StyledButton* maximize_ = nullptr;
  StyledButton* collapse_ = nullptr;
  QWidget* agentBar_ = nullptr;
  QLabel* agentText_ = nullptr;
  StyledButton* agentToggle_ = nullptr;
  QWidget* contentArea_ = nullptr;

  enum class EnvironmentStage { None, Pending, Ready };
  EnvironmentStage environmentStage_ = EnvironmentStage::None;
  std::unique_ptr<BrowserEnvironment> environment_;
  std::vector<std::pair<QPointer<QObject>, std::function<void(BrowserEnvironment*)>>> waiting_;
};

}  // namespace halvex::browser
