#pragma once

// Telling the service which catalogue skills the account installed: each installed skill's
// download is reported once ("reported-skill-" preferences), one request at a time. The reports
// of one client share one set of running names, so two overlapping runs (a catalogue load and an
// install) never report the same skill twice at once.

#include <QString>

#include <qcoro/qcorotask.h>

namespace halvex {

class ApiClient;

// Reports every installed skill of ACCOUNT_ID not yet reported. Never fails: the run ends quietly
// at the first failed request or once the sign-in changes, and a later run reports the rest.
QCoro::Task<> syncSkillDownloads(ApiClient* api, QString accountId);

// The same, started without anyone waiting.
void startSkillDownloadReports(ApiClient* api, const QString& accountId);

}  // namespace halvex
