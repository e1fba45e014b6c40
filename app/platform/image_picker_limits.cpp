/*
 * Brings picked images within a size limit before they are stored, and wraps another picker so
 * that everything it returns passes through that limit.
 */
#include "platform/image_picker_limits.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace quorvane::platform {

QByteArray limitPickedImage(const QByteArray& bytes) {
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // The size is read from the header, so an image within the limits is never decoded.
    const QSize size = reader.size();
    // An invalid size means Qt cannot read the bytes as an image, so they are returned as they
    // are.
    if (!size.isValid() || (size.width() <= kMaxPickedImageSide && size.height() <= kMaxPickedImageSide)) {
        return bytes;
    }
    reader.setAutoTransform(true);
    // Keeps the aspect ratio within the square: 3200 × 2400 becomes 1600 × 1200.
    reader.setScaledSize(size.scaled(kMaxPickedImageSide, kMaxPickedImageSide, Qt::KeepAspectRatio));
    const QImage scaled = reader.read();
    if (scaled.isNull()) return bytes;
    // JPEG has no alpha, so the image is painted onto opaque white first; otherwise transparent
    // areas would have no defined colour.
    QImage flat(scaled.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, scaled);
    }
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    // A failed decode or encode returns the original bytes rather than nothing.
    if (!flat.save(&target, "JPEG", kPickedImageQuality)) return bytes;
    return out;
}

QCoro::Task<std::optional<QByteArray>> LimitedImagePicker::pickImage(QWidget* parent) {
    auto picked = co_await _inner.pickImage(parent);
    if (picked) picked = limitPickedImage(*picked);
    co_return picked;
}

}  // namespace quorvane::platform
