#pragma once

// Runs a script in the application's own world of a reply page's browser view and waits for its
// result (invalid after 5 s without one): what only the browser can tell.

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace halvex::testing {

inline QVariant evaluateInPage(QWidget* view, const QString& script) {
  QVariant result;
  bool done = false;
  qobject_cast<QWebEngineView*>(view)->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                                             [&](const QVariant& value) {
                                                               result = value;
                                                               done = true;
                                                             });
  (void)QTest::qWaitFor([&] { return done; }, 5000);
  return result;
}

}  // namespace halvex::testing
