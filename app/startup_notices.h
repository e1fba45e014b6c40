// What start-up tells the user once the first screen shows, each in a dialog the user confirms,
// one after the other: first the store's notices (a repaired data file, damaged bytes that could
// not be kept, a read-only file), then the stock operations that a kill had cut short and that
// start-up completed or undid (QuorvaneApp::finishedOperations). What they tell can change what
// the user sees (an older record back, a bill still an estimate although its confirmation was
// pressed), so a message that vanishes by itself is not enough.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace quorvane {

class QuorvaneApp;

inline constexpr const char* kStoreNoticeTitle = "Data files";
inline constexpr const char* kFinishedOperationTitle = "Interrupted operation";

// Shows `storeNotices`, then the root's finished operations. Ends silently when the root goes.
QCoro::Task<void> showStartupNotices(QPointer<QuorvaneApp> root, QStringList storeNotices);

// One notice over the root's top screen; a failure to show it is logged.
QCoro::Task<void> showNotice(QPointer<QuorvaneApp> root, QString title, QString text);

}  // namespace quorvane
