// Printing through a real print system (a private cupsd whose printer writes what it is sent to
// a file), and saving for sharing, which writes atomically.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include "pdf/private_cups.h"
#include "platform/printing.h"
#include "screens/invoice_pdf.h"
#include "util/errors.h"

namespace quorvane {
namespace {

class PrivateCups : public ::testing::Test {
protected:
    void SetUp() override {
        const QString why = testing::PrivateCups::unavailableReason();
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
        const QString failed = cups.start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    testing::PrivateCups cups;
};

TEST_F(PrivateCups, TheDocumentReachesThePrinterAsItIs) {
    const QByteArray pdf = drawInvoicePdf(readInvoiceDocument(nestra::Value(nestra::Value::Map{}), CompanyModel{}, {}), {}, {});
    // Submitted from a worker thread, as the desktop printing does.
    QtConcurrent::run([&] { platform::submitPdfJob(testing::PrivateCups::kQueue, "Document", pdf); }).waitForFinished();
    ASSERT_TRUE(cups.drained());
    EXPECT_EQ(cups.output(), pdf);
    EXPECT_EQ(cups.completedTitles(), QStringList{"Document"});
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
