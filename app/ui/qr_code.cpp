/*
 * Encodes the text with libqrencode and paints each dark module as a black square on a white
 * image, leaving a two-module margin on every side.
 */
#include "ui/qr_code.h"

#include <memory>
#include <string>

#include <QPainter>
#include <qrencode.h>

namespace quorvane::ui {

QImage qrCodeImage(std::string_view text, int size) {
    const std::string data(text);
    // The unique_ptr hands the encoder's result to QRcode_free on every return path; a null
    // result, when encoding fails, gives a null QImage.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    const int quiet = 2;
    const int modules = code->width + 2 * quiet;
    // The scale is rounded down so the image fits within size. For example, width 25 gives 29
    // modules, and size 300 gives scale 10 and a 290 px image. A size below the module count still
    // gets scale 1, so that image is larger than size.
    const int scale = std::max(1, size / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each libqrencode module byte marks a dark module.
            if (code->data[y * code->width + x] & 1) {
                p.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
            }
        }
    }
    return image;
}

}  // namespace quorvane::ui
