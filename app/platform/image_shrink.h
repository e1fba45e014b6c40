// Shrinks a picture for a broadcast: a JPEG of at most 921,600 bytes whose longer side is at
// most 1280 pixels.
//
// The picture is decoded once; its size is scaled down to 1280 on the longer side (each side
// rounded half away from zero and kept within 1..1280), then encoded at quality 82, 72, 62, 52
// and 42 until one encoding fits. After each miss but the last the size becomes 80 % of the
// previous one, always resampled from the decoded picture. Last comes quality 35 at the last
// size. Nothing fits, or the bytes are no picture: none.
#pragma once

#include <QByteArray>
#include <QSize>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvane::platform {

inline constexpr qsizetype kBroadcastImageMaxBytes = 921600;
inline constexpr int kBroadcastImageMaxSide = 1280;

// The JPEG bytes, or none. Failures are logged as "Notification image compression error: ...".
// `maxBytes` is the broadcast limit unless a test asks for less.
std::optional<QByteArray> compressNotificationImage(const QByteArray& bytes,
                                                    qsizetype maxBytes = kBroadcastImageMaxBytes);

// The same on a worker thread, awaited from the event loop (a large picture takes long enough
// to freeze the window). The work shares no state with the caller.
QCoro::Task<std::optional<QByteArray>> compressNotificationImageInBackground(QByteArray bytes);

// The size before the first encoding: scaled down to 1280 on the longer side when larger.
QSize firstBroadcastImageSize(QSize decoded);

}  // namespace quorvane::platform
