// The invoice document read back as a reader would: its text through pdftotext, its page box
// and page count through pdfinfo, its fonts through pdffonts, its QR code through zbarimg on a
// rendered page.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "pdf/pdf_samples.h"
#include "screens/invoice_pdf.h"
#include "services/billing/invoice_pdf_text.h"
#include "support/run_task.h"
#include "util/errors.h"
#include "util/log.h"

namespace quorvane {
namespace {

using nestra::Value;

// Runs a program and returns its standard output. A run that takes over 60 seconds or crashes adds
// a failure and returns empty. A nonzero exit code adds a failure with the program's error output,
// but the output is still returned.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    if (p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A word as pdftotext places it (points from the page's top left corner).
struct Word {
    // Counted from 1 by the page tags seen before the word.
    int page;
    double xMin, yMin, xMax, yMax;
    QString text;
};

std::vector<Word> words(const QString& path) {
    // One word per line, as pdftotext -bbox prints it; the last group is the word's text, still
    // escaped.
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re");
    std::vector<Word> out;
    int page = 0;
    for (const QString& line : run("pdftotext", {"-bbox", path, "-"}).split('\n')) {
        // Each page tag moves the count on, so the words after it belong to that page.
        if (line.contains("<page ")) ++page;
        const auto m = word.match(line);
        if (!m.hasMatch()) continue;
        QString text = m.captured(5);
        // "&amp;" is replaced last, so an escaped "&lt;" in the text stays "&lt;" instead of
        // becoming "<".
        text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
        out.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                       m.captured(4).toDouble(), text});
    }
    return out;
}

Value lineItem(const std::string& name, int qty, double price, double gst) {
    return Value(Value::Map{{Value("itemName"), Value(name)},
                            {Value("hsnCode"), Value("8471")},
                            {Value("qty"), Value(qty)},
                            {Value("price"), Value(price)},
                            {Value("gstPercent"), Value(gst)}});
}

// A solid image of one colour encoded as PNG in memory, used as logo or signature bytes.
QByteArray pngBytes(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class PdfDocument : public ::testing::Test {
protected:
    QTemporaryDir dir;

    CompanyModel company() const {
        CompanyModel c;
        c.name = "Sharma & Sons Traders";
        c.address = "12 MG Road, Pune";
        c.phone = "9876543210";
        c.email = "accounts@sharma.example";
        c.gstin = "27ABCDE1234F1Z5";
        c.state = "Maharashtra";
        c.termsAndConditions = "Goods once sold will not be taken back.";
        c.bankName = "State Bank";
        c.accountName = "Sharma and Sons";
        c.accountNumber = "00112233";
        c.ifscCode = "SBIN0000001";
        c.upiId = "sharma@upi";
        return c;
    }

    // Each line is 2 at 100 with 18% GST: 200 plus 36 GST, 236 in all. With a discount of 10 the
    // grand total is 226, and after 100 received the balance due is 126. "companyName" is set only
    // when one is given.
    Value record(int lines, std::string companyName = "") const {
        Value::List items;
        for (int i = 0; i < lines; ++i) items.push_back(lineItem("Item " + std::to_string(i + 1), 2, 100, 18));
        Value::Map m;
        m.set("invoiceNo", Value("42"));
        m.set("date", Value("5/3/2024"));
        m.set("customerName", Value("Ravi Kumar"));
        m.set("discount", Value("10"));
        m.set("receivedAmt", Value("100"));
        m.set("type", Value("TAX INVOICE"));
        if (!companyName.empty()) m.set("companyName", Value(companyName));
        m.set("items", Value(std::move(items)));
        return Value(std::move(m));
    }

    QString write(const QByteArray& pdf, const QString& name = "invoice.pdf") {
        const QString path = dir.filePath(name);
        QFile f(path);
        // A failed open is reported but the path is still returned, so the test carries on and
        // fails at the next step.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pdf);
        return path;
    }

    QByteArray build(Value r, std::optional<QByteArray> logo = {}, std::optional<QByteArray> sign = {}) {
        // Reads the record against company(), then draws it with the optional logo and signature
        // bytes.
        return drawInvoicePdf(readInvoiceDocument(r, company(), {}), logo, sign);
    }
};

TEST_F(PdfDocument, EveryLabelAndTheTotalsReadBack) {
    // -layout keeps each printed line's words together, so a label and its value are found as one
    // string. The date "5/3/2024" must read back as 05-03-2024.
    const QString text = run("pdftotext", {"-layout", write(build(record(1))), "-"});
    for (const char* label : {"TAX INVOICE", "Sharma & Sons Traders", "Address:", "Phone:", "Email:", "GSTIN:", "State:",
                              "Invoice No.: 42", "Date: 05-03-2024", "Bill To", "Ravi Kumar", "NO", "Item Name",
                              "HSN CODE", "Qty", "Price", "GST Amt.", "Total", "Item 1", "2.0", "100.00", "36.00",
                              "236.00", "Terms & Conditions :", "Bank Details :", "A/C Name : Sharma and Sons",
                              "Bank Name : State Bank", "A/C No : 00112233", "IFSC : SBIN0000001",
                              "UPI ID : sharma@upi", "Scan & Pay", "Sub Total", "200.00", "Discount", "10.00",
                              "Grand Total", "226.00", "Received", "Balance Due", "126.00",
                              "For Sharma & Sons Traders", "Authorised Signature"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(label))) << label << "\n" << text.toStdString();
    }
}

// No type, customer or company name: the defaults are "ESTIMATE", the walk-in customer and the
// company()'s own details. A discount of 5 on a bill without items appears as -5.00.
TEST_F(PdfDocument, DefaultsWithoutTypeCustomerOrSnapshot) {
    Value::Map m;
    m.set("items", Value(Value::List{}));
    m.set("discount", Value("5"));
    const QString text = run("pdftotext", {write(build(Value(std::move(m)))), "-"});
    EXPECT_TRUE(text.contains("ESTIMATE"));
    EXPECT_TRUE(text.contains("Cash / Walk-in Customer"));
    EXPECT_TRUE(text.contains("27ABCDE1234F1Z5"));  // the home screen company's details
    EXPECT_TRUE(text.contains("-5.00"));
}

TEST_F(PdfDocument, A4PageBox) {
    const QString info = run("pdfinfo", {write(build(record(3)))});
    // A4 is about 595.28 by 841.89 points, so the pattern takes 595 by 841 or 842 with any
    // decimals; the three lines must fit on one page.
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
}

// 60 lines do not fit on one page. Page 2 holds the last line under a repeated table header, and
// the totals and signature are printed once only.
TEST_F(PdfDocument, LongBillContinuesOnTheNextPageWithTheTotalsOnce) {
    const QString path = write(build(record(60)));
    const QString info = run("pdfinfo", {path});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+2\\n"))) << info.toStdString();
    const QString page2 = run("pdftotext", {"-f", "2", "-l", "2", path, "-"});
    EXPECT_TRUE(page2.contains("Item 60"));
    EXPECT_TRUE(page2.contains("Item Name"));  // the header above the continued table
    const QString all = run("pdftotext", {path, "-"});
    EXPECT_EQ(all.count("Grand Total"), 1);
    EXPECT_EQ(all.count("Authorised Signature"), 1);
}

TEST_F(PdfDocument, HindiCompanyNameEmbedsADevanagariFont) {
    // pdffonts lists the embedded fonts; one of them must carry "Devanagari" in its name for this
    // company name.
    const QString fonts = run("pdffonts", {write(build(record(1, "शर्मा ट्रेडर्स")))});
    EXPECT_TRUE(fonts.contains("Devanagari")) << fonts.toStdString();
}

TEST_F(PdfDocument, QrCodeCarriesTheExactPaymentText) {
    const QString path = write(build(record(1)));
    // Rendered at 300 dpi so the QR code decodes. -singlefile writes page.png without a page
    // number in the name.
    run("pdftoppm", {"-r", "300", "-png", "-singlefile", path, dir.filePath("page")});
    const QString decoded = run("zbarimg", {"--raw", "-q", dir.filePath("page.png")}).trimmed();
    // --raw prints only the decoded text. It must equal the payment text for the UPI id, the
    // company name and the grand total of 226.
    EXPECT_EQ(decoded.toStdString(), upiPaymentText("sharma@upi", "Sharma & Sons Traders", 226));
}

TEST_F(PdfDocument, ImagesAreDrawnAndBrokenOnesLeftOut) {
    std::vector<std::string> lines;
    log::setSink([&](std::string_view l) { lines.emplace_back(l); });
    // A red 200×200 logo and a blue 200×80 signature; the second build gets bytes that are no
    // image and an empty signature. The log is captured only while building.
    const QByteArray withImages = build(record(1), pngBytes(200, 200, Qt::red), pngBytes(200, 80, Qt::blue));
    const QByteArray broken = build(record(1), QByteArray("not an image"), QByteArray());
    log::setSink({});
    // The page is rendered at 50 dpi and searched for clearly red and clearly blue pixels.
    run("pdftoppm", {"-r", "50", "-png", "-singlefile", write(withImages), dir.filePath("img")});
    const QImage page(dir.filePath("img.png"));
    ASSERT_FALSE(page.isNull());
    bool red = false, blue = false;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red = red || (c.red() > 200 && c.green() < 60 && c.blue() < 60);
            blue = blue || (c.blue() > 200 && c.red() < 60 && c.green() < 60);
        }
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(blue);
    // The build with the broken logo still yields a full document, and leaves a log line about the
    // left-out logo.
    EXPECT_TRUE(run("pdftotext", {write(broken, "broken.pdf"), "-"}).contains("Grand Total"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PDF logo does not decode as an image; left out"), lines.end());
}

TEST_F(PdfDocument, GenerateLogsTheImageChoiceAndRefusesMalformedItems) {
    std::vector<std::string> lines;
    log::setSink([&](std::string_view l) { lines.emplace_back(l); });
    PdfImageLoader images;
    Value::Map m = record(1).asMap();
    const QByteArray png = pngBytes(4, 4, Qt::green);
    // The logo comes as bytes inside the record, so it is loaded from those bytes.
    m.set("companyLogoBytes", Value(Value::Bytes(png.begin(), png.end())));
    const QByteArray pdf = testing::runTask(generatePdfData(readInvoiceDocument(Value(m), company(), {}), images));
    log::setSink({});
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    const std::vector<std::string> expected = {"PDF Logo Value: FOUND", "PDF Signature Value: NULL",
                                               "Company Logo loaded from bytes", "PDF Logo Loaded: true",
                                               "PDF Signature Loaded: false"};
    // The log must hold exactly these lines, in this order.
    EXPECT_EQ(lines, expected);

    // A string where the item list belongs must throw FormatError, not yield a document.
    m.set("items", Value("oops"));
    EXPECT_THROW(testing::runTask(generatePdfData(readInvoiceDocument(Value(m), company(), {}), images)), FormatError);
}

// The page is laid out in the PDF's own units: the same document made under other screen
// resolutions has every word in the same place.
TEST_F(PdfDocument, TheSamePageOnEveryScreenResolution) {
    std::vector<std::string> placements;
    // Reruns this test program four times: without QT_FONT_DPI, then at 48, 96 and 144. With
    // QUORVANE_PDF_SAMPLE_OUT set, main only writes the layout sample there and exits.
    for (const QString dpi : {"", "48", "96", "144"}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited QT_FONT_DPI is removed, so the first run has none at all.
        env.remove("QT_FONT_DPI");
        if (!dpi.isEmpty()) env.insert("QT_FONT_DPI", dpi);
        const QString out = dir.filePath("dpi" + dpi + ".pdf");
        env.insert("QUORVANE_PDF_SAMPLE_OUT", out);
        QProcess sample;
        sample.setProcessEnvironment(env);
        sample.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(sample.waitForFinished(60'000));
        ASSERT_EQ(sample.exitCode(), 0) << sample.readAllStandardError().toStdString();
        QString placed;
        // Each word becomes a line of page, box and text, so runs compare as plain strings.
        for (const Word& w : words(out))
            placed += QString("%1 %2 %3 %4 %5 %6\n").arg(w.page).arg(w.xMin).arg(w.yMin).arg(w.xMax).arg(w.yMax).arg(w.text);
        placements.push_back(placed.toStdString());
    }
    // The first run must have placed words, so that empty outputs cannot compare equal.
    EXPECT_FALSE(placements[0].empty());
    for (size_t i = 1; i < placements.size(); ++i) EXPECT_EQ(placements[i], placements[0]) << "run " << i;
}

// Rows are as tall as their 8-point text and the cell padding (15 points), so that the first
// page holds about 45 rows of a long bill under the header blocks.
TEST_F(PdfDocument, TableRowsKeepTheTextsOwnPitch) {
    std::vector<double> rowTops;
    for (const Word& w : words(write(drawInvoicePdf(readInvoiceDocument(testing::layoutRecord(100), company(), {}), {}, {}))))
        if (w.page == 1 && w.text == "Item") rowTops.push_back(w.yMin);
    ASSERT_GE(rowTops.size(), 43u);
    // Successive tops must be 15 points apart, within half a point.
    for (size_t i = 1; i < rowTops.size(); ++i) EXPECT_NEAR(rowTops[i] - rowTops[i - 1], 15, 0.5) << "row " << i;
}

// Columns from the layout's rules: 16-point margins on an A4 page 595.28 points wide; the header's
// columns weigh 4, 3 and 3 with 10 points between them (no logo); the table's "Item Name" column
// weighs 4 of 14, after "NO" (1), with 3 points of padding.
TEST_F(PdfDocument, LongUnbrokenTextsBreakInsideTheirColumns) {
    // 595.28 less two 16-point margins is 563.28. Less the two 10-point gaps, the header has
    // 543.28 points for weights 4+3+3, so one unit is 54.328.
    const double width = 595.28 - 32;
    const double headerUnit = (width - 20) / 10;
    const struct {
        std::string text;
        double left, right;
    } cases[] = {
        {testing::kLongEmail, 16 + 4 * headerUnit + 10, 16 + 7 * headerUnit + 10},
        {testing::kLongItemName, 16 + width / 14, 16 + width * 5 / 14 - 3},
    };
    const auto placed = words(write(drawInvoicePdf(
        readInvoiceDocument(testing::layoutRecord(3, true), testing::layoutCompany(), {}), {}, {})));
    for (const auto& c : cases) {
        QString joined;
        for (const Word& w : placed) {
            // Pieces shorter than six characters are skipped. The pieces kept must stay inside the
            // column and, joined, give back the whole text, so it was broken and nothing was cut.
            if (w.text.size() < 6 || !QString::fromStdString(c.text).contains(w.text)) continue;
            joined += w.text;
            EXPECT_GE(w.xMin, c.left - 0.5) << w.text.toStdString();
            EXPECT_LE(w.xMax, c.right + 0.5) << w.text.toStdString();
        }
        EXPECT_EQ(joined.toStdString(), c.text);
    }
}

// A line break in a text starts a new line, as typed (a bill-to block of several lines).
TEST_F(PdfDocument, LineBreaksInATextStartNewLines) {
    Value::Map m = record(1).asMap();
    // Both "\r\n" and "\n" must start a new line.
    m.set("customerName", Value("Ravi Kumar\r\nSector Seventeen\nNagpur"));
    const auto placed = words(write(build(Value(std::move(m)))));
    auto find = [&](const char* text) {
        const auto it = std::find_if(placed.begin(), placed.end(), [&](const Word& w) { return w.text == text; });
        EXPECT_NE(it, placed.end()) << text;
        return it == placed.end() ? Word{} : *it;
    };
    const Word ravi = find("Ravi"), sector = find("Sector"), nagpur = find("Nagpur");
    // Each line starts below the bottom of the one above, within half a point, at the same left
    // edge.
    EXPECT_GE(sector.yMin, ravi.yMax - 0.5);
    EXPECT_GE(nagpur.yMin, sector.yMax - 0.5);
    EXPECT_NEAR(sector.xMin, ravi.xMin, 0.5);
    EXPECT_NEAR(nagpur.xMin, ravi.xMin, 0.5);
}

// The label under a company name that wraps follows its last line at once.
TEST_F(PdfDocument, NoBlankBandAfterAWrappedCompanyName) {
    const auto placed = words(write(drawInvoicePdf(
        readInvoiceDocument(testing::layoutRecord(1), testing::layoutCompany(), {}), {}, {})));
    const auto address = std::find_if(placed.begin(), placed.end(), [](const Word& w) { return w.text == "Address:"; });
    // "Limited" is taken as the last word of the layout company's name.
    const auto lastOfName = std::find_if(placed.begin(), placed.end(), [](const Word& w) { return w.text == "Limited"; });
    ASSERT_NE(address, placed.end());
    ASSERT_NE(lastOfName, placed.end());
    // The first word placed is taken as the name's first line. A last line over 14 points lower
    // shows the name wrapped.
    EXPECT_GT(lastOfName->yMin, placed.front().yMax + 14) << "the name takes more than one line";
    EXPECT_GE(address->yMin, lastOfName->yMax);
    // "Address:" begins under the name's last line, at most 4 points below it.
    EXPECT_LE(address->yMin - lastOfName->yMax, 4);
}

}  // namespace
}  // namespace quorvane
