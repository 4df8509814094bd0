/*
 * Connects the sidebar browser to the workspace through one process-wide record of the latest
 * panel, right-pane pages and screen state. Because they are guarded pointers, each of them turns
 * null when its object goes. registerBrowser installs the builders that fill this record, and the
 * chat link actions that use it. withSidebarBrowser switches the pane to its browser page and runs
 * an action on the panel either at once or one event-loop pass later, after the pane has built it.
 * showSidebarBrowser hands that same panel to an agent run. saveLinkTarget downloads a link with a
 * client of its own and moves the result into place.
 */
#include "app/features/browser/browser_area.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include "app/core/api/api_client.h"
#include "app/core/api/json_members.h"
#include "app/core/async/detached.h"
#include "app/features/browser/browser_agent.h"
#include "app/features/browser/browser_panel.h"
#include "app/features/browser/right_pane_pages.h"
#include "app/features/chat/reply/reply_browser.h"
#include "app/features/chat/view/chat_reply_actions.h"
#include "app/features/workspace_pages.h"
#include "app/session/draft_editing.h"
#include "app/session/workspace_screen_state.h"

namespace halvex::browser {

namespace {

struct Sidebar {
  QPointer<BrowserPanel> panel;
  QPointer<RightPanePages> pages;
  QPointer<WorkspaceScreenState> screen;
};

Sidebar& sidebar() {
  static Sidebar state;
  return state;
}

// Only a non-empty string preference names a folder; otherwise the panel gets no profile folder.
std::optional<QString> cacheFolder(WorkspaceScreenState& screen) {
  ApiClient* api = screen.api();
  if (!api) return std::nullopt;
  const auto stored = api->preference(QStringLiteral("cache"));
  if (stored && stored->is_string() && !stored->get<std::string>().empty()) {
    return QString::fromStdString(stored->get<std::string>());
  }
  return std::nullopt;
}

// The panel's settings from the window's layout.
BrowserPanelConfig sidebarConfig(WorkspaceScreenState& screen, QWidget* pane) {
  // Callbacks stored in the panel capture a guarded pointer, so they do nothing once the screen
  // state has been deleted.
  QPointer<WorkspaceScreenState> owner(&screen);
  const bool shown = screen.rightPaneOpen && screen.sidebarView == SidebarView::Browser;
  const int width = pane && pane->window() ? pane->window()->width() : 0;
  // Below 720 px of window width the panel is always maximized and offers no maximize toggle. For
  // example, a 600 px window gives maximized true and an empty toggleMaximize.
  const bool narrow = width < 720;
  BrowserPanelConfig config;
  config.profileFolder = cacheFolder(screen);
  config.maximized = narrow || screen.rightPaneExpanded;
  config.visible = shown;
  config.focusAddressField = shown;
  if (!narrow) {
    config.toggleMaximize = [owner] {
      if (!owner) return;
      owner->rightPaneExpanded = !owner->rightPaneExpanded;
      owner->notifyChanged();
    };
  }
  config.openInWindow = [owner](const QString& address) {
    if (owner) startDetached(owner->openBrowserWindow(address), QStringLiteral("open a browser window"));
  };
  // Collapsing is offered only while the pane is open.
  if (screen.rightPaneOpen) {
    config.collapse = [owner] {
      if (!owner) return;
      owner->rightPaneOpen = false;
      owner->notifyChanged();
    };
  }
  // The quote goes on its own line after the existing draft text: a draft "hi" with quote "q"
  // becomes "hi\nq\n", and an empty draft becomes "q\n". The selection is reset, the chat section
  // is selected, and on a narrow window the pane is closed.
  config.pick = [owner, pane = QPointer<QWidget>(pane)](const QString& quote) {
    if (!owner) return;
    if (ComposerDraft* draft = owner->composerDraft()) {
      ComposerValue value = draft->value();
      QString text = value.text;
      if (!text.isEmpty()) text += QLatin1Char('\n');
      text += quote + QLatin1Char('\n');
      draft->setValue(withUsableSelection(ComposerValue{text, {}}));
    }
    owner->selectSection(WorkspaceSection::Chat);
    if (pane && pane->window() && pane->window()->width() < 720) owner->rightPaneOpen = false;
    owner->notifyChanged();
    // The draft is fetched again after the change notification before it is given focus.
    if (ComposerDraft* draft = owner->composerDraft()) draft->focus();
  };
  return config;
}

// Shows the browser page of the pane (built on first use) and hands the window's panel to USE,
// at once when the pane exists, else once it was built; answers USE's answer, or EXPECTED when
// it has to wait.
bool withSidebarBrowser(std::function<bool(BrowserPanel*)> use, bool expected = true) {
  // Every call forces the pane open on its browser page, marked as built.
  Sidebar& state = sidebar();
  if (WorkspaceScreenState* screen = state.screen) {
    screen->sidebarView = SidebarView::Browser;
    screen->rightPaneBuilt = true;
    screen->rightPaneOpen = true;
    screen->notifyChanged();
  }
  if (state.panel) return use(state.panel);
  // With no screen nothing will ever build the panel, so the answer is false.
  if (!state.screen) return false;
  // The deferred call uses the screen as its context, so it is dropped if the screen goes. Its
  // answer is lost, and the caller gets EXPECTED instead.
  QTimer::singleShot(0, state.screen, [use] {
    if (BrowserPanel* panel = sidebar().panel) use(panel);
  });
  return expected;
}

}  // namespace

BrowserPanel* sidebarBrowser() { return sidebar().panel; }

QCoro::Task<SidebarBrowser*> showSidebarBrowser(WorkspaceScreenState& screen) {
  // A single agent serves the whole process and is pointed at the current panel on each call.
  static PanelBrowserAgent agent;
  // The pane may never have been opened in this window.
  if (!sidebar().screen) sidebar().screen = &screen;
  withSidebarBrowser([](BrowserPanel*) { return true; });
  // The pane builds its browser on a later pass of the event loop.
  for (int pass = 0; pass < 10 && !sidebar().panel; ++pass) co_await QCoro::sleepFor(std::chrono::milliseconds(pass ? 16 : 0));
  agent.setPanel(sidebar().panel);
  co_return sidebar().panel ? &agent : nullptr;
}

QString savedLinkName(const QUrl& address) {
  QString name = address.fileName(QUrl::FullyDecoded);
  if (name.isEmpty()) return address.host() + QStringLiteral(".html");
  for (QChar& c : name) {
    if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) c = QLatin1Char('_');
  }
  return name;
}

QCoro::Task<bool> saveLinkTarget(QUrl address) {
  const QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), savedLinkName(address));
  // A cancelled dialog counts as success.
  if (chosen.isEmpty()) co_return true;
  // The temporary folder sits beside the chosen file, so the final rename stays on one file
  // system. The folder is removed when this function returns.
  QTemporaryDir temporary(QFileInfo(chosen).absolutePath() + QStringLiteral("/.halvex-download-XXXXXX"));
  if (!temporary.isValid()) co_return false;
  QFile target(temporary.filePath(QStringLiteral("download")));
  if (!target.open(QIODevice::WriteOnly)) co_return false;
  // Its own client, without the service's credentials, closed when the download ends.
  QNetworkAccessManager network;
  // The transfer times out after 300 s, which is inside the 330 s wait below, so normally the
  // reply finishes on its own.
  network.setTransferTimeout(300000);
  QNetworkRequest request(address);
  // Redirects are followed, except from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network.get(request);
  // Data is written as it arrives; whatever is still buffered is written after the wait.
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &target] { target.write(reply->readAll()); });
  co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(330000));
  const bool loaded = reply->isFinished() && reply->error() == QNetworkReply::NoError;
  if (loaded) target.write(reply->readAll());
  // A reply still running after the wait is aborted before it is deleted.
  reply->abort();
  delete reply;
  // A failed flush or a write error counts as a failed download.
  const bool written = target.flush() && target.error() == QFileDevice::NoError;
  target.close();
  if (!loaded || !written) co_return false;
  // Replaces a file the user chose to overwrite in one step.
  co_return std::rename(QFile::encodeName(target.fileName()).constData(), QFile::encodeName(chosen).constData()) == 0;
}

void registerBrowser() {
  setWebPagesInProcess(true);
  WorkspacePageBuilders& pages = WorkspacePageBuilders::registered();
  // The panel's config is rebuilt on every change of the screen state, and the panel and screen
  // are recorded for the other actions.
  pages.browserPanel = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    auto* panel = new BrowserPanel(sidebarConfig(screen, parent), parent);
    QObject::connect(&screen, &WorkspaceScreenState::changed, panel, [panel, screen = QPointer<WorkspaceScreenState>(&screen)] {
      if (screen) panel->setConfig(sidebarConfig(*screen, panel->parentWidget()));
    });
    sidebar().panel = panel;
    sidebar().screen = &screen;
    return panel;
  };
  pages.rightPanePage = [](WorkspaceScreenState& screen, QWidget* parent) -> QWidget* {
    sidebar().screen = &screen;
    auto* pages = new RightPanePages(screen, parent);
    sidebar().pages = pages;
    return pages;
  };
  // Files with no preview type are ignored.
  RightPanePages::openPreview() = [](const QString& file) {
    const auto type = previewTypeForFile(file);
    if (!type) return;
    withSidebarBrowser([file, type](BrowserPanel* panel) {
      panel->openProjectFile(file, *type);
      return true;
    });
  };

  ChatPaneLinks& links = ChatPaneLinks::registered();
  links.navigateBrowser = [](const QUrl& address) {
    const QString text = address.toString();
    // When the panel is not built yet, the answer is whether the text is an address the browser
    // would open.
    return withSidebarBrowser([text](BrowserPanel* panel) { return panel->navigate(text); },
                              browserDestination(text, false).has_value());
  };
  links.browserSearchAddress = [](const QString& query) { return searchAddress(query); };
  // Same as navigateBrowser, but the address opens in a new tab.
  links.openBrowserTab = [](const QUrl& address) {
    const QString text = address.toString();
    return withSidebarBrowser([text](BrowserPanel* panel) { return panel->navigate(text, true); },
                              browserDestination(text, false).has_value());
  };
  // Shows step changes only when the pages were already built; it neither opens the pane nor
  // switches its page.
  links.openToolDiff = [](const QString& path, const QString& stepId, Json changes) {
    if (RightPanePages* pages = sidebar().pages) pages->showStepChanges(path, stepId, std::move(changes));
  };
  links.saveLinkTarget = [](QUrl address) { return saveLinkTarget(std::move(address)); };
  links.openAttachmentTab = [](const QString& identity, const Json& attachment, std::function<QCoro::Task<QByteArray>()> loader) {
    const QString name = jsonScalarText(attachment, "name").value_or(QStringLiteral("附件"));
    const std::optional<QString> mediaType = jsonText(attachment, "media_type");
    withSidebarBrowser([identity, name, loader, mediaType](BrowserPanel* panel) {
      panel->openAttachment(identity, name, loader, mediaType);
      return true;
    });
  };
  // Answers false, without opening the pane, for files that have no preview type.
  links.previewProjectFile = [](const QString& file) {
    const auto type = previewTypeForFile(file);
    if (!type) return false;
    return withSidebarBrowser([file, type](BrowserPanel* panel) {
      panel->openProjectFile(file, *type);
      return true;
    });
  };
}

}  // namespace halvex::browser
