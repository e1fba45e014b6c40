// The store's notices for the user (a repaired or read-only data file, damaged bytes that could
// not be kept, a compaction that keeps failing) on the Qt side. It takes the engine's notices
// for as long as it lives: each is logged, kept until the window takes it, and announced with
// noticeRaised().
//
// How the application shows them: right after start-up has opened its boxes, the first screen
// takes the pending notices and shows each in a dialog the user confirms (a repair can bring
// an older record back, so a snack bar that vanishes is not enough); later notices (a failing
// compaction) arrive through noticeRaised() and are shown the same way.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>

#include "nestra.h"

namespace nestra_ui {

class StoreNotices : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(std::string_view)>;

    // Becomes the engine's notice handler; notices that waited in the engine arrive at once.
    // Each notice is also written to `log` (when given).
    explicit StoreNotices(nestra::Nestra& engine, LogSink log = {}, QObject* parent = nullptr);
    // The engine's notices wait in the engine again.
    ~StoreNotices() override;

    // The texts not taken yet, oldest first; the list is emptied.
    QStringList takePending();
    bool hasPending() const { return !_pending.isEmpty(); }

signals:
    // A notice arrived; its text is also pending until taken.
    void noticeRaised(const QString& text);

private:
    nestra::Nestra& _engine;
    LogSink _log;
    QStringList _pending;
};

}  // namespace nestra_ui
