#pragma once

// The one web profile every reply page of the process shares: a folder of its own, no network
// at all (every request but the page's own is refused), no LCD text.

class QByteArray;
class QWebEngineProfile;
class QString;

namespace halvex {

// Created on first use; null when it cannot be (the next call tries again), and for a root
// session whose browser sandbox cannot start (see webSandboxCanStart).
QWebEngineProfile* replyWebProfile();
// Whether the browser will start: for root only with its sandbox turned off by the environment
// (QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox among the browser flags).
bool webSandboxCanStart(bool runsAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags);
// The profile's folder: LOCALAPPDATA (else the per-user data folder), QuendarisEngine/ReplyPreview.
QString replyWebProfileFolder();

}  // namespace halvex
