#pragma once

// The assistant's hold on a browser panel during a project run: the run takes the panel, sends
// its page steps one at a time to the agent tab, asks for the tab's origin before an upload, and
// gives the panel back. The step loop speaks to `SidebarBrowser`; `PanelBrowserAgent` is the
// panel's own implementation, which checks, waits for the page and numbers its snapshots.

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"
#include "app/features/browser/page_actions.h"

namespace halvex::browser {

class BrowserPanel;

class SidebarBrowser {
 public:
  virtual ~SidebarBrowser() = default;
  // Gives the panel to RUN; throws LocalFailure("侧栏浏览器已有任务在执行") while another holds it.
  virtual void beginAgent(const QString& run, std::function<void()> onStop, std::function<void(bool)> onUserControl) = 0;
  // One page step of RUN; IS_ACTIVE answers whether the run still wants it. Failures the user
  // should read are LocalFailure sentences.
  virtual QCoro::Task<QString> agentAction(QString run, QString tool, Json args, std::function<bool()> isActive,
                                           bool laikeAnalysis) = 0;
  // The origin of the agent tab's address while RUN holds the panel and it is an http or https
  // address with a host.
  virtual QCoro::Task<std::optional<QString>> agentOrigin(QString run) = 0;
  virtual void endAgent(const QString& run) = 0;
  // Opens ADDRESS in the selected tab (or a new one, never the agent tab); false when it is no
  // usable address.
  virtual bool navigate(const QString& address) = 0;
};

// SidebarBrowser on one panel; once the panel went every step fails its stop check.
class PanelBrowserAgent : public SidebarBrowser {
 public:
  explicit PanelBrowserAgent(BrowserPanel* panel = nullptr);
  ~PanelBrowserAgent() override;
  void setPanel(BrowserPanel* panel);
  BrowserPanel* panel() const;
  void setTimings(PageActionTimings timings) { timings_ = timings; }

  void beginAgent(const QString& run, std::function<void()> onStop, std::function<void(bool)> onUserControl) override;
  QCoro::Task<QString> agentAction(QString run, QString tool, Json args, std::function<bool()> isActive,
                                   bool laikeAnalysis) override;
  QCoro::Task<std::optional<QString>> agentOrigin(QString run) override;
  void endAgent(const QString& run) override;
  bool navigate(const QString& address) override;

  // The origin (scheme, "://", host and a port other than the scheme's own) of an http or https
  // address with a host.
  static std::optional<QString> originOf(const QString& address);

 private:
  QPointer<BrowserPanel> panel_;
  PageActionTimings timings_;
};

}  // namespace halvex::browser
