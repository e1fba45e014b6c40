/*
 * Checks limitPickedImage: an image whose sides are both at most 1600 pixels comes back byte for
 * byte, a larger one is scaled to fit 1600 with its aspect ratio kept and rewritten as JPEG
 * whatever its format, and bytes that are not an image come back unchanged.
 */
#include "platform/image_picker_limits.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

QByteArray encoded(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_ARGB32);
    // The half-transparent fill gives the PNG an alpha channel, so a rewrite to JPEG changes its
    // bytes as well as its size.
    image.fill(QColor(200, 30, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format Qt cannot write fails the test here rather than yielding empty bytes later.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

TEST(PickedImageLimits, OnlyImagesBeyondTheLimitsAreScaledAndRewritten) {
    const struct {
        int width, height;
        const char* format;
        bool kept;
        QSize expected;
    } cases[] = {
        {1600, 1600, "PNG", true, {1600, 1600}},
        {300, 120, "JPEG", true, {300, 120}},
        {2000, 1500, "PNG", false, {1600, 1200}},
        {1000, 3200, "JPEG", false, {500, 1600}},
        {3200, 10, "BMP", false, {1600, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.format);
        const QByteArray original = encoded(c.width, c.height, c.format);
        const QByteArray limited = limitPickedImage(original);
        EXPECT_EQ(limited == original, c.kept);
        QImage back;
        ASSERT_TRUE(back.loadFromData(limited));
        EXPECT_EQ(back.size(), c.expected);
        if (!c.kept) {
            EXPECT_TRUE(limited.startsWith("\xFF\xD8"));  // JPEG
        }
    }
    const QByteArray notAnImage("not an image");
    EXPECT_EQ(limitPickedImage(notAnImage), notAnImage);
}

}  // namespace
}  // namespace quorvane::platform
