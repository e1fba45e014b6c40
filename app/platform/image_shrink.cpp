/*
 * Shrinks a broadcast picture by trying smaller sizes and lower JPEG qualities until one fits the
 * byte limit. It can also run that work on a worker thread and await the result.
 */
#include "platform/image_shrink.h"

#include <QBuffer>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include <qcoro/qcorofuture.h>

#include "util/log.h"

namespace quorvane::platform {

namespace {

int clampSide(double side) {
    // The lower bound 1 keeps a very thin image at least one pixel wide or tall.
    return std::clamp(static_cast<int>(std::round(side)), 1, kBroadcastImageMaxSide);  // round: half away from zero
}

QByteArray encodeJpeg(const QImage& image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) throw std::runtime_error("JPEG encoding failed");
    return out;
}

QImage resized(const QImage& decoded, QSize size) {
    // Smooth transformation: bilinear filtering with averaging when shrinking.
    return decoded.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QSize firstBroadcastImageSize(QSize decoded) {
    // A picture of 4000 × 3000 gives s = 0.32 and 1280 × 960; a longer side of 1280 or less gives
    // s ≥ 1 and the size unchanged.
    const double s = double(kBroadcastImageMaxSide) / std::max(decoded.width(), decoded.height());
    if (s >= 1) return decoded;
    return QSize(clampSide(decoded.width() * s), clampSide(decoded.height() * s));
}

std::optional<QByteArray> compressNotificationImage(const QByteArray& bytes, qsizetype maxBytes) {
    try {
        QImage decoded;
        if (!decoded.loadFromData(bytes) || decoded.isNull()) return std::nullopt;
        QSize size = firstBroadcastImageSize(decoded.size());
        QImage current = resized(decoded, size);
        // Starting from 1280 × 960, qualities 82, 72, 62, 52 and 42 are tried at 1280 × 960, 1024
        // × 768, 819 × 614, 655 × 491 and 524 × 393. Quality 35 then reuses 524 × 393.
        for (int quality : {82, 72, 62, 52, 42}) {
            QByteArray jpeg = encodeJpeg(current, quality);
            if (jpeg.size() <= maxBytes) return jpeg;
            if (quality != 42) {
                size = QSize(clampSide(size.width() * 0.8), clampSide(size.height() * 0.8));
                // Each size is resampled from the decoded original, so losses from earlier resizes
                // do not add up.
                current = resized(decoded, size);
            }
        }
        QByteArray last = encodeJpeg(current, 35);
        if (last.size() <= maxBytes) return last;
        return std::nullopt;
    } catch (const std::exception& e) {
        log::line(std::string("Notification image compression error: ") + e.what());
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> compressNotificationImageInBackground(QByteArray bytes) {
    // The future is a local: g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<std::optional<QByteArray>> work =
        QtConcurrent::run([input = std::move(bytes)] { return compressNotificationImage(input, kBroadcastImageMaxBytes); });
    std::optional<QByteArray> result = co_await work;
    co_return result;
}

}  // namespace quorvane::platform
