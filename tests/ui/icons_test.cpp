// The icons: every name of the table is the package's glyph for that name, icons are drawn in the
// colour asked for within their box, and a missing font is said in the log and draws nothing.
#include "ui/icons.h"

#include "util/log.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::ui {
namespace {

// The package's own list of names and code points (a stylesheet map: "name": e8b6,).
std::map<std::string, char32_t> packageCodePoints() {
    // If the package is absent the map comes back empty, and the first test then fails its size
    // check.
    QFile file("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::map<std::string, char32_t> out;
    // One entry per line: the name in group 1, the hex code point in group 2, and an optional
    // trailing comma.
    static const QRegularExpression entry(QStringLiteral("^\\s*\"([a-z0-9_]+)\":\\s*([0-9a-f]+),?\\s*$"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = entry.match(QString::fromUtf8(line));
        // emplace keeps the first code point when a name appears twice.
        if (m.hasMatch()) out.emplace(m.captured(1).toStdString(), m.captured(2).toUInt(nullptr, 16));
    }
    return out;
}

TEST(Icons, EveryNameIsThePackagesGlyphOfThatName) {
    const std::map<std::string, char32_t> package = packageCodePoints();
    // More than 1000 entries tells an installed package from a missing or truncated one.
    ASSERT_GT(package.size(), 1000u) << "the package fonts-material-design-icons-iconfont is not installed";
    const QRawFont font(defaultIconFontPath(), 24);
    ASSERT_TRUE(font.isValid());
    std::string previous;
    for (const IconName& icon : kIconNames) {
        const std::string name(icon.name);
        // Strictly less than the previous name checks order and uniqueness in one comparison.
        EXPECT_LT(previous, name) << "the table is sorted and holds each name once";
        previous = name;
        const auto it = package.find(name);
        // ASSERT stops the test at the first unknown name, since the next checks need its package
        // entry.
        ASSERT_NE(it, package.end()) << name << " is not a name of the icon set";
        EXPECT_EQ(icon.codePoint, it->second) << name;
        EXPECT_TRUE(font.supportsCharacter(icon.codePoint)) << name << ": the font has no glyph";
    }
}

// Pixels of a drawn icon: how many are (close to) the colour, and whether any lie outside `box`.
struct Ink {
    int inColour = 0;
    int outsideBox = 0;
};
// Pixels under half opacity are ignored. Any remaining pixel outside box counts as outside, and a
// pixel within 40 of the colour on each channel counts as in colour.
Ink inkOf(const QImage& image, const QRect& box, const QColor& colour) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            if (!box.contains(x, y)) ++ink.outsideBox;
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++ink.inColour;
        }
    return ink;
}

TEST(Icons, AreDrawnInTheColourAskedForInsideTheirBox) {
    ASSERT_TRUE(loadIconFont());
    // Each icon is drawn into the middle 32×32 of a transparent 64×64 image, so ink outside box
    // means the icon spilled over.
    for (const Icon icon : {Icon("share"), Icon("print"), Icon("search"), Icon("arrow_drop_down")}) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRect box(16, 16, 32, 32);
        {
            QPainter p(&image);
            paintIcon(p, box, icon, QColor(0xD3, 0x2F, 0x2F));
        }
        const Ink ink = inkOf(image, box, QColor(0xD3, 0x2F, 0x2F));
        EXPECT_GT(ink.inColour, 15) << icon.name();
        EXPECT_EQ(ink.outsideBox, 0) << icon.name();
    }
    const QPixmap pixmap = iconPixmap("settings", Qt::white, 20);
    // The device-independent size is checked so that the result holds whatever the device pixel
    // ratio.
    EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(20, 20));
}

TEST(Icons, AMissingFontIsLoggedAndDrawsEmptyIconsOfTheirSize) {
    std::vector<std::string> lines;
    // Captures each log line so the failed loads can be checked for exactly one message each.
    log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    QTemporaryDir dir;
    QFile notAFont(dir.filePath("broken.ttf"));
    ASSERT_TRUE(notAFont.open(QIODevice::WriteOnly));
    notAFont.write("not a font");
    notAFont.close();
    // A missing file and a file of non-font bytes must fail in the same way.
    for (const QString& path : {dir.filePath("missing.ttf"), notAFont.fileName()}) {
        lines.clear();
        EXPECT_FALSE(loadIconFont(path));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Icon font error: cannot load " + path.toStdString()), std::string::npos) << lines[0];
        // Even after a failed load, iconPixmap returns an image of the asked size, with no black
        // ink.
        const QImage image = iconPixmap("share", Qt::black, 24).toImage();
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(24, 24));
        EXPECT_EQ(inkOf(image, image.rect(), Qt::black).inColour, 0) << "nothing drawn without the font";
    }
    // The default font is loaded again so that drawing works after this test. The sink is cleared
    // before `lines` goes out of scope, because it writes into `lines`.
    EXPECT_TRUE(loadIconFont());
    log::setSink({});
    // Only inColour is checked here, so the box passed to inkOf does not change the result.
    EXPECT_GT(inkOf(iconPixmap("share", Qt::black, 24).toImage(), QRect(0, 0, 48, 48), Qt::black).inColour, 15)
        << "the font loaded again draws again";
}

}  // namespace
}  // namespace quorvane::ui
