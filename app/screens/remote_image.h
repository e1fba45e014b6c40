// Pictures from addresses (broadcast images, company logos), loaded once per address and kept
// while the cache lives. Only http(s) addresses are fetched (no credentials go with them), within
// a time limit and a size cap, without following redirects; an address that is refused, fails
// or does not decode is remembered as failed, so a card shows its placeholder instead.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>

#include <map>
#include <memory>

#include "cloud/http_transport.h"

namespace quorvane::screens {

class RemoteImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;
    static constexpr int kTimeLimitMs = 20 * 1000;

    explicit RemoteImageCache(QObject* parent = nullptr, cloud::HttpLimits limits = defaultLimits());
    ~RemoteImageCache() override { *_alive = false; }

    enum class State { Loading, Ready, Failed };
    // Starts loading the address on first ask; Loading until it is done.
    State state(const QString& url);
    // The picture once Ready, else a null pixmap.
    QPixmap image(const QString& url) const;

    static cloud::HttpLimits defaultLimits();

signals:
    // An address finished loading (Ready or Failed).
    void finished(const QString& url);

private:
    QCoro::Task<void> load(QString url);

    struct Entry {
        State state = State::Loading;
        QPixmap image;
    };
    std::map<QString, Entry> _entries;
    // Shared with the loads under way, so that a load outlives a cache closed meanwhile (the
    // transport must not go while a request of it waits).
    std::shared_ptr<cloud::HttpTransport> _http;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quorvane::screens
