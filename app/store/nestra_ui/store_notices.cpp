/*
 * Installs a handler on the engine that logs, keeps and announces each notice; the destructor
 * removes it, since the handler captures this.
 */
#include "nestra_ui/store_notices.h"

namespace nestra_ui {

StoreNotices::StoreNotices(nestra::Nestra& engine, LogSink log, QObject* parent)
    : QObject(parent), _engine(engine), _log(std::move(log)) {
    _engine.setNoticeHandler([this](const nestra::StoreNotice& notice) {
        if (_log) _log("Store notice for box " + notice.box + ": " + notice.text);
        const QString text = QString::fromStdString(notice.text);
        _pending.append(text);
        emit noticeRaised(text);
    });
}

StoreNotices::~StoreNotices() { _engine.setNoticeHandler({}); }

// Returns the list and leaves _pending empty in one step.
QStringList StoreNotices::takePending() { return std::exchange(_pending, {}); }

}  // namespace nestra_ui
