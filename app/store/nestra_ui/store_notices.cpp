#include "nestra_ui/store_notices.h"

#include "util/logger.h"

namespace nestra_ui {

StoreNotices::StoreNotices(nestra::Nestra& engine, QObject* parent) : QObject(parent), _engine(engine) {
    _engine.setNoticeHandler([this](const nestra::StoreNotice& notice) {
        nestra::logLine("Store notice for box " + notice.box + ": " + notice.text);
        const QString text = QString::fromStdString(notice.text);
        _pending.append(text);
        emit noticeRaised(text);
    });
}

StoreNotices::~StoreNotices() { _engine.setNoticeHandler({}); }

QStringList StoreNotices::takePending() { return std::exchange(_pending, {}); }

}  // namespace nestra_ui
