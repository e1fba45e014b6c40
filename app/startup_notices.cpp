/*
 * Shows the start-up dialogs one after another: each store notice, then a line for each operation
 * finished at start-up; a dialog's error is logged and the rest still show.
 */
#include "startup_notices.h"

#include "quorvane_app.h"
#include "ui/modal.h"
#include "util/log.h"

namespace quorvane {

QCoro::Task<void> showNotice(QPointer<QuorvaneApp> root, QString title, QString text) {
    try {
        // Nothing is shown once the root, its navigator or its top screen is gone.
        if (!root || !root->navigator() || !root->navigator()->top()) co_return;
        co_await ui::showMessage(root->navigator()->top(), title, text, QStringLiteral("OK"));
    } catch (const std::exception& e) {
        log::line(std::string("Notice error: ") + e.what());
    }
}

QCoro::Task<void> showStartupNotices(QPointer<QuorvaneApp> root, QStringList storeNotices) {
    for (const QString& text : storeNotices) co_await showNotice(root, QString::fromUtf8(kStoreNoticeTitle), text);
    // The root may have gone during the store notices.
    if (!root) co_return;
    // A copy: the root may go while a dialog waits.
    const QStringList finished = root->finishedOperations();
    for (const QString& text : finished) co_await showNotice(root, QString::fromUtf8(kFinishedOperationTitle), text);
}

}  // namespace quorvane
