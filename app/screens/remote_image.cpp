/*
 * Fetches pictures by address on demand and caches the outcome per address. state() makes an entry
 * on first ask, marks invalid or refused addresses Failed at once and otherwise starts load(),
 * which fetches in the background, decodes the body, stores the result and emits finished(). A
 * shared flag stops a load from touching a cache that was destroyed meanwhile.
 */
#include "screens/remote_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

namespace quorvane::screens {

RemoteImageCache::RemoteImageCache(QObject* parent, cloud::HttpLimits limits)
    : QObject(parent),
      _http(std::make_shared<cloud::HttpTransport>(limits, kMaxImageBytes, cloud::HttpTransport::Scheme::PlainHttpAnywhere)) {}

cloud::HttpLimits RemoteImageCache::defaultLimits() {
    cloud::HttpLimits limits;
    limits.callDeadlineMs = kTimeLimitMs;
    return limits;
}

RemoteImageCache::State RemoteImageCache::state(const QString& url) {
    auto it = _entries.find(url);
    if (it != _entries.end()) return it->second.state;
    // The entry exists before load() starts, so asking again while loading returns Loading instead
    // of sending a second request.
    _entries[url] = Entry{};
    const QUrl address(url);
    if (!address.isValid() || !_http->allows(address)) {
        _entries[url].state = State::Failed;
        return State::Failed;
    }
    load(url);
    return State::Loading;
}

QPixmap RemoteImageCache::image(const QString& url) const {
    auto it = _entries.find(url);
    return it == _entries.end() ? QPixmap() : it->second.image;
}

QCoro::Task<void> RemoteImageCache::load(QString url) {
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<cloud::HttpTransport> http = _http;
    QPixmap picture;
    try {
        const QUrl address(url);
        const cloud::HttpHeaders none;
        const cloud::HttpResponse reply = co_await http->send("GET", address, none);
        if (!*alive) co_return;
        if (reply.status == 200) {
            QByteArray body = reply.body;
            QBuffer buffer(&body);
            QImageReader reader(&buffer);
            // A small file may still claim a huge picture: refuse more than 64 MiB of pixels.
            reader.setAllocationLimit(64);
            const QImage decoded = reader.read();
            if (!decoded.isNull()) picture = QPixmap::fromImage(decoded);
        }
    } catch (const std::exception&) {
        // Refused, cut off, too large or too slow: shown as failed.
    }
    if (!*alive) co_return;
    Entry& entry = _entries[url];
    entry.image = picture;
    // A non-200 status, a thrown error or an undecodable body all leave the picture null, hence
    // Failed.
    entry.state = picture.isNull() ? State::Failed : State::Ready;
    emit finished(url);
}

}  // namespace quorvane::screens
