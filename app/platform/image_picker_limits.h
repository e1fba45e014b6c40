// The limits a picked company image is brought within before it is stored: at most 1600 × 1600
// pixels, written as JPEG of quality 85. A company's logo and signature are copied (as text and
// as bytes) into every bill and the whole invoices box lives in memory, so an unbounded photo
// would make every bill megabytes large.
#pragma once

#include <QByteArray>

#include "platform/image_picker.h"

namespace quorvane::platform {

inline constexpr int kMaxPickedImageSide = 1600;
inline constexpr int kPickedImageQuality = 85;

// An image within the limits, or bytes that are not an image Qt can read, come back unchanged;
// a larger one is scaled to fit (aspect ratio kept, transparency on white) and written as JPEG.
QByteArray limitPickedImage(const QByteArray& bytes);

// A picker that applies limitPickedImage to what another picker returns.
class LimitedImagePicker : public ImagePicker {
public:
    explicit LimitedImagePicker(ImagePicker& inner) : _inner(inner) {}
    QCoro::Task<std::optional<QByteArray>> pickImage(QWidget* parent) override;

private:
    ImagePicker& _inner;
};

}  // namespace quorvane::platform
