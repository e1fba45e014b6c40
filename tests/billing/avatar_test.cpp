// The company avatar of the home screen: every form a logo text takes (Base64 image data, an
// http(s) address, a file path), what a broken one shows and what it logs.
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include "models/company_model.h"
#include "screens/home_screen.h"
#include "screens/remote_image.h"
#include "support/fake_http_server.h"
#include "ui/theme.h"
#include "util/log.h"

namespace quorvane {
namespace {

// Every generated logo is filled with this green, and shown() recognises a logo by the red and
// green of the avatar's middle pixel against it.
const QColor kLogoColour(0x2E, 0x7D, 0x32);

// Returns the encoded 40x40 single-colour image. The same bytes serve as a file's contents and, as
// Base64, as a logo text.
QByteArray logoFile(const char* format) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(kLogoColour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// What a 40-pixel avatar shows: the logo (its colour in the middle, on white), the first letter
// on blue, or white while its address loads.
enum class Shows { logo, letter, white, other };
const char* nameOf(Shows s) {
    switch (s) {
    case Shows::logo: return "logo";
    case Shows::letter: return "letter";
    case Shows::white: return "white";
    default: return "something else";
    }
}

// Two pixels decide: the middle (20,20) and one near the top (20,3). The top is tested first, so a
// letter on the primary colour wins over any middle. The logo test allows up to 19 in red and
// green, so a JPEG that decodes to (0x30,0x7C,…) still counts as the logo, while blue is not
// compared.
Shows shown(const QPixmap& avatar) {
    const QImage image = avatar.toImage();
    const QColor middle = image.pixelColor(20, 20), top = image.pixelColor(20, 3);
    if (top == ui::colors::primary) return Shows::letter;
    if (std::abs(middle.green() - kLogoColour.green()) < 20 && std::abs(middle.red() - kLogoColour.red()) < 20)
        return Shows::logo;
    if (middle == QColor(Qt::white) && top == QColor(Qt::white)) return Shows::white;
    return Shows::other;
}

// Takes the log sink for its lifetime and sets an empty sink on destruction. has() tests the start
// of each line only, since rfind at position 0 cannot match later.
struct LogLines {
    LogLines() { log::setSink([this](std::string_view l) { lines.emplace_back(l); }); }
    ~LogLines() { log::setSink({}); }
    bool has(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::vector<std::string> lines;
};

TEST(CompanyAvatar, ShowsTheLogoThatItsTextGivesOrTheFirstLetter) {
    QTemporaryDir dir;
    const QString png = dir.filePath("logo.png");
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(logoFile("PNG"));
    }
    struct Case {
        std::string logoPath;
        Shows shows;
        const char* logged;  // a line that starts so, or none
    };
    // The case with two leading spaces still expects the data: form to be taken, as its Base64
    // error shows. A missing file shows the letter with no log expected, while a folder logs a
    // file error. An address without a loader falls back to the letter.
    const Case cases[] = {
        {"data:image/png;base64," + logoFile("PNG").toBase64().toStdString(), Shows::logo, nullptr},
        {logoFile("JPG").toBase64().toStdString(), Shows::logo, nullptr},  // bare Base64 of a JPEG ("/9j/")
        {"  data:image/png;base64,!!!", Shows::letter, "Company logo Base64 error: "},
        {"data:image/png;base64," + QByteArray("not a picture").toBase64().toStdString(), Shows::letter,
         "Company logo Base64 error: "},
        {png.toStdString(), Shows::logo, nullptr},
        {"file://" + png.toStdString(), Shows::logo, nullptr},
        {dir.filePath("missing.png").toStdString(), Shows::letter, nullptr},
        {dir.path().toStdString(), Shows::letter, "Company logo file error: "},  // a folder
        {"", Shows::letter, nullptr},
        {"https://logo.example/x.png", Shows::letter, nullptr},  // no loader given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logoPath.substr(0, 60));
        // A fresh sink and model for each case, so a line logged by one case cannot satisfy the
        // next.
        LogLines log;
        CompanyModel company;
        company.name = "acme";
        company.logoPath = c.logoPath;
        const Shows got = shown(screens::companyAvatar(company, 20));
        EXPECT_EQ(got, c.shows) << nameOf(got);
        // A null logged means no expectation about the log, not that nothing was logged.
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << ::testing::PrintToString(log.lines);
        }
    }
}

// The fake server answers only /logo.png with a PNG and anything else with 404. One cache serves
// both addresses: the first call starts the load and shows white, and after finished the same call
// shows the result.
TEST(CompanyAvatar, AnAddressShowsWhiteWhileItLoadsThenTheLogoOrTheLetter) {
    testing::FakeHttpServer server;
    server.setHandler([](const testing::RecordedRequest& r) {
        testing::FakeReply reply;
        if (r.path() == "/logo.png") reply.body = logoFile("PNG");
        else reply.status = 404;
        return reply;
    });
    screens::RemoteImageCache logos;
    for (const auto& [path, after] : {std::pair{"/logo.png", Shows::logo}, std::pair{"/gone.png", Shows::letter}}) {
        SCOPED_TRACE(path);
        CompanyModel company;
        company.name = "Acme";
        company.logoPath = (server.baseUrl() + path).toStdString();
        // The spy exists before the first call, so a finished emitted during that call is still
        // counted.
        QSignalSpy finished(&logos, &screens::RemoteImageCache::finished);
        EXPECT_EQ(shown(screens::companyAvatar(company, 20, &logos)), Shows::white);
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(shown(screens::companyAvatar(company, 20, &logos)), after);
    }
}

}  // namespace
}  // namespace quorvane
