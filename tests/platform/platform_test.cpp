// The preferences file, the known folders and reading a picked image.
#include "platform/image_picker.h"
#include "platform/known_folders.h"
#include "platform/preferences.h"
#include "platform/process_clock.h"
#include "support/hostile_files.h"
#include "util/errors.h"
#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

TEST(Preferences, ValuesSurviveARestartAndKeepTheirKinds) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/nested/preferences.json";
    {
        Preferences p(path);
        p.setBool(prefs::isLoggedIn, true);
        p.setString(prefs::loggedInUserUid, "uid-1");
        p.setString(prefs::loggedInUserEmail, "");
        p.setStringList(QString(prefs::deletedAdminBroadcastsPrefix) + "local", {"b1", "b2"});
        p.setString(prefs::userEmail, "x@y.zz");
        p.remove(prefs::userEmail);
    }
    Preferences p(path);
    EXPECT_EQ(p.getBool("isLoggedIn"), true);
    EXPECT_EQ(p.getString("loggedInUserUid"), "uid-1");
    EXPECT_EQ(p.getString("loggedInUserEmail"), "");
    EXPECT_EQ(p.getStringList("deleted_admin_broadcasts_local"), (QStringList{"b1", "b2"}));
    EXPECT_FALSE(p.containsKey("userEmail"));
    // Another kind under the key reads as none.
    EXPECT_EQ(p.getString("isLoggedIn"), std::nullopt);
    EXPECT_EQ(p.getBool("loggedInUserUid"), std::nullopt);
    EXPECT_EQ(p.getStringList("loggedInUserUid"), std::nullopt);
}

TEST(Preferences, AWriteOverADirectoryRaises) {
    // Works for every user: the file's place is taken by a folder.
    QTemporaryDir dir;
    const QString path = dir.path() + "/preferences.json";
    QDir().mkpath(path);
    Preferences p(path);
    EXPECT_THROW(p.setBool("isLoggedIn", true), AppError);
    EXPECT_FALSE(p.containsKey("isLoggedIn"));  // memory agrees with the file
}

// A file that cannot be read as preferences is logged, counts as empty and is replaced by the
// next write: malformed text, another JSON value, and what is not a small regular file (a FIFO
// would block start-up; a huge file took seconds and gigabytes to parse) without reading it.
TEST(Preferences, AnUnreadableFileCountsAsEmptyAndIsReplaced) {
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* logged;
    } cases[] = {
        {"malformed", [](const QString& p) { return testing::writeFileOfSize(p, 9, '{'); }, "not valid JSON"},
        {"list", [](const QString& p) { return testing::writeFileOfSize(p, 1, '7'); }, "is not a JSON object"},
        {"fifo", [](const QString& p) { return testing::makeFifo(p); }, "is not a regular file"},
        {"oversized",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write("{\"k\": \"" + QByteArray(1024 * 1024, 'x') + "\"}") > 0;
         },
         "is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/preferences.json";
        ASSERT_TRUE(c.make(path));
        std::vector<std::string> lines;
        log::setSink([&](std::string_view line) { lines.emplace_back(line); });
        std::unique_ptr<Preferences> p;
        testing::expectReturnsWithoutBlocking([&] { p = std::make_unique<Preferences>(path); }, path);
        log::setSink({});
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->keys().isEmpty());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Preferences read error: the file ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        if (std::string(c.name) == "fifo") QFile::remove(path);  // QSaveFile does not replace a FIFO
        p->setString("k", "v");
        EXPECT_EQ(Preferences(path).getString("k"), "v");
    }
}

TEST(KnownFolders, EnvironmentNamesTheFoldersAndTheyAreCreated) {
    QTemporaryDir dir;
    const QString docs = dir.path() + "/docs/sub";
    const QString data = dir.path() + "/data";
    qputenv("QUORVANE_DOCUMENTS_DIR", docs.toUtf8());
    qputenv("QUORVANE_APP_DATA_DIR", data.toUtf8());
    EXPECT_EQ(documentsFolder(), QDir(docs).absolutePath());
    EXPECT_EQ(appDataFolder(), QDir(data).absolutePath());
    EXPECT_TRUE(QFileInfo(docs).isDir());
    EXPECT_TRUE(QFileInfo(data).isDir());
    // A folder that cannot be made is an error, not an empty path.
    QFile file(dir.path() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("QUORVANE_DOCUMENTS_DIR", (dir.path() + "/plain-file/docs").toUtf8());
    EXPECT_THROW(documentsFolder(), AppError);
    qunsetenv("QUORVANE_DOCUMENTS_DIR");
    qunsetenv("QUORVANE_APP_DATA_DIR");
}

TEST(KnownFolders, DocumentsIsTheUsersDocumentsFolder) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    QDir(home.path()).mkpath("config");
    QFile dirs(home.path() + "/config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/MyDocuments\"\n");
    dirs.close();
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    const QString folder = documentsFolder();
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(folder, home.path() + "/MyDocuments");
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(ImagePicker, ReadsTheChosenFileAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/logo.webp";
    const QByteArray bytes("RIFF\0\0\0\0WEBPVP8 ", 16);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_EQ(readPickedFile(path), bytes);
    EXPECT_THROW(readPickedFile(dir.path() + "/missing.png"), AppError);
    for (const char* ext : {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.webp", "*.gif", "*.tif", "*.tiff", "*.apng"})
        EXPECT_NE(std::string(kImageFileFilter).find(ext), std::string::npos) << ext;
}

// The start time is the 22nd field of /proc/<pid>/stat, counted after the program's name, which
// sits in parentheses and may hold spaces and parentheses of its own.
TEST(ProcessClock, ReadsTheStartTimeAfterTheProgramsName) {
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21";
    struct Case {
        std::string stat;
        std::optional<uint64_t> ticks;
    };
    const Case cases[] = {
        {"4242 (quorvane)" + tail, 987654},
        {"4242 (a b) c) (d)" + tail, 987654},
        {"4242 ()" + tail, 987654},
        {"4242 (quorvane) S 1 2 3", std::nullopt},                                       // too few fields
        {"4242 quorvane" + tail, std::nullopt},                                          // no name in parentheses
        {"4242 (quorvane) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 20", std::nullopt},
        {"4242 (quorvane) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12x 20", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(startTicksFromStat(c.stat), c.ticks) << c.stat;
}

TEST(ProcessClock, CountsFromBeforeTheProgramsOwnCode) {
    const std::optional<int64_t> first = millisecondsSinceProcessStart();
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, 0);
    EXPECT_GE(*millisecondsSinceProcessStart(), *first);
}

}  // namespace
}  // namespace quorvane::platform
