#pragma once

// The assistant's page steps inside one web page: the page-action script evaluated in the
// isolated world "HalvexSidebar" of the main frame over the page's DevTools protocol, the
// upload's file choice and the drag's trusted mouse input. Also the address test of the
// read-only Laike mode and the Laike sites' hosts.

#include <QString>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/core/api/json.h"

namespace halvex {
class PageAutomation;
}

namespace halvex::browser {

struct PageActionTimings {
  // The longest a DevTools call may take before the step gives up on it.
  std::chrono::milliseconds callTimeout{12000};
  // How long the outline of the control about to be acted on shows first.
  std::chrono::milliseconds previewPause{180};
};

// The page's protocol now, or null once the page went (every call asks again).
using AutomationSource = std::function<PageAutomation*()>;
// Throws LocalFailure("浏览器操作已停止") once the step is no longer wanted.
using StopCheck = std::function<void()>;

// Runs ACTION (a browser_ step) with ARGS in the page under the snapshot id SNAPSHOT and answers
// the step's result text. A failure the page explains is a LocalFailure carrying its sentence
// (a script's own error reads as its message alone, without the "Error: " of its description);
// anything else (a protocol failure) is another exception. An upload's file input is always
// released again and a drag's button always let go.
QCoro::Task<QString> runBrowserPageAction(AutomationSource automation, QString action, Json args, QString snapshot,
                                          StopCheck check, bool laikeAnalysis, PageActionTimings timings = {});

// The page-action script with the Laike hosts in place: one function of (action, args,
// snapshot, preview, laikeAnalysis).
const QString& pageActionScript();

// The hosts of the Douyin Laike merchant site and of its business-analysis site: settings
// (HALVEX_LAIKE_MERCHANT_HOST, HALVEX_LAIKE_ANALYSIS_HOST) with the sites' own names by default.
QString laikeMerchantHost();
QString laikeAnalysisHost();
// An https address of one of the two hosts without another port, user information or fragment,
// whose query holds each allowed parameter at most once with its allowed value.
bool isLaikeAnalysisUrl(const QString& value);

}  // namespace halvex::browser
