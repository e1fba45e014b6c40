// Image values of invoices come from other devices and backups: each kind is loaded, and files
// that are not regular image files, slow servers and oversized replies give no image.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "screens/invoice_pdf.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "util/log.h"

namespace quorvane {
namespace {

using nestra::Value;

// Encodes a 3×3 red image as PNG into memory, so each test compares the loader's output with exact
// bytes; a successful load must give back these bytes unchanged.
QByteArray png() {
    QImage image(3, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class PdfImages : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::string> lines;
    // The sink's closure captures `this`, so TearDown removes it before the fixture and its
    // `lines` are destroyed.
    void SetUp() override { log::setSink([this](std::string_view l) { lines.emplace_back(l); }); }
    void TearDown() override { log::setSink({}); }

    // The QFile closes at the end of this scope, which flushes the bytes before the returned path
    // is used; a failed open is only a non-fatal expectation, and the path is returned anyway.
    QString file(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Matches whole log lines exactly, so each expected message must be complete, including any
    // path it names.
    bool logged(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }

    // A fresh loader is made for each call with the given timeout. The value goes through
    // StoredImage::of, and the task is run to completion. The label is the prefix of every log
    // line the tests check.
    std::optional<QByteArray> load(Value v, int timeoutMs = PdfImageLoader::kNetworkTimeoutMs) {
        PdfImageLoader loader(timeoutMs);
        return testing::runTask(loader.load(StoredImage::of(v), QStringLiteral("Company Logo")));
    }
};

TEST_F(PdfImages, EveryKindOfStoredValue) {
    const QByteArray image = png();
    const QString path = file("logo.png", image);
    EXPECT_EQ(load(Value(Value::Bytes(image.begin(), image.end()))), image);
    EXPECT_EQ(load(Value("data:image/png;base64," + image.toBase64().toStdString())), image);
    // A plain path is loaded and also logged with that same path, which the next line checks.
    EXPECT_EQ(load(Value(path.toStdString())), image);
    EXPECT_TRUE(logged("Company Logo loaded from file: " + path.toStdString()));
    EXPECT_EQ(load(Value("file://" + path.toStdString())), image);

    // A list of numbers: each element's low eight bits, texts parsed, unreadable ones 0.
    EXPECT_EQ(load(Value(Value::List{Value(256 + 137), Value("80"), Value("x")})), QByteArray("\x89P\0", 3));
    EXPECT_TRUE(logged("Company Logo loaded from byte list"));
    // EXPECT_FALSE checks that the optional is empty; a present but empty array would fail here.
    EXPECT_FALSE(load(Value("   ")));
    EXPECT_FALSE(load(Value(Value::Bytes{})));
}

TEST_F(PdfImages, OnlyRegularImageFilesWithinTheCapAreRead) {
    const QString fifo = dir.filePath("pipe");
    // A named pipe with no writer would block any reader on open, so the loader must refuse it by
    // file type before reading, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString big = dir.filePath("big.png");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png());
        // Resizing keeps the valid image head and pads with zeros to one byte past the cap, so
        // only the size check can reject this file.
        ASSERT_TRUE(f.resize(PdfImageLoader::kMaxImageBytes + 1));
    }
    const struct {
        QString path;
        const char* log;
    } cases[] = {
        {fifo, "Company Logo file image error: not a regular file"},
        {"/dev/zero", "Company Logo file image error: not a regular file"},
        {dir.path(), "Company Logo file image error: not a regular file"},
        {file("notes.txt", "secret notes, not an image"), "Company Logo file image error: the file is not an image"},
        {big, "Company Logo file image error: the file is larger than 8 MiB"},
        {dir.filePath("missing.png"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Cleared for each case, so `logged` sees only this case's output.
        lines.clear();
        EXPECT_FALSE(load(Value(c.path.toStdString())));
        // A null log marks the missing file, whose message embeds the run-time temporary path, so
        // it is built here.
        const std::string expected =
            c.log ? c.log : "Company Logo file does not exist: " + dir.filePath("missing.png").toStdString();
        EXPECT_TRUE(logged(expected)) << (lines.empty() ? "" : lines.back());
    }
}

TEST_F(PdfImages, NetworkImages) {
    testing::FakeHttpServer server;
    const QByteArray image = png();
    // Routes: an image with its content type, an HTML page that answers 200, a reply that never
    // arrives, and 404 for anything else.
    server.setHandler([&](const testing::RecordedRequest& r) {
        if (r.path() == "/logo.png") return testing::FakeReply{200, image, {{"Content-Type", "image/png"}}};
        if (r.path() == "/page.html") return testing::FakeReply{200, "<html></html>", {}};
        if (r.path() == "/slow") {
            testing::FakeReply reply;
            reply.hang = true;
            return reply;
        }
        return testing::FakeReply{404, "", {}};
    });
    EXPECT_EQ(load(Value((server.baseUrl() + "/logo.png").toStdString())), image);
    EXPECT_TRUE(logged("Company Logo loading network image"));
    EXPECT_FALSE(load(Value((server.baseUrl() + "/missing.png").toStdString())));
    // A 200 reply whose body is not an image still gives no image.
    EXPECT_FALSE(load(Value((server.baseUrl() + "/page.html").toStdString())));
    lines.clear();
    // A 200 ms timeout bounds the hanging reply. The error text after the prefix is not fixed, so
    // a prefix test (rfind at 0) is used, and the earlier clear ensures the match comes from this
    // load.
    EXPECT_FALSE(load(Value((server.baseUrl() + "/slow").toStdString()), 200));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Company Logo network image error: ", 0) == 0;
    }));
}

}  // namespace
}  // namespace quorvane
