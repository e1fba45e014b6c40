// Shrinking a broadcast picture, and loading pictures from cloud addresses within limits.
#include "inbox_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>

#include "platform/image_shrink.h"
#include "screens/remote_image.h"

namespace quorvane::testing {
namespace {

// The image is written into a byte array in the named format through a QBuffer; the result of save
// is not checked.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A gradient compresses well, so JPEG output stays small at full size. The max with 1 guards
// against division by zero.
QImage smooth(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / std::max(w, 1), y * 255 / std::max(h, 1), 90));
    return image;
}

// Random pixels do not compress: they force the smaller sizes and lower qualities.
QImage noise(int w, int h) {
    // The fixed seed 7 gives the same noise on every run, so the sizes it reaches are repeatable.
    // Or-ing 0xff000000 makes every pixel opaque.
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

// Only a longer side above 1280 is scaled down to 1280, keeping the ratio. 4000 × 3000 becomes
// 1280 × 960, 1 × 5000 becomes 1 × 1280, and 2561 × 3 becomes 1280 × 1. Sizes up to 1280 stay as
// they are.
TEST(BroadcastImage, FirstSizeKeepsTheLongerSideWithin1280) {
    const std::vector<std::pair<QSize, QSize>> sizes = {
        {{4000, 3000}, {1280, 960}}, {{1000, 800}, {1000, 800}}, {{1, 5000}, {1, 1280}},
        {{1280, 1280}, {1280, 1280}}, {{3000, 4000}, {960, 1280}}, {{2561, 3}, {1280, 1}}};
    for (const auto& [in, out] : sizes) EXPECT_EQ(platform::firstBroadcastImageSize(in), out) << in.width() << "x" << in.height();
}

TEST(BroadcastImage, ResultsStayWithinTheByteLimit) {
    // Each case gives the input bytes, the byte limit and the output sizes accepted, in place of
    // one exact size.
    struct Case {
        const char* name;
        QByteArray input;
        qsizetype limit;
        std::vector<QSize> allowed;  // sizes the result may have; empty: no result
    };
    // The noise is encoded once as an uncompressed BMP and shared by the three noise cases.
    const QByteArray noisy = encoded(noise(1600, 1200), "BMP");
    const qsizetype limit = platform::kBroadcastImageMaxBytes;
    // The noise sizes are 1280 × 960 and then successive 80 % steps with fractions dropped, such
    // as 1024 × 768 and 819 × 614. With a limit of 1000 bytes, no size fits and nullopt is
    // expected.
    const std::vector<Case> cases = {
        {"small smooth PNG keeps its size", encoded(smooth(1000, 800), "PNG"), limit, {{1000, 800}}},
        {"large smooth picture shrinks to 1280", encoded(smooth(2600, 1300), "BMP"), limit, {{1280, 640}}},
        {"thin strip", encoded(smooth(1, 5000), "PNG"), limit, {{1, 1280}}},
        {"noise within the limit", noisy, limit,
         {{1280, 960}, {1024, 768}, {819, 614}, {655, 491}, {524, 393}}},
        // Noise misses a small limit at 1280 × 960: 80 % steps, each from the decoded picture.
        {"noise under a small limit", noisy, 200000, {{1024, 768}, {819, 614}, {655, 491}, {524, 393}}},
        {"nothing fits", noisy, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> jpeg = platform::compressNotificationImage(c.input, c.limit);
        // The asserted presence must match the case, and cases with no result skip the size
        // checks.
        ASSERT_EQ(jpeg.has_value(), !c.allowed.empty());
        if (!jpeg) continue;
        EXPECT_LE(jpeg->size(), c.limit);
        // FF D8 is the JPEG start-of-image marker, so the output is a JPEG whatever format came
        // in.
        EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
        const QSize size = QImage::fromData(*jpeg).size();
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), size), c.allowed.end()) << size.width() << "x" << size.height();
    }
    // Bytes that do not decode and empty input both give nullopt under the default limit.
    EXPECT_FALSE(platform::compressNotificationImage("GIF89a but not really").has_value());
    EXPECT_FALSE(platform::compressNotificationImage(QByteArray()).has_value());
}

TEST(BroadcastImage, WorkerGivesTheSameResult) {
    const QByteArray input = encoded(smooth(300, 200), "PNG");
    // The background version, run to completion, gives byte-for-byte the same output as the direct
    // call.
    EXPECT_EQ(runTask(platform::compressNotificationImageInBackground(input)), platform::compressNotificationImage(input));
}

// Only the plain PNG answer loads. Non-image bodies, oversized bodies, a hung reply, a 404, a
// redirect and non-HTTP or malformed addresses all end as Failed.
TEST(RemoteImages, OnlySafeAddressesThatAnswerAPictureLoad) {
    FakeHttpServer server;
    const QByteArray png = encoded(smooth(40, 20), "PNG");
    server.setHandler([&](const RecordedRequest& r) {
        FakeReply reply;
        if (r.path() == "/ok.png") reply.body = png;
        if (r.path() == "/text") reply.body = "<html>not a picture</html>";
        // The body is 10 bytes over the cache's limit.
        if (r.path() == "/huge") reply.body = QByteArray(screens::RemoteImageCache::kMaxImageBytes + 10, 'x');
        // This reply never answers, so the 300 ms call deadline is what fails it.
        if (r.path() == "/slow") reply.hang = true;
        if (r.path() == "/missing") reply.status = 404;
        if (r.path() == "/moved") {
            reply.status = 302;
            // The redirect points at the working PNG, but the case still expects Failed, so the
            // redirect does not end in a loaded picture.
            reply.headers = {{"Location", (server.baseUrl() + "/ok.png").toUtf8()}};
        }
        return reply;
    });
    cloud::HttpLimits limits;
    limits.callDeadlineMs = 300;
    screens::RemoteImageCache cache(nullptr, limits);
    using State = screens::RemoteImageCache::State;
    const std::vector<std::pair<QString, State>> cases = {
        {server.baseUrl() + "/ok.png", State::Ready},
        {server.baseUrl() + "/text", State::Failed},
        {server.baseUrl() + "/huge", State::Failed},
        {server.baseUrl() + "/slow", State::Failed},
        {server.baseUrl() + "/missing", State::Failed},
        {server.baseUrl() + "/moved", State::Failed},
        {"file:///etc/passwd", State::Failed},
        {"not a url at all", State::Failed},
    };
    QSignalSpy finished(&cache, &screens::RemoteImageCache::finished);
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url.toStdString());
        while (cache.state(url) == State::Loading) ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(cache.state(url), expected);
    }
    EXPECT_EQ(cache.image(server.baseUrl() + "/ok.png").size(), QSize(40, 20));
    // No request ever reached the server with the local file's path.
    for (const auto& r : server.requests()) EXPECT_NE(r.path(), "/etc/passwd");
}

}  // namespace
}  // namespace quorvane::testing
