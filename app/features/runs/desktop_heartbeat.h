#pragma once

// The device heartbeat of this computer: it keeps the computer listed as the account's desktop
// device and carries the undo of a reply's file changes that the user asked for on the reply's
// card (here or on another device). The undo runs on the reply's local journal, and a receipt
// with the files that could not be restored ends the service's request.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

namespace halvex {
class ApiClient;
}

namespace halvex::runs {

// The receipt's detail for the paths an undo left as they were: empty when it left none.
QString undoReceiptDetail(const QStringList& notUndone);

// Undoes the file changes of reply MESSAGE_ID of account ACCOUNT_ID; answers the receipt's
// detail. Never throws: a failure is reported in the detail.
QCoro::Task<QString> undoReplyChanges(QString accountId, QString messageId);

// One heartbeat; failures skip the beat. True when it went through (with the receipt of an undo
// it carried) under the sign-in it started with, so the caller goes on to poll for a task.
QCoro::Task<bool> sendDesktopHeartbeat(ApiClient& api);

}  // namespace halvex::runs
