// Printing through a real print system: a private cupsd on its own socket and folder with a
// file-device printer whose filter passes PDF through, so the job's output can be compared
// with the document sent. Saving for sharing writes atomically.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cups/cups.h>
#include <unistd.h>

#include "platform/printing.h"
#include "screens/invoice_pdf.h"
#include "util/errors.h"

namespace quorvane {
namespace {

void writeText(const QString& path, const QString& text, QFileDevice::Permissions perms = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.toUtf8());
    f.close();
    if (perms) f.setPermissions(perms);
}

class PrivateCups : public ::testing::Test {
protected:
    QString root;
    QProcess cupsd;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the print system runs filters only when started as root";
        if (QStandardPaths::findExecutable("cupsd", {"/usr/sbin"}).isEmpty() ||
            QStandardPaths::findExecutable("lpadmin", {"/usr/sbin"}).isEmpty()) {
            GTEST_SKIP() << "cupsd or lpadmin is not installed (scripts/install-deps installs them)";
        }
        // A world-readable folder: filters run as an unprivileged user and must reach bin/ and out/.
        root = QDir::temp().filePath(QStringLiteral("quorvane-cups-%1").arg(::getpid()));
        QDir(root).removeRecursively();
        for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log", "run", "out", "bin"}) {
            ASSERT_TRUE(QDir().mkpath(root + "/" + sub));
        }
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        for (const char* sub : {"", "/bin"}) QFile::setPermissions(root + sub, open);
        QFile::setPermissions(root + "/out", open | QFileDevice::WriteGroup | QFileDevice::WriteOther);
        writeText(root + "/etc/cupsd.conf",
                  "Listen " + root + "/run/cups.sock\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\n"
                  "DefaultShared No\n<Location />\nOrder allow,deny\n</Location>\n");
        writeText(root + "/etc/cups-files.conf",
                  "ServerRoot " + root + "/etc\nRequestRoot " + root + "/spool\nTempDir " + root + "/spool/tmp\n" +
                      "CacheDir " + root + "/cache\nStateDir " + root + "/state\nErrorLog " + root + "/log/error_log\n" +
                      "AccessLog " + root + "/log/access_log\nPageLog " + root + "/log/page_log\nPrintcap " + root +
                      "/state/printcap\nFileDevice Yes\n");
        writeText(root + "/bin/pdfpassthru", "#!/bin/sh\nexec cat -- \"${6:-/dev/stdin}\"\n", open);
        writeText(root + "/passthru.ppd",
                  "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
                  "*LanguageEncoding: ISOLatin1\n*PCFileName: \"PASSTHRU.PPD\"\n*Manufacturer: \"Test\"\n"
                  "*Product: \"(Passthru)\"\n*ModelName: \"Passthru\"\n*ShortNickName: \"Passthru\"\n"
                  "*NickName: \"Passthru\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: True\n"
                  "*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n*TTRasterizer: Type42\n"
                  "*cupsVersion: 2.4\n*cupsFilter: \"application/pdf 0 " + root + "/bin/pdfpassthru\"\n"
                  "*OpenUI *PageSize/Page Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
                  "*DefaultPageSize: A4\n*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
                  "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageSize\n"
                  "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
                  "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
                  "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
                  "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
                  "*ImageableArea Letter/Letter: \"0 0 612 792\"\n*DefaultPaperDimension: A4\n"
                  "*PaperDimension A4/A4: \"595 842\"\n*PaperDimension Letter/Letter: \"612 792\"\n");
        cupsd.start("/usr/sbin/cupsd", {"-f", "-c", root + "/etc/cupsd.conf", "-s", root + "/etc/cups-files.conf"});
        ASSERT_TRUE(cupsd.waitForStarted());
        const QString socket = root + "/run/cups.sock";
        for (int i = 0; i < 500 && !QFileInfo::exists(socket); ++i) QThread::msleep(10);
        ASSERT_TRUE(QFileInfo::exists(socket)) << "cupsd did not start";
        // New threads of libcups read the server from the environment.
        qputenv("CUPS_SERVER", socket.toUtf8());
        cupsSetServer(socket.toUtf8().constData());
        QProcess lpadmin;
        lpadmin.start("/usr/sbin/lpadmin", {"-h", socket, "-p", "testpdf", "-E", "-v", "file://" + root + "/out/job.pdf",
                                            "-P", root + "/passthru.ppd"});
        ASSERT_TRUE(lpadmin.waitForFinished(30'000));
        ASSERT_EQ(lpadmin.exitCode(), 0) << lpadmin.readAllStandardError().toStdString();
    }

    void TearDown() override {
        if (cupsd.state() != QProcess::NotRunning) {
            cupsd.terminate();
            cupsd.waitForFinished(10'000);
        }
        qunsetenv("CUPS_SERVER");
        if (!root.isEmpty()) QDir(root).removeRecursively();
    }

    // Waits for the queue to have no active job (the print system reports it; bounded).
    bool queueDrained() {
        for (int i = 0; i < 1000; ++i) {
            cups_job_t* jobs = nullptr;
            const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "testpdf", 0, CUPS_WHICHJOBS_ACTIVE);
            cupsFreeJobs(n, jobs);
            if (n == 0) return true;
            QThread::msleep(10);
        }
        return false;
    }
};

TEST_F(PrivateCups, TheDocumentReachesThePrinterAsItIs) {
    const QByteArray pdf = drawInvoicePdf(readInvoiceDocument(nestra::Value(nestra::Value::Map{}), CompanyModel{}, {}), {}, {});
    // Submitted from a worker thread, as the desktop printing does.
    QtConcurrent::run([&] { platform::submitPdfJob("testpdf", "Document", pdf); }).waitForFinished();
    ASSERT_TRUE(queueDrained());
    QFile out(root + "/out/job.pdf");
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), pdf);

    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "testpdf", 0, CUPS_WHICHJOBS_COMPLETED);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(jobs[0].title, "Document");
    cupsFreeJobs(n, jobs);
}

TEST_F(PrivateCups, AnUnknownQueueIsAClearError) {
    try {
        platform::submitPdfJob("no-such-printer", "Document", QByteArray("%PDF-1.4"));
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Printing failed: ", 0), 0u) << e.what();
    }
}

TEST(ShareFile, WrittenAtomically) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Ravi Kumar.pdf");
    platform::writeFileAtomically(path, "first");
    platform::writeFileAtomically(path, "second");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary left behind

    // A folder that does not exist: an error, and nothing written anywhere.
    EXPECT_THROW(platform::writeFileAtomically(dir.filePath("missing/x.pdf"), "x"), AppError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

}  // namespace
}  // namespace quorvane
