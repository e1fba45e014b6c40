// QR codes drawn as images (the UPI payment code).
#pragma once

#include <QImage>
#include <string_view>

namespace quorvane::ui {

// The QR code of the text (error correction level M, with a quiet zone of two modules), black on
// white, scaled to about `size` pixels square. A null image when the text cannot be encoded.
QImage qrCodeImage(std::string_view text, int size);

}  // namespace quorvane::ui
