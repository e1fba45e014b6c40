/*
 * Turns a stored invoice record into what the invoice document draws. readInvoiceDocument gathers
 * the totals from computePdfTotals, the company details through nonEmptyText with the home company
 * as the fallback, the date through formatPdfDate, and the logo and signature through imageValue.
 * Numbers come from each value's text form via parseDecimal, so a stored text and a stored number
 * read alike. The Base64 helpers share withoutWhitespace and decodeStrictBase64:
 * looksLikeBase64Image tries a lenient URL-safe decode and checks the leading bytes, while
 * decodeBase64Image strips a data-URL head and decodes strictly. No state is kept between calls.
 */
#include "services/billing/invoice_pdf_text.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cmath>

#include "util/errors.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

// A number of the document: the value's text form parsed as a decimal; absent or unreadable
// (not a finite number) gives the default.
double documentNumber(const Value& v, double fallback) {
    // A null value never reaches textForm, so an absent field takes the fallback directly; a
    // present value whose text does not parse takes it too, e.g. qty "two" gives 1.
    if (v.isNull()) return fallback;
    return parseDecimal(textForm(v)).value_or(fallback);
}

// The start is 0, so substr clamps instead of throwing; a text shorter than head simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

QByteArray withoutWhitespace(std::string_view text) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text) {
        // The six ASCII whitespace bytes are dropped so Base64 that is wrapped over lines still
        // decodes in strict mode; every other byte is left for the decoder to judge.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out.append(c);
    }
    return out;
}

std::optional<QByteArray> decodeStrictBase64(const QByteArray& text) {
    // With AbortOnBase64DecodingErrors, any byte outside the alphabet or bad padding gives no
    // result instead of being skipped, so ordinary text is not taken for image data.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

bool hasImageSignature(const QByteArray& b) {
    // Each test checks the length before indexing, so at() never reads past the end of a short
    // buffer.
    auto at = [&](int i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return true;
    if (b.size() >= 4 && at(0) == 0x89 && b.mid(1, 3) == "PNG") return true;
    if (b.startsWith("GIF")) return true;
    // WebP needs 12 bytes: "RIFF" at 0, then four other bytes, then "WEBP" at 8.
    return b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP";
}

bool isBlank(const std::string& s) { return trimText(s).empty(); }

Value imageValue(const Value& record, const char* bytesKey, const char* textKey,
                 const std::optional<CompanyModel>& found, const CompanyModel& home,
                 std::string CompanyModel::*field) {
    // The checks run in order of preference: non-empty bytes or a non-empty list stored in the
    // record, then a non-blank text under textKey, then the matched company's field, then the home
    // company's. The pointer to member lets one function serve both logo and signature.
    const Value& bytes = record[bytesKey];
    if (bytes.isBytes() && !bytes.asBytes().empty()) return bytes;
    if (bytes.isAnyList() && bytes.listSize() > 0) return bytes;
    const Value& text = record[textKey];
    if (!text.isNull() && !trimText(textForm(text)).empty()) return text;
    // With no company found, this goes straight to the home company; a found company whose path is
    // blank also falls through to the home value.
    if (found && !isBlank((*found).*field)) return Value((*found).*field);
    if (!isBlank(home.*field)) return Value(home.*field);
    return Value();
}

}  // namespace

PdfTotals computePdfTotals(const Value& record) {
    PdfTotals t;
    const Value& items = record["items"];
    // An absent items gives no lines and zero totals, but a present value of another kind is
    // rejected, so a malformed record is not printed as an empty bill.
    if (!items.isNull() && !items.isAnyList()) throw FormatError("Invoice items are not a list.");
    if (items.isAnyList()) {
        const Value::List list = items.toList();
        t.lines.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const Value& item = list[i];
            // Items are counted from 1 as the user sees them: the third entry gives "Invoice item
            // 3 is not a map.".
            if (!item.isMap()) throw FormatError("Invoice item " + std::to_string(i + 1) + " is not a map.");
            PdfLine line;
            line.itemName = textOrEmpty(item["itemName"]);
            line.hsnCode = textOrEmpty(item["hsnCode"]);
            line.qty = documentNumber(item["qty"], 1);
            line.price = documentNumber(item["price"], 0);
            line.gstPercent = documentNumber(item["gstPercent"], 18);
            const double amount = line.qty * line.price;
            // Example: qty 2, price 50 and gstPercent 18 give amount 100, gstAmount 18 and total
            // 118.
            line.gstAmount = line.gstPercent * amount / 100;
            line.total = amount + line.gstAmount;
            t.subTotal += amount;
            // The GST sum is computed again from qty, price and percent, not from gstAmount; in
            // floating point the two orders of multiplication can differ in the last digits.
            t.gst += line.qty * line.price * line.gstPercent / 100;
            t.lines.push_back(std::move(line));
        }
    }
    t.discount = documentNumber(record["discount"], 0);
    t.received = documentNumber(record["receivedAmt"], 0);
    // Continuing the example with discount 10 and received 50: grandTotal 108, balanceDue 58.
    // Nothing clamps, so a large discount or an overpayment gives a negative amount.
    t.grandTotal = t.subTotal + t.gst - t.discount;
    t.balanceDue = t.grandTotal - t.received;
    return t;
}

std::string upiPaymentText(std::string_view upiId, std::string_view companyName, double grandTotal) {
    // Only the company name is percent-encoded; the UPI id goes in as given, the amount through
    // formatMoney, and the currency is always INR.
    return "upi://pay?pa=" + std::string(upiId) + "&pn=" + encodeUriComponent(companyName) +
           "&am=" + formatMoney(grandTotal) + "&cu=INR";
}

std::string formatPdfDate(const Value& value) {
    if (value.isNull()) return {};
    const QString text = QString::fromStdString(trimText(textForm(value)));
    if (text.isEmpty()) return {};
    // The two separators are matched independently, so "5/3-2024" matches as well as "5/3/2024".
    static const QRegularExpression dmy(QStringLiteral("^([0-9]{1,2})[/-]([0-9]{1,2})[/-]([0-9]{4})$"));
    const auto m = dmy.match(text);
    if (m.hasMatch()) {
        return (m.captured(1).rightJustified(2, u'0') + u'-' + m.captured(2).rightJustified(2, u'0') + u'-' +
                m.captured(3))
            .toStdString();
    }
    // Other text, such as "2024/03/05" or "March 5", keeps its order and only has its slashes
    // changed.
    QString out = text;
    out.replace(u'/', u'-');
    return out.toStdString();
}

std::string getPdfFileName(const Value& record) {
    // Kept well under the 255-byte limit of common file systems, with room for ".pdf".
    constexpr qsizetype maxNameBytes = 200;
    const Value& customer = record["customerName"];
    QString name = QString::fromStdString(trimText(textOrEmpty(customer)));
    // Characters that Windows forbids in file names, and both path separators, become "_": "A/B:
    // Co" gives "A_B_ Co".
    static const QRegularExpression unsafe(QStringLiteral("[<>:\"/\\\\|?*]"));
    name.replace(unsafe, QStringLiteral("_"));
    // Line breaks and other control characters of a multi-line "Bill To" text become blanks.
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control) c = u' ';
    }
    // Trailing dots and spaces are removed because Windows drops or refuses them at the end of a
    // name.
    static const QRegularExpression trailing(QStringLiteral("[\\s.]+$"));
    name.remove(trailing);
    name = name.trimmed();
    // The limit is in UTF-8 bytes, not characters, so a name of multi-byte letters is cut shorter.
    // Chopping two units when the last is a low surrogate keeps a surrogate pair whole, and dots
    // or spaces exposed by the cut are removed again.
    while (name.toUtf8().size() > maxNameBytes) {
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
        name.remove(trailing);
    }
    // A name that was absent, blank, or made only of dots and spaces ends here.
    if (name.isEmpty()) return "Invoice.pdf";
    return name.toStdString() + ".pdf";
}

bool looksLikeBase64Image(std::string_view raw) {
    const std::string text = trimText(raw);
    // A data-URL head is enough on its own; its payload is not checked.
    if (startsWith(text, "data:image/")) return true;
    if (text.empty()) return false;
    // A text starting "/9j/" is accepted without decoding; every other candidate is decoded below.
    if (startsWith(text, "/9j/")) return true;
    // Network addresses, texts containing a backslash and drive paths such as "C:/logo.png" are
    // treated as file references, never as image data.
    if (startsWith(text, "http://") || startsWith(text, "https://")) return false;
    if (text.find('\\') != std::string::npos) return false;
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (text.size() >= 3 && isLetter(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\')) return false;
    // Length is counted in UTF-16 units after trimming; 100 or fewer is rejected, which keeps
    // short file names from ever being decoded.
    if (QString::fromStdString(text).size() <= 100) return false;
    QByteArray trial = withoutWhitespace(text);
    // URL-safe Base64 uses - and _ in place of + and / and may omit padding; both are mapped back,
    // and = is appended until the length is a multiple of 4 so the strict decoder accepts it.
    trial.replace('-', '+');
    trial.replace('_', '/');
    while (trial.size() % 4 != 0) trial.append('=');
    const auto bytes = decodeStrictBase64(trial);
    // At least 4 decoded bytes are needed before the signature test.
    if (!bytes || bytes->size() < 4) return false;
    return hasImageSignature(*bytes);
}

std::optional<std::vector<uint8_t>> decodeBase64Image(std::string_view raw) {
    std::string_view text;
    const std::string trimmed = trimText(raw);
    text = trimmed;
    const size_t comma = text.find(',');
    // The payload is whatever follows the first comma, either of a data-URL or of a head that
    // mentions "base64"; otherwise the whole text is decoded, commas included, and strict decoding
    // then fails.
    if (startsWith(text, "data:image/")) {
        if (comma != std::string_view::npos) text = text.substr(comma + 1);
    } else if (comma != std::string_view::npos && text.substr(0, comma).find("base64") != std::string_view::npos) {
        text = text.substr(comma + 1);
    }
    // Only whitespace is removed before strict decoding, so URL-safe letters or missing padding
    // make this return none.
    const auto bytes = decodeStrictBase64(withoutWhitespace(text));
    if (!bytes) {
        log::line("Base64 decode error: the text is not valid Base64");
        return std::nullopt;
    }
    // Valid but empty Base64, such as nothing after "data:image/png;base64,", gives none without a
    // log line.
    if (bytes->isEmpty()) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

std::optional<CompanyModel> findCompanyByName(const std::vector<CompanyModel>& companies, const Value& record) {
    const std::string name = trimText(textOrEmpty(record["companyName"]));
    if (name.empty()) return std::nullopt;
    for (const auto& company : companies) {
        // A copy of the first match is returned; names compare exactly after trimming, so letter
        // case must agree.
        if (trimText(company.name) == name) return company;
    }
    return std::nullopt;
}

Value pdfLogoValue(const Value& record, const std::optional<CompanyModel>& found, const CompanyModel& home) {
    return imageValue(record, "companyLogoBytes", "companyLogo", found, home, &CompanyModel::logoPath);
}

Value pdfSignatureValue(const Value& record, const std::optional<CompanyModel>& found, const CompanyModel& home) {
    return imageValue(record, "companySignatureBytes", "companySignature", found, home, &CompanyModel::signaturePath);
}

std::string nonEmptyText(const Value& value, std::string_view fallback) {
    if (!value.isNull()) {
        std::string text = trimText(textForm(value));
        if (!text.empty()) return text;
    }
    // The fallback is trimmed too, so a blank home value gives "".
    return trimText(fallback);
}

InvoiceDocument readInvoiceDocument(const Value& r, const CompanyModel& home,
                                    const std::vector<CompanyModel>& userCompanies) {
    InvoiceDocument d;
    d.totals = computePdfTotals(r);
    // A present type is shown as its text even when blank; only an absent type gives "ESTIMATE".
    d.title = r["type"].isNull() ? std::string("ESTIMATE") : textForm(r["type"]);
    d.companyName = nonEmptyText(r["companyName"], home.name);
    d.companyAddress = nonEmptyText(r["companyAddress"], home.address);
    d.companyPhone = nonEmptyText(r["companyPhone"], home.phone);
    d.companyEmail = nonEmptyText(r["companyEmail"], home.email);
    d.companyGstin = nonEmptyText(r["companyGstin"], home.gstin);
    // The state falls back twice: the record's companyState, then its state, then the home
    // company's.
    d.companyState = nonEmptyText(r["companyState"], nonEmptyText(r["state"], home.state));
    d.termsAndConditions = nonEmptyText(r["termsAndConditions"], home.termsAndConditions);
    d.bankName = nonEmptyText(r["bankName"], home.bankName);
    d.accountName = nonEmptyText(r["accountName"], home.accountName);
    d.accountNumber = nonEmptyText(r["accountNumber"], home.accountNumber);
    d.ifscCode = nonEmptyText(r["ifscCode"], home.ifscCode);
    d.upiId = nonEmptyText(r["upiId"], home.upiId);
    d.invoiceNo = textOrEmpty(r["invoiceNo"]);
    d.date = formatPdfDate(r["date"]);
    d.customerName = textOrEmpty(r["customerName"]);
    // The company list is searched once, and the result serves both the logo and the signature.
    const auto found = findCompanyByName(userCompanies, r);
    // A null chosen value means no source applied, and it leaves the image empty.
    const auto image = [](const Value& v) { return v.isNull() ? std::nullopt : std::optional(StoredImage::of(v)); };
    d.logo = image(pdfLogoValue(r, found, home));
    d.signature = image(pdfSignatureValue(r, found, home));
    return d;
}

}  // namespace quorvane
