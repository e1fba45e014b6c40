// Printing and sharing from the home screen as a user does it: the row's icon, the dialog that
// opens, its button; through the desktop printing to a private cupsd or to a file. The program
// must go on working afterwards, and a row action whose screen closes while the document waits
// for its images must end quietly.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "billing/billing_fixture.h"
#include "pdf/private_cups.h"
#include "platform/printing.h"
#include "screens/home_screen.h"
#include "support/fake_http_server.h"
#include "support/navigator_window.h"
#include "ui/snack_bar.h"
#include "util/log.h"

namespace quorvane {
namespace {

constexpr int kWaitMs = 60'000;  // an upper bound only: every wait ends on its event

// Catches the first dialog of type D that is shown from now on.
template <class D>
class DialogCatcher : public QObject {
public:
    DialogCatcher() { qApp->installEventFilter(this); }
    ~DialogCatcher() override { qApp->removeEventFilter(this); }

    D* wait() {
        if (!_found) {
            QTimer::singleShot(kWaitMs, &_loop, &QEventLoop::quit);
            _loop.exec();
        }
        return _found;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && !_found) {
            if (auto* dialog = qobject_cast<D*>(watched)) {
                _found = dialog;
                _loop.quit();
            }
        }
        return false;
    }

private:
    D* _found = nullptr;
    QEventLoop _loop;
};

// Runs the event loop until `done` turns true (each step of the work checks it), bounded.
class Until {
public:
    void reached() {
        _reached = true;
        _loop.quit();
    }
    bool wait() {
        if (!_reached) {
            QTimer::singleShot(kWaitMs, &_loop, &QEventLoop::quit);
            _loop.exec();
        }
        return _reached;
    }

private:
    bool _reached = false;
    QEventLoop _loop;
};

QString pdfText(const QString& path) {
    QProcess p;
    p.start("pdftotext", {path, "-"});
    if (!p.waitForFinished(kWaitMs) || p.exitCode() != 0) return "pdftotext failed: " + p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A printing service that only counts what reaches it.
class CountingPrinting : public platform::PrintingService {
public:
    int calls = 0;
    QCoro::Task<void> layoutPdf(QWidget*, QString, QPageSize, std::function<QByteArray(const QPageSize&)>) override {
        ++calls;
        co_return;
    }
    QCoro::Task<void> sharePdf(QWidget*, QByteArray, QString) override {
        ++calls;
        co_return;
    }
};

class HomeScreenPdf : public testing::BillingTest {
protected:
    void SetUp() override {
        BillingTest::SetUp();
        window = testing::showNavigatorWindow({1000, 700}, nav);
        ui::SnackBar::clearRecorded();
    }
    void TearDown() override {
        window.reset();
        BillingTest::TearDown();
    }

    screens::HomeScreen* showHome(platform::PrintingService& printing) {
        BillingEnvironment env;
        env.invoices = service.get();
        env.currentUid = [] { return std::optional<std::string>("u1"); };
        CompanyModel company;
        company.id = "c1";
        company.name = "Acme";
        screens::HomeScreen::Links links;
        links.printing = &printing;
        auto* home = new screens::HomeScreen(env, company, links);
        nav->setInitialScreen(home);
        return home;
    }

    // A click on a row's icon, with the pointer there as a user's would be.
    static void clickIcon(screens::HomeScreen* home, const QRect& icon) {
        QWidget* viewport = home->transactionView()->viewport();
        QCursor::setPos(viewport->mapToGlobal(icon.center()));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, icon.center());
    }

    static void pressDialogButton(QDialog* dialog, QDialogButtonBox::StandardButton which) {
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        ASSERT_NE(buttons->button(which), nullptr);
        QTest::mouseClick(buttons->button(which), Qt::LeftButton);
    }

    // Taps the row's icon, lets `answer` fill in the dialog of type D that opens and press its
    // button, and returns when the action has ended (the list is rebuilt after every action).
    template <class D>
    void runRowAction(screens::HomeScreen* home, const QRect& icon, const std::function<void(D*)>& answer) {
        DialogCatcher<D> catcher;
        QSignalSpy ended(home->transactionView()->model(), &QAbstractItemModel::modelReset);
        clickIcon(home, icon);
        D* dialog = catcher.wait();
        ASSERT_NE(dialog, nullptr) << "no dialog opened";
        answer(dialog);
        ASSERT_TRUE(ended.wait(kWaitMs)) << "the action did not end";
    }

    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
};

// "Print to File" in the print dialog writes the document to the file named there.
TEST_F(HomeScreenPdf, PrintToFileWritesTheDocument) {
    addRecord(R"({"userUid":"u1","companyName":"Acme","invoiceNo":"42","customerName":"Ravi Traders"})");
    platform::DesktopPrinting printing;
    screens::HomeScreen* home = showHome(printing);
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.pdf");
    runRowAction<QPrintDialog>(home, home->printIconRect(0), [&](QPrintDialog* dialog) {
        auto* printers = dialog->findChild<QComboBox*>("printers");
        ASSERT_NE(printers, nullptr);
        const int toFile = printers->findText("Print to File (PDF)");
        ASSERT_GE(toFile, 0);
        printers->setCurrentIndex(toFile);
        auto* fileName = dialog->findChild<QLineEdit*>("filename");
        ASSERT_NE(fileName, nullptr);
        fileName->setText(path);
        pressDialogButton(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(ui::SnackBar::recorded().empty()) << ui::SnackBar::recorded().front().text.toStdString();
    EXPECT_TRUE(pdfText(path).contains("Invoice No.: 42"));
}

class PrintFromHomeScreen : public HomeScreenPdf {
protected:
    void SetUp() override {
        HomeScreenPdf::SetUp();
        const QString why = testing::PrivateCups::unavailableReason();
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
        const QString failed = cups.start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        HomeScreenPdf::TearDown();
        cups.stop();
    }

    // The test printer and Print, or Cancel.
    static void answerWithTestPrinter(QPrintDialog* dialog, bool print) {
        auto* printers = dialog->findChild<QComboBox*>("printers");
        ASSERT_NE(printers, nullptr);
        const int index = printers->findText(testing::PrivateCups::kQueue);
        ASSERT_GE(index, 0) << "the dialog does not offer the test printer";
        printers->setCurrentIndex(index);
        pressDialogButton(dialog, print ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    }

    testing::PrivateCups cups;
    platform::DesktopPrinting printing;
};

TEST_F(PrintFromHomeScreen, ThreeBillsInARowReachThePrinterAndTheProgramGoesOnWorking) {
    const std::vector<std::pair<std::string, std::string>> bills = {
        {"101", "Ravi Traders"}, {"102", "Sita Stores"}, {"103", "Gupta & Sons"}};
    for (const auto& [number, customer] : bills) {
        addRecord(R"({"userUid":"u1","companyName":"Acme","invoiceNo":")" + number + R"(","customerName":")" + customer +
                  R"(","items":[{"itemName":"Soap","qty":2,"price":100}]})");
    }
    screens::HomeScreen* home = showHome(printing);
    ASSERT_EQ(home->transactionView()->model()->rowCount(), 3);

    // Cancelled: nothing reaches the printer.
    runRowAction<QPrintDialog>(home, home->printIconRect(0), [](QPrintDialog* d) { answerWithTestPrinter(d, false); });
    ASSERT_TRUE(cups.drained());
    EXPECT_TRUE(cups.completedTitles().isEmpty());

    // The list shows the newest first: row r holds bills[2 - r].
    for (int row = 0; row < 3; ++row) {
        runRowAction<QPrintDialog>(home, home->printIconRect(row), [](QPrintDialog* d) { answerWithTestPrinter(d, true); });
        ASSERT_TRUE(cups.drained());
        const auto& [number, customer] = bills[static_cast<size_t>(2 - row)];
        const QString text = pdfText(cups.outputPath());
        EXPECT_TRUE(text.contains(QString::fromStdString("Invoice No.: " + number))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(customer))) << text.toStdString();
        EXPECT_EQ(cups.completedTitles().size(), row + 1);
    }
    EXPECT_EQ(cups.completedTitles(), QStringList({"Document", "Document", "Document"}));
    EXPECT_TRUE(ui::SnackBar::recorded().empty()) << ui::SnackBar::recorded().front().text.toStdString();

    // Then the program goes on: the second bill shared through its icon and the save dialog.
    QTemporaryDir saved;
    const QString path = saved.filePath("shared.pdf");
    runRowAction<QFileDialog>(home, home->shareIconRect(1), [&](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Sita Stores.pdf");
        name->setText(path);
        pressDialogButton(dialog, QDialogButtonBox::Save);
    });
    EXPECT_TRUE(pdfText(path).contains("Invoice No.: 102"));
    EXPECT_EQ(home->transactionView()->model()->rowCount(), 3);
    EXPECT_TRUE(ui::SnackBar::recorded().empty());
}

// The document of a bill whose logo and signature are network images is made while the screen
// may close. Neither the screen's state nor its image loader may be touched once it is gone, and
// nothing may reach the printing service. Once through the print icon, once through share.
class ClosingWhileImagesLoad : public HomeScreenPdf, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingWhileImagesLoad, EndsQuietly) {
    const bool share = GetParam();
    testing::FakeHttpServer images;
    Until requested;
    images.setHandler([&](const testing::RecordedRequest&) {
        requested.reached();
        testing::FakeReply reply;
        reply.hang = true;
        return reply;
    });
    const std::string base = images.baseUrl().toStdString();
    addRecord(R"({"userUid":"u1","companyName":"Acme","invoiceNo":"1","companyLogo":")" + base +
              R"(/logo.png","companySignature":")" + base + R"(/sign.png"})");
    Until made;
    log::setSink([&](std::string_view line) {
        if (line.rfind("PDF Signature Loaded: ", 0) == 0) made.reached();
    });
    struct ConsoleLogAfter {
        ~ConsoleLogAfter() { log::setSink({}); }  // before `made` goes
    } consoleLogAfter;
    CountingPrinting printing;
    screens::HomeScreen* home = showHome(printing);
    clickIcon(home, share ? home->shareIconRect(0) : home->printIconRect(0));
    ASSERT_TRUE(requested.wait()) << "the logo was not asked for";

    window.reset();  // the screen, its state and the row actions' callables go
    images.close();  // the logo's request fails, the signature's is refused
    ASSERT_TRUE(made.wait()) << "the document was not finished";
    EXPECT_EQ(printing.calls, 0);
    EXPECT_TRUE(ui::SnackBar::recorded().empty());
}

INSTANTIATE_TEST_SUITE_P(PrintAndShare, ClosingWhileImagesLoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Share" : "Print"; });

}  // namespace
}  // namespace quorvane
