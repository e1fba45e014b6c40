/*
 * Turns an invoice document into the bytes of an A4 PDF, fetching its logo and signature first.
 * generatePdfData awaits PdfImageLoader::load for each image, then hands the image bytes to
 * drawInvoicePdf. drawInvoicePdf draws seven blocks from top to bottom, moving one PdfLayout
 * cursor that starts a new page when a block does not fit. PdfImageLoader takes raw bytes, a byte
 * list, or text that is an http(s) address, Base64 image data or a file path. A failed load yields
 * no image, and the PDF is then drawn without it.
 */
#include "screens/invoice_pdf.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>

#include <qrencode.h>

#include <algorithm>
#include <array>

#include "cloud/http_transport.h"
#include "models/invoice_record.h"
#include "services/billing/invoice_pdf_text.h"
#include "util/log.h"
#include "util/number_text.h"

namespace quorvane {

// ---- images -------------------------------------------------------------------------------

namespace {

// log::line takes a std::string, so Qt text is converted before logging.
std::string str(const QString& s) { return s.toStdString(); }

// The cast only reinterprets uint8_t as char; the QByteArray gets its own copy of the bytes.
QByteArray asBytes(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A real decode through Qt's image plugins is the test for a file or network reply; the decoded
// image is thrown away.
bool decodesAsImage(const QByteArray& bytes) {
    QImage image;
    return image.loadFromData(bytes);
}

// A file that may hold an image: a regular file (no device, FIFO or folder) within the cap.
std::optional<QByteArray> readImageFile(const QString& path, const QString& label) {
    const QFileInfo info(path);
    if (!info.exists()) {
        log::line(str(label + " file does not exist: " + path));
        return std::nullopt;
    }
    // The check runs before opening, so the read below never starts on a folder, device or FIFO.
    if (!info.isFile()) {
        log::line(str(label + " file image error: not a regular file"));
        return std::nullopt;
    }
    // The size comes from file metadata, checked before any byte is read; the message shows the
    // cap in whole MiB by integer division (a cap of 5 × 1024 × 1024 bytes prints "5").
    if (info.size() > PdfImageLoader::kMaxImageBytes) {
        log::line(str(label + " file image error: the file is larger than " +
                      QString::number(PdfImageLoader::kMaxImageBytes / (1024 * 1024)) + " MiB"));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log::line(str(label + " file image error: " + file.errorString()));
        return std::nullopt;
    }
    // Reading one byte past the cap catches a file that grew after the size check: it comes back
    // with cap + 1 bytes and is refused below.
    QByteArray bytes = file.read(PdfImageLoader::kMaxImageBytes + 1);
    // An empty file, or a read that yields nothing, gives no image and no log line.
    if (bytes.isEmpty()) return std::nullopt;
    if (bytes.size() > PdfImageLoader::kMaxImageBytes || !decodesAsImage(bytes)) {
        log::line(str(label + " file image error: the file is not an image"));
        return std::nullopt;
    }
    log::line(str(label + " loaded from file: " + path));
    return bytes;
}

}  // namespace

// The transport gets the per-call timeout and kMaxImageBytes, the cap that files are held to, and
// sends no credentials.
PdfImageLoader::PdfImageLoader(int networkTimeoutMs)
    // A logo or signature may be given as any http(s) address; no credentials go with it.
    : _http(std::make_unique<cloud::HttpTransport>(cloud::HttpLimits{.callDeadlineMs = networkTimeoutMs}, kMaxImageBytes,
                                                   cloud::HttpTransport::Scheme::PlainHttpAnywhere)) {}

PdfImageLoader::~PdfImageLoader() = default;

// Bytes and ByteList forms return their bytes without checking that they decode; drawInvoicePdf
// logs and drops the ones that do not. The Text form breaks out of the switch into the text path.
// A Text form that carries an error is thrown, and the outer catch logs it as a load error.
QCoro::Task<std::optional<QByteArray>> PdfImageLoader::load(StoredImage image, QString label) {
    try {
        switch (image.form) {
        case StoredImage::Form::Bytes:
            if (!image.bytes.empty()) {
                log::line(str(label + " loaded from bytes"));
                co_return asBytes(image.bytes);
            }
            co_return std::nullopt;
        case StoredImage::Form::ByteList:
            if (!image.error.empty()) {
                log::line(str(label) + " byte list error: " + image.error);
            } else if (!image.bytes.empty()) {
                log::line(str(label + " loaded from byte list"));
                co_return asBytes(image.bytes);
            }
            co_return std::nullopt;
        case StoredImage::Form::Text:
            if (!image.error.empty()) throw std::runtime_error(image.error);
            break;
        }
        const QString text = QString::fromStdString(image.text).trimmed();
        // Text that is blank after trimming means no image, and nothing is logged.
        if (text.isEmpty()) co_return std::nullopt;

        // A failed download is logged but not returned. Control falls through, so the address is
        // then tried as Base64 and as a file path, each logging its own failure.
        if (text.startsWith(u"http://") || text.startsWith(u"https://")) {
            log::line(str(label + " loading network image"));
            try {
                const auto reply = co_await _http->send("GET", QUrl(text), {});
                // Any status outside 200–299, such as 404, becomes an error that the catch below
                // logs.
                if (reply.status < 200 || reply.status >= 300) {
                    throw std::runtime_error("HTTP status " + std::to_string(reply.status));
                }
                if (!decodesAsImage(reply.body)) throw std::runtime_error("the reply is not an image");
                co_return reply.body;
            } catch (const std::exception& e) {
                log::line(str(label) + " network image error: " + e.what());
            }
        }
        QString path = text;
        if (path.startsWith(u"file://")) path = path.mid(7);
        // Base64 is tried before the file system. Text that looks like Base64 but does not decode
        // is logged, then still tried as a path.
        if (looksLikeBase64Image(path.toStdString())) {
            const auto bytes = decodeBase64Image(path.toStdString());
            if (bytes && !bytes->empty()) {
                log::line(str(label + " loaded from Base64"));
                co_return asBytes(*bytes);
            }
            log::line(str(label) + " Base64 error: the text does not decode to an image");
        }
        // readImageFile logs its own failures, so its result is passed on as it is.
        co_return readImageFile(path, label);
    } catch (const std::exception& e) {
        log::line(str(label) + " load error: " + e.what());
    }
    // Every path inside the try returns, so this line is reached only after an exception has been
    // logged.
    co_return std::nullopt;
}

// ---- drawing ------------------------------------------------------------------------------

namespace {

// Fixed RGB colours: the title band and accent line, the table header, the grand-total row, the
// balance-due amount and the grey labels and borders.
const QColor kAccent(0, 151, 167);
const QColor kTableHeader(21, 101, 192);
const QColor kGrandTotal(33, 150, 243);
const QColor kBalanceDue(198, 40, 40);
const QColor kGrey(117, 117, 117);

// A4 in points. Content coordinates start at 0 inside the 16-point margins, which leaves a content
// area of 563.28 × 809.89.
constexpr qreal kPageWidth = 595.28;
constexpr qreal kPageHeight = 841.89;
constexpr qreal kMargin = 16;
constexpr qreal kContentWidth = kPageWidth - 2 * kMargin;
constexpr qreal kContentHeight = kPageHeight - 2 * kMargin;
// Padding on each side of the text in table and totals cells.
constexpr qreal kCellPad = 3;

QFont documentFont(qreal points, bool bold = false) {
    // Helvetica's metrics; Devanagari and other scripts fall back to the Noto fonts.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::Helvetica);
    font.setPointSizeF(points);
    font.setBold(bold);
    // A PDF scales its glyphs itself: hinting them would only run the font's bytecode for nothing.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Splits a width into columns by weight with a gap between neighbours.
std::vector<QRectF> columns(qreal x, qreal y, qreal width, std::initializer_list<qreal> weights, qreal gap) {
    qreal total = 0;
    for (qreal w : weights) total += w;
    // Only x and width matter; the height is 0 and callers place rows at their own y. For example,
    // width 563.28 with weights {4, 3, 3} and gap 10 leaves 543.28 usable. That gives widths
    // 217.312, 162.984 and 162.984 at x 0, 227.312 and 400.296.
    const qreal usable = width - gap * static_cast<qreal>(weights.size() - 1);
    std::vector<QRectF> out;
    for (qreal w : weights) {
        const qreal cw = usable * w / total;
        out.emplace_back(x, y, cw, 0);
        x += cw + gap;
    }
    return out;
}

// The QR modules of a text, or none when the encoder refuses it.
struct QrModules {
    // width is the side length in modules, and dark holds width × width flags, row after row.
    int width = 0;
    std::vector<uint8_t> dark;
};

std::optional<QrModules> encodeQr(const std::string& text) {
    // Version 0 lets the encoder choose the smallest version that fits, at error correction level
    // M, in 8-bit mode and case-sensitive. A null result, for example for text too long for any
    // version, means no QR code.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return std::nullopt;
    QrModules m;
    m.width = code->width;
    m.dark.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
    // Only the lowest bit of each module byte marks a dark module. The flags are copied out
    // because QRcode_free releases data.
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = code->data[i] & 1;
    QRcode_free(code);
    return m;
}

// Text is measured and drawn with the PDF writer's own metrics (72 dpi: a point is a unit), never
// the screen's, so that the page is the same on every screen. Lines break at blanks, and a word
// wider than its column breaks where it must (a long e-mail address or item name is never cut).
class PdfLayout {
public:
    PdfLayout(QPdfWriter& writer, QPainter& painter) : _writer(writer), _p(painter) {}

    // The cursor: the distance from the top of the current page's content area. Each block draws
    // at y and then moves it down.
    qreal y = 0;

    // Starts a new page when `height` no longer fits below the cursor (and the page is not new).
    void ensureRoom(qreal height) {
        // The y > 0 test stops a block taller than a page from opening page after page. On a fresh
        // page such a block is drawn anyway and runs past the bottom.
        if (y + height > kContentHeight && y > 0) {
            _writer.newPage();
            y = 0;
        }
    }

    // One line's height in the writer's metrics; it gives the totals rows their fixed height.
    qreal lineHeight(const QFont& font) const { return QFontMetricsF(font, &_writer).height(); }

    // Measures by running the same layout that text() draws with, so a measured height matches the
    // drawn one. The measure-first checks in drawInvoicePdf rely on this.
    qreal textHeight(const QString& text, const QFont& font, qreal width) const {
        QTextLayout layout(withLineSeparators(text), font, &_writer);
        return lay(layout, width, Qt::AlignLeft);
    }

    // Draws wrapped text at (x, top) in the width; returns its height.
    qreal text(const QString& s, const QFont& font, const QColor& colour, qreal x, qreal top, qreal width,
               int align = Qt::AlignLeft) {
        QTextLayout layout(withLineSeparators(s), font, &_writer);
        const qreal h = lay(layout, width, align);
        _p.setPen(colour);
        // The laid-out lines sit at offsets from (x, top), each one stacked under the last by lay.
        layout.draw(&_p, QPointF(x, top));
        return h;
    }

    void image(const QImage& img, const QRectF& box) {
        if (img.isNull()) return;
        // The image is scaled to fit the box, keeping its aspect ratio, and centred in it. A 200 ×
        // 100 image in a 58 × 58 box is drawn 58 × 29, 14.5 points below the box top.
        const QSizeF fitted = QSizeF(img.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.x() + (box.width() - fitted.width()) / 2, box.y() + (box.height() - fitted.height()) / 2,
                            fitted.width(), fitted.height());
        _p.drawImage(target, img);
    }

    QPainter& painter() { return _p; }

private:
    // A text layout breaks lines at U+2028 only: a typed line break ("\n", "\r\n") becomes one,
    // and a carriage return alone a blank, as QPainter::drawText takes them.
    static QString withLineSeparators(QString text) {
        // "\r\n" is replaced first; otherwise the pair would turn into a blank followed by a
        // separator.
        text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        return text;
    }

    // Breaks the layout's text into lines of `width`, one under the other; returns their height.
    static qreal lay(QTextLayout& layout, qreal width, int align) {
        QTextOption option(Qt::Alignment(align) | Qt::AlignTop);
        // Lines break at blanks when they can, and inside a word only when the word is wider than
        // the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        // Keeps the layout data for the draw that follows the layout.
        layout.setCacheEnabled(true);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return height;
    }

    QPdfWriter& _writer;
    QPainter& _p;
};

// Reads the std::string as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Draws the document in one pass from top to bottom into an in-memory buffer and returns the PDF
// bytes. Logo or signature bytes that do not decode are logged, and their blocks are drawn without
// them.
QByteArray drawInvoicePdf(const InvoiceDocument& d, const std::optional<QByteArray>& logoBytes,
                          const std::optional<QByteArray>& signatureBytes) {
    const PdfTotals& totals = d.totals;

    const QString title = q(d.title);
    const QString companyName = q(d.companyName);
    const QString address = q(d.companyAddress);
    const QString phone = q(d.companyPhone);
    const QString email = q(d.companyEmail);
    const QString gstin = q(d.companyGstin);
    const QString state = q(d.companyState);
    const QString terms = q(d.termsAndConditions);
    const QString bankName = q(d.bankName);
    const QString accountName = q(d.accountName);
    const QString accountNumber = q(d.accountNumber);
    const QString ifsc = q(d.ifscCode);
    const std::string& upiId = d.upiId;
    const QString invoiceNo = q(d.invoiceNo);
    const QString date = q(d.date);
    const QString customerText = q(d.customerName);
    // A blank or whitespace-only customer name prints kWalkInCustomer instead.
    const QString customer = customerText.trimmed().isEmpty() ? QString::fromUtf8(kWalkInCustomer) : customerText;

    QImage logo, signature;
    // No bytes stays silent, while bytes that do not decode are logged. Either way the image stays
    // null, and the blocks below test for that.
    if (logoBytes && !logo.loadFromData(*logoBytes)) log::line("PDF logo does not decode as an image; left out");
    if (signatureBytes && !signature.loadFromData(*signatureBytes)) {
        log::line("PDF signature does not decode as an image; left out");
    }

    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dpi one device unit is one point, so the constants above are page coordinates.
    writer.setResolution(72);
    // Qt writes the A4 media box in whole points (595 × 842); the layout uses the exact size.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(kMargin, kMargin, kMargin, kMargin),
                                     QPageLayout::Point));
    // The painter's origin is the top-left corner of the content area, inside the margins.
    QPainter painter(&writer);
    PdfLayout page(writer, painter);

    const QFont label7 = documentFont(7);
    const QFont value8 = documentFont(8);
    const QFont value8Bold = documentFont(8, true);

    // 1. Title band.
    {
        const QFont font = documentFont(17, true);
        // The band is 220 points wide and as tall as the wrapped title plus 8. The title starts 4
        // below the band's top, which leaves 4 above and 4 below.
        const qreal h = page.textHeight(title, font, 220) + 8;
        painter.fillRect(QRectF(0, 0, 220, h), kAccent);
        page.text(title, font, Qt::white, 0, 4, 220, Qt::AlignHCenter);
        page.y = h + 10;
    }

    // 2. Company header: three columns, then the logo.
    {
        // When a logo decoded, a 58-point square plus a 10-point gap is taken off the right of the
        // three columns.
        const qreal logoRoom = logo.isNull() ? 0 : 58 + 10;
        auto cols = columns(0, page.y, kContentWidth - logoRoom, {4, 3, 3}, 10);
        qreal h1 = 0, h2 = 0, h3 = 0;
        const qreal top = page.y;
        // All three columns start at the same top, and each keeps its own running height h. Each
        // pair is a label, then its value, then 3 points of space.
        auto labelled = [&](const QString& label, const QString& value, const QFont& vf, const QRectF& col, qreal& h) {
            h += page.text(label, label7, kGrey, col.x(), top + h, col.width());
            h += page.text(value, vf, Qt::black, col.x(), top + h, col.width()) + 3;
        };
        h1 += page.text(companyName, documentFont(14, true), kAccent, cols[0].x(), top, cols[0].width()) + 2;
        labelled(QStringLiteral("Address:"), address, value8, cols[0], h1);
        labelled(QStringLiteral("Phone:"), phone, value8, cols[1], h2);
        labelled(QStringLiteral("Email:"), email, value8, cols[1], h2);
        labelled(QStringLiteral("GSTIN:"), gstin, value8Bold, cols[2], h3);
        labelled(QStringLiteral("State:"), state, value8, cols[2], h3);
        qreal h = std::max({h1, h2, h3});
        if (!logo.isNull()) {
            page.image(logo, QRectF(kContentWidth - 58, top, 58, 58));
            h = std::max<qreal>(h, 58);
        }
        // Blocks 1 to 4 follow each other at the start of the first page, so none of them checks
        // for a page break.
        page.y = top + h + 6;
    }

    // 3. The accent line.
    painter.fillRect(QRectF(0, page.y, kContentWidth, 1), kAccent);
    page.y += 8;

    // 4. Invoice number, date and bill-to.
    {
        auto cols = columns(0, page.y, kContentWidth, {3, 5}, 20);
        const QFont f9 = documentFont(9);
        const QFont f9b = documentFont(9, true);
        const qreal top = page.y;
        qreal h1 = page.text(QStringLiteral("Invoice No.: ") + invoiceNo, f9, Qt::black, cols[0].x(), top, cols[0].width());
        h1 += page.text(QStringLiteral("Date: ") + date, f9, Qt::black, cols[0].x(), top + h1, cols[0].width());
        qreal h2 = page.text(QStringLiteral("Bill To"), f9b, kAccent, cols[1].x(), top, cols[1].width());
        h2 += page.text(customer, f9b, Qt::black, cols[1].x(), top + h2, cols[1].width());
        // The next block starts 10 below the taller of the two columns.
        page.y = top + std::max(h1, h2) + 10;
    }

    // 5. The item table; the header row is repeated on each page the table continues on.
    {
        // The weights add up to 14, so one unit is 563.28 / 14 ≈ 40.23 points and the item name
        // gets about 160.94. The y of 0 is unused; rows are drawn at page.y.
        const auto cols = columns(0, 0, kContentWidth, {1, 4, 2, 1, 2, 2, 2}, 0);
        const QFont headerFont = documentFont(8, true);
        const std::array<QString, 7> headers = {QStringLiteral("NO"),       QStringLiteral("Item Name"),
                                                QStringLiteral("HSN CODE"), QStringLiteral("Qty"),
                                                QStringLiteral("Price"),    QStringLiteral("GST Amt."),
                                                QStringLiteral("Total")};
        QPen border(kGrey);
        border.setWidthF(0.5);
        // A row is as tall as its tallest wrapped cell, plus padding above and below.
        auto rowHeight = [&](const std::array<QString, 7>& cells, const QFont& font) {
            qreal h = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                h = std::max(h, page.textHeight(cells[i], font, cols[i].width() - 2 * kCellPad));
            }
            return h + 2 * kCellPad;
        };
        auto drawRow = [&](const std::array<QString, 7>& cells, const QFont& font, const QColor& colour,
                           const QColor* background, qreal h) {
            for (size_t i = 0; i < cells.size(); ++i) {
                const QRectF cell(cols[i].x(), page.y, cols[i].width(), h);
                // The fill goes under the text and the border is drawn last, so the border lies on
                // top.
                if (background) painter.fillRect(cell, *background);
                page.text(cells[i], font, colour, cell.x() + kCellPad, cell.y() + kCellPad, cell.width() - 2 * kCellPad,
                          i == 1 ? Qt::AlignLeft : Qt::AlignHCenter);
                // The pen is set again for each cell because page.text leaves it at the text
                // colour.
                painter.setPen(border);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(cell);
            }
            page.y += h;
        };
        const qreal headerHeight = rowHeight(headers, headerFont);
        auto drawHeader = [&] { drawRow(headers, headerFont, Qt::white, &kTableHeader, headerHeight); };
        // The header never ends a page on its own: it needs room for itself and one row.
        const qreal firstRow = totals.lines.empty() ? 0 : rowHeight({QStringLiteral("1"), q(totals.lines[0].itemName),
                                                                     q(totals.lines[0].hsnCode), {}, {}, {}, {}},
                                                                    value8);
        page.ensureRoom(headerHeight + firstRow);
        drawHeader();
        for (size_t i = 0; i < totals.lines.size(); ++i) {
            const PdfLine& line = totals.lines[i];
            const std::array<QString, 7> cells = {QString::number(i + 1), q(line.itemName), q(line.hsnCode),
                                                  q(formatNumber(line.qty)), q(formatMoney(line.price)),
                                                  q(formatMoney(line.gstAmount)), q(formatMoney(line.total))};
            const qreal h = rowHeight(cells, value8);
            // When a row would cross the bottom, ensureRoom opens a page (y > 0 here, because the
            // header is already drawn) and the header is repeated above the row. A row taller than
            // a page still overflows.
            if (page.y + h > kContentHeight) {  // the table continues on a new page, under its header
                page.ensureRoom(h + headerHeight);
                drawHeader();
            }
            drawRow(cells, value8, Qt::black, nullptr, h);
        }
        page.y += 10;
    }

    // 6. Terms and bank details, the QR code, the totals.
    {
        const QFont bold8 = documentFont(8, true);
        const auto cols = columns(0, 0, kContentWidth, {4, 3, 4}, 10);
        const std::array<std::pair<QString, QString>, 5> bank = {{
            {QStringLiteral("A/C Name : "), accountName},
            {QStringLiteral("Bank Name : "), bankName},
            {QStringLiteral("A/C No : "), accountNumber},
            {QStringLiteral("IFSC : "), ifsc},
            {QStringLiteral("UPI ID : "), q(upiId)},
        }};
        const std::array<std::pair<QString, double>, 6> rows = {{
            {QStringLiteral("Sub Total"), totals.subTotal},
            {QStringLiteral("GST Amt."), totals.gst},
            {QStringLiteral("Discount"), totals.discount},
            {QStringLiteral("Grand Total"), totals.grandTotal},
            {QStringLiteral("Received"), totals.received},
            {QStringLiteral("Balance Due"), totals.balanceDue},
        }};
        // Every totals row is one bold 8-point line plus padding, whatever font its text uses.
        const qreal rowHeight = page.lineHeight(bold8) + 2 * kCellPad;

        // Measure first, so the whole block moves to the next page when it does not fit.
        qreal leftHeight = page.textHeight(QStringLiteral("Terms & Conditions :"), bold8, cols[0].width()) +
                           page.textHeight(terms, value8, cols[0].width()) + 6 +
                           page.textHeight(QStringLiteral("Bank Details :"), bold8, cols[0].width());
        for (const auto& [label, value] : bank) leftHeight += page.textHeight(label + value, value8, cols[0].width());
        // The QR box holds 4 points of top padding, the "Scan & Pay" line, a 2-point gap, the
        // 48-point code and 6 points below it.
        const qreal qrBoxHeight = 4 + page.lineHeight(documentFont(6, true)) + 2 + 48 + 6;
        const qreal totalsHeight = rowHeight * static_cast<qreal>(rows.size());
        // The whole block fits the tallest of its three columns, measured with the same layout it
        // is drawn with, so it moves to the next page as a unit.
        page.ensureRoom(std::max({leftHeight, qrBoxHeight, totalsHeight}));
        const qreal top = page.y;

        qreal h = page.text(QStringLiteral("Terms & Conditions :"), bold8, Qt::black, cols[0].x(), top, cols[0].width());
        h += page.text(terms, value8, Qt::black, cols[0].x(), top + h, cols[0].width()) + 6;
        h += page.text(QStringLiteral("Bank Details :"), bold8, Qt::black, cols[0].x(), top + h, cols[0].width());
        for (const auto& [label, value] : bank) {
            h += page.text(label + value, value8, Qt::black, cols[0].x(), top + h, cols[0].width());
        }

        QPen greyPen(kGrey);
        greyPen.setWidthF(0.5);
        const QRectF qrBox(cols[1].x(), top, cols[1].width(), qrBoxHeight);
        painter.setPen(greyPen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(qrBox);
        const qreal scanHeight =
            page.text(QStringLiteral("Scan & Pay"), documentFont(6, true), Qt::black, qrBox.x(), top + 4, qrBox.width(),
                      Qt::AlignHCenter);
        const std::string upiText = upiPaymentText(upiId, companyName.toStdString(), totals.grandTotal);
        if (const auto qr = encodeQr(upiText)) {
            const qreal side = 48;
            // A module's side is 48 divided by the code width. A 29-module code gives about 1.655
            // points per module.
            const qreal module = side / qr->width;
            // The code is centred across the box and starts 2 points below the "Scan & Pay" text.
            const QPointF origin(qrBox.x() + (qrBox.width() - side) / 2, top + 4 + scanHeight + 2);
            QPainterPath path;
            // Each horizontal run of dark modules becomes one rectangle. A row dark at columns 0–6
            // and 8–9 adds two rectangles, not nine.
            for (int row = 0; row < qr->width; ++row) {
                int col = 0;
                while (col < qr->width) {
                    if (!qr->dark[static_cast<size_t>(row * qr->width + col)]) {
                        ++col;
                        continue;
                    }
                    const int start = col;
                    while (col < qr->width && qr->dark[static_cast<size_t>(row * qr->width + col)]) ++col;
                    path.addRect(QRectF(origin.x() + start * module, origin.y() + row * module, (col - start) * module,
                                        module));
                }
            }
            // With winding fill, rectangles that touch between rows stay filled instead of
            // cancelling as they could under odd-even fill. The whole path is filled in one call.
            path.setFillRule(Qt::WindingFill);
            painter.fillPath(path, Qt::black);
        } else {
            log::line("PDF QR code error: the payment text could not be encoded; left out");
        }

        const QRectF totalsBox(cols[2].x(), top, cols[2].width(), totalsHeight);
        // Labels take 6/11 of the totals box and amounts take 5/11.
        const auto split = columns(totalsBox.x(), 0, totalsBox.width(), {6, 5}, 0);
        for (size_t i = 0; i < rows.size(); ++i) {
            const QRectF rowRect(totalsBox.x(), top + rowHeight * static_cast<qreal>(i), totalsBox.width(), rowHeight);
            // The grand-total and balance-due rows are found by their label text, so these strings
            // must match the labels in rows.
            const bool grand = rows[i].first == QStringLiteral("Grand Total");
            const bool balance = rows[i].first == QStringLiteral("Balance Due");
            if (grand) painter.fillRect(rowRect, kGrandTotal);
            const QFont font = (grand || balance) ? bold8 : value8;
            page.text(rows[i].first, font, Qt::black, split[0].x() + kCellPad, rowRect.y() + kCellPad,
                      split[0].width() - 2 * kCellPad);
            page.text(q(formatMoney(rows[i].second)), font, balance ? kBalanceDue : QColor(Qt::black), split[1].x(),
                      rowRect.y() + kCellPad, split[1].width(), Qt::AlignHCenter);
            painter.setPen(greyPen);
            // Every row gets the divider between label and amount. The lines between rows stop
            // before the last one, whose bottom is drawn by the outer rectangle.
            painter.drawLine(QPointF(split[1].x(), rowRect.top()), QPointF(split[1].x(), rowRect.bottom()));
            if (i + 1 < rows.size()) painter.drawLine(rowRect.bottomLeft(), rowRect.bottomRight());
        }
        painter.setPen(greyPen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(totalsBox);
        // The cursor moves below the tallest of the three columns, plus 14.
        page.y = top + std::max({h, qrBoxHeight, totalsHeight}) + 14;
    }

    // 7. The signature block at the right.
    {
        // A blank company name signs as "Company".
        const QString forName = companyName.trimmed().isEmpty() ? QStringLiteral("Company") : companyName.trimmed();
        const QFont f7b = documentFont(7, true);
        const QFont f6 = documentFont(6);
        // The signature block is 160 points wide and ends at the right edge of the content.
        const qreal x = kContentWidth - 160;
        // The name line, the signature and the caption are measured together so that ensureRoom
        // keeps them on one page.
        const qreal needed = page.textHeight(QStringLiteral("For ") + forName, f7b, 160) + (signature.isNull() ? 0 : 34) +
                             page.textHeight(QStringLiteral("Authorised Signature"), f6, 160) + 4;
        page.ensureRoom(needed);
        page.y += page.text(QStringLiteral("For ") + forName, f7b, Qt::black, x, page.y, 160, Qt::AlignHCenter) + 2;
        if (!signature.isNull()) {
            // The 90 × 30 signature is centred in the 160-point block, 35 points in from its left.
            page.image(signature, QRectF(x + (160 - 90) / 2.0, page.y, 90, 30));
            page.y += 32;
        }
        page.y += page.text(QStringLiteral("Authorised Signature"), f6, Qt::black, x, page.y, 160, Qt::AlignHCenter);
    }

    // Ending the painter finishes the PDF inside the buffer; only then does out hold the complete
    // file.
    painter.end();
    buffer.close();
    return out;
}

// The document is taken by value, so it lives in the coroutine frame. The loader is a reference
// and must outlive the task. The logo is loaded first, then the signature, one after the other.
QCoro::Task<QByteArray> generatePdfData(InvoiceDocument document, PdfImageLoader& images) {
    // These lines log only whether each image was given or loaded, never its content.
    log::line(std::string("PDF Logo Value: ") + (document.logo ? "FOUND" : "NULL"));
    log::line(std::string("PDF Signature Value: ") + (document.signature ? "FOUND" : "NULL"));
    std::optional<QByteArray> logo, signature;
    // The image fields are moved out. drawInvoicePdf receives the loaded bytes as separate
    // arguments and does not read those fields.
    if (document.logo) logo = co_await images.load(std::move(*document.logo), QStringLiteral("Company Logo"));
    if (document.signature) signature = co_await images.load(std::move(*document.signature), QStringLiteral("Company Signature"));
    log::line(std::string("PDF Logo Loaded: ") + (logo ? "true" : "false"));
    log::line(std::string("PDF Signature Loaded: ") + (signature ? "true" : "false"));
    co_return drawInvoicePdf(document, logo, signature);
}

}  // namespace quorvane
