// The texts and amounts the invoice document shows: totals recomputed from the lines, the UPI
// text, the date, the share file name, the Base64 image test and decoding, the image choice.
#include <gtest/gtest.h>

#include <QByteArray>

#include "services/billing/invoice_pdf_text.h"
#include "util/errors.h"
#include "util/number_text.h"

namespace quorvane {
namespace {

using nestra::Value;

Value map(std::initializer_list<Value::Map::Entry> entries) { return Value(Value::Map(entries)); }

// When `gst` is null the line gets no gstPercent key, so computePdfTotals applies its default
// rate; the first case shows that default gives 36.00 on 200.00, i.e. 18 %.
Value item(Value qty, Value price, Value gst = Value()) {
    Value::Map m{{Value("itemName"), Value("Item")}, {Value("qty"), qty}, {Value("price"), price}};
    if (!gst.isNull()) m.set("gstPercent", gst);
    return Value(std::move(m));
}

// Mixed case traced: 3×10.5 = 31.5, 1×99.99 = 99.99 and 4×0.25 = 1.0 give a sub total of 132.49.
// The tax is 31.5×5 % = 1.575 plus 99.99×28 % = 27.9972, which is 29.5722. The grand total is
// 132.49 + 29.5722 − 10 = 152.0622, and the balance after 50.5 received is 101.5622.
TEST(PdfTotals, RecomputedFromTheLines) {
    struct Case {
        const char* name;
        Value record;
        const char *sub, *gst, *grand, *balance;
    };
    // The discount is never clamped, so 10 − 25 gives −15. Non-number texts leave the sub total at
    // 0, so qty or price falls back to zero, and "ten" subtracts nothing.
    const Case cases[] = {
        // qty 2 × 100 at the default 18 %: the sub total is 200.00 (not the price of one).
        {"default rate", map({{Value("items"), Value(Value::List{item(2, 100)})}}), "200.00", "36.00", "236.00", "236.00"},
        {"mixed rates, discount and received",
         map({{Value("items"), Value(Value::List{item(3, 10.5, 5), item(1, 99.99, 28), item(4, 0.25, 0)})},
              {Value("discount"), Value("10")},
              {Value("receivedAmt"), Value("50.5")}}),
         "132.49", "29.5722", "152.0622", "101.5622"},
        {"discount above the total goes negative", map({{Value("items"), Value(Value::List{item(1, 10, 0)})},
                                                        {Value("discount"), Value("25")}}),
         "10.00", "0.00", "-15.00", "-15.00"},
        {"no items: minus the discount", map({{Value("discount"), Value("7.5")}}), "0.00", "0.00", "-7.50", "-7.50"},
        {"texts that are not numbers take the defaults",
         map({{Value("items"), Value(Value::List{item(Value("abc"), Value("x1"), Value("NaN"))})},
              {Value("discount"), Value("ten")}}),
         "0.00", "0.00", "0.00", "0.00"},
        {"numbers stored as texts", map({{Value("items"), Value(Value::List{item(Value("2"), Value("50"), Value("12"))})}}),
         "100.00", "12.00", "112.00", "112.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfTotals t = computePdfTotals(c.record);
        EXPECT_EQ(formatMoney(t.subTotal), c.sub);
        // Only the sub total is compared as exact text. Tax, grand total and balance may carry
        // more than two decimals, so both sides are rounded through formatMoney before comparing.
        EXPECT_EQ(formatMoney(t.gst), formatMoney(*parseDecimal(c.gst)));
        EXPECT_EQ(formatMoney(t.grandTotal), formatMoney(*parseDecimal(c.grand)));
        EXPECT_EQ(formatMoney(t.balanceDue), formatMoney(*parseDecimal(c.balance)));
    }
}

TEST(PdfTotals, LineAmountsOfTheDefaultRate) {
    const PdfTotals t = computePdfTotals(map({{Value("items"), Value(Value::List{item(2, 100)})}}));
    ASSERT_EQ(t.lines.size(), 1u);
    // The quantity is formatted with one decimal, and the line total includes the tax: 200 + 36 =
    // 236.
    EXPECT_EQ(formatNumber(t.lines[0].qty), "2.0");
    EXPECT_EQ(formatMoney(t.lines[0].price), "100.00");
    EXPECT_EQ(formatMoney(t.lines[0].gstAmount), "36.00");
    EXPECT_EQ(formatMoney(t.lines[0].total), "236.00");
}

// Malformed structure throws instead of falling back to defaults. This covers `items` that is not
// a list and a list element that is not a map.
TEST(PdfTotals, MalformedItemsAreFormatErrors) {
    EXPECT_THROW(computePdfTotals(map({{Value("items"), Value("not a list")}})), FormatError);
    EXPECT_THROW(computePdfTotals(map({{Value("items"), Value(Value::List{Value(5)})}})), FormatError);
}

TEST(PdfText, UpiPaymentText) {
    // The payee name is percent-encoded: the blank becomes %20 and & becomes %26. The amount
    // always has two decimals.
    EXPECT_EQ(upiPaymentText("shop@upi", "Sharma & Sons Traders", 236),
              "upi://pay?pa=shop@upi&pn=Sharma%20%26%20Sons%20Traders&am=236.00&cu=INR");
    // The characters -_.()!~*' stay unencoded, an empty payee address is kept as empty, and a
    // negative amount keeps its sign.
    EXPECT_EQ(upiPaymentText("", "A-B_(c)!~*'.", -15), "upi://pay?pa=&pn=A-B_(c)!~*'.&am=-15.00&cu=INR");
    // A non-ASCII name is encoded byte by byte from its UTF-8 form, in uppercase hex.
    EXPECT_EQ(upiPaymentText("x@y", "शर्मा", 1), "upi://pay?pa=x@y&pn=%E0%A4%B6%E0%A4%B0%E0%A5%8D%E0%A4%AE%E0%A4%BE"
                                                   "&am=1.00&cu=INR");
}

TEST(PdfText, DateWithHyphens) {
    // Slashes become hyphens. With a four-digit year, a one-digit day and month are padded to two.
    // "1/1/24" keeps its digits as they are, year-first and month-over-12 orders are not
    // reordered, and dots are left alone. Surrounding blanks are trimmed, and mixed separators are
    // unified.
    const std::pair<Value, const char*> cases[] = {
        {Value("5/3/2024"), "05-03-2024"},    {Value("31-12-2024"), "31-12-2024"}, {Value("1/1/24"), "1-1-24"},
        {Value("12/31/2024"), "12-31-2024"},  {Value("2024/03/05"), "2024-03-05"}, {Value("05.03.2024"), "05.03.2024"},
        {Value("  7-08/2023 "), "07-08-2023"}, {Value(""), ""},                     {Value(), ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(formatPdfDate(in), out) << in.toString();
}

TEST(PdfText, ShareFileName) {
    const std::pair<Value, const char*> cases[] = {
        {Value("M/s. Alpha Traders..."), "M_s. Alpha Traders.pdf"},
        {Value("..."), "Invoice.pdf"},
        {Value("   "), "Invoice.pdf"},
        {Value(), "Invoice.pdf"},
        {Value("a<b>c:d\"e\\f|g?h*i"), "a_b_c_d_e_f_g_h_i.pdf"},
        // A multi-line "Bill To" text: line breaks and tabs become blanks.
        {Value("Ravi Kumar\nMG Road\tPune"), "Ravi Kumar MG Road Pune.pdf"},
        {Value("राम ट्रेडर्स"), "राम ट्रेडर्स.pdf"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(getPdfFileName(Value(Value::Map{{Value("customerName"), in}})), out) << in.toString();
    }
}

TEST(PdfText, LongShareFileNameIsCappedOnACharacterBoundary) {
    std::string name;
    // 200 characters of 3 bytes each make 600 bytes, so the name must be cut. The cut lands on a
    // character boundary, and the total stays at or under 255 bytes with ".pdf" kept.
    for (int i = 0; i < 200; ++i) name += "अ";  // three bytes each
    const std::string file = getPdfFileName(Value(Value::Map{{Value("customerName"), Value(name)}}));
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(nestra::isValidUtf8(file));
    EXPECT_EQ(file.substr(file.size() - 4), ".pdf");
}

// The Base64 forms of small image heads, padded out past the 100-character floor.
std::string base64Of(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }
// A 4-byte head plus 120 zero bytes is 124 bytes, which gives 168 Base64 characters, above the
// 100-character floor.
std::string imageText(const std::string& head) { return base64Of(head + std::string(120, '\0')); }

TEST(PdfText, Base64ImageTest) {
    // A data URI prefix or a leading "/9j/" passes without decoding or length check. Other texts
    // must exceed 100 characters and decode to an image head. A 24-byte head gives only 32
    // characters, and URL or path prefixes fail.
    const std::pair<std::string, bool> cases[] = {
        {"data:image/png;base64,xyz", true},
        {"/9j/short", true},
        {"", false},
        {imageText("\x89PNG"), true},
        {imageText("\xFF\xD8\xFF"), true},
        {imageText("GIF89a"), true},
        {imageText(std::string("RIFF\0\0\0\0WEBP", 12)), true},
        {imageText("%PDF-1.7"), false},                          // decodes, but not an image
        {base64Of("\x89PNG" + std::string(20, '\0')), false},    // 100 characters or fewer
        {"https://example.invalid/" + imageText("\x89PNG"), false},
        {"C:/logos/" + imageText("\x89PNG"), false},
        {"C:\\logos\\logo.png", false},
        {"not base64 at all! " + std::string(120, '#'), false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(looksLikeBase64Image(text), expected) << text.substr(0, 40);

    // URL-safe alphabet, missing padding and line breaks pass the test.
    std::string urlSafe = imageText("\xFF\xD8\xFF\xFB\xEF");
    // Switches to the URL-safe alphabet, then strips the '=' padding; the newline inserted at 40
    // below must also be tolerated.
    for (char& ch : urlSafe) {
        if (ch == '+') ch = '-';
        if (ch == '/') ch = '_';
    }
    while (!urlSafe.empty() && urlSafe.back() == '=') urlSafe.pop_back();
    EXPECT_TRUE(looksLikeBase64Image(urlSafe.substr(0, 40) + "\n" + urlSafe.substr(40)));
}

TEST(PdfText, Base64ImageDecoding) {
    const std::string png = "\x89PNG\r\n";
    // A "data:…;base64," header is removed before decoding.
    EXPECT_EQ(decodeBase64Image("data:image/png;base64," + base64Of(png)),
              std::vector<uint8_t>(png.begin(), png.end()));
    // The inserted newline and blank, plus the surrounding blanks and tab, are all skipped during
    // decoding.
    EXPECT_EQ(decodeBase64Image("  " + base64Of(png).insert(4, "\n ") + "\t"), std::vector<uint8_t>(png.begin(), png.end()));
    // Any "type;base64," prefix is stripped, not only a data URI header.
    EXPECT_EQ(decodeBase64Image("application/octet-stream;base64," + base64Of(png)),
              std::vector<uint8_t>(png.begin(), png.end()));
    // Invalid characters and empty text both give an empty optional.
    EXPECT_FALSE(decodeBase64Image("***"));
    EXPECT_FALSE(decodeBase64Image(""));
}

TEST(PdfText, LogoAndSignatureChoice) {
    CompanyModel home;
    home.name = "Home Co";
    home.logoPath = "HOMELOGO";
    home.signaturePath = "HOMESIGN";
    CompanyModel found = home;
    found.logoPath = "FOUNDLOGO";
    found.signaturePath = " ";

    const Value bytes(Value::Bytes{1, 2, 3});
    const Value numbers(Value::IntList{137, 80});
    // Order of choice: non-empty logo bytes in the record win, even over logo text.
    EXPECT_EQ(pdfLogoValue(map({{Value("companyLogoBytes"), numbers}, {Value("companyLogo"), Value("TEXT")}}), found, home),
              numbers);
    EXPECT_EQ(pdfLogoValue(map({{Value("companyLogoBytes"), bytes}}), found, home), bytes);
    // Empty bytes fall through to the record's text, which is returned untrimmed. Blank text falls
    // through to the found company, and with none found the home company is used.
    EXPECT_EQ(pdfLogoValue(map({{Value("companyLogoBytes"), Value(Value::Bytes{})}, {Value("companyLogo"), Value(" TEXT ")}}),
                           found, home),
              Value(" TEXT "));
    EXPECT_EQ(pdfLogoValue(map({{Value("companyLogo"), Value("  ")}}), found, home), Value("FOUNDLOGO"));
    EXPECT_EQ(pdfLogoValue(map({}), std::nullopt, home), Value("HOMELOGO"));
    // The found company's signature is only a blank, so home's is used. With nothing anywhere, the
    // result is a null Value.
    EXPECT_EQ(pdfSignatureValue(map({}), found, home), Value("HOMESIGN"));  // the found company's is blank
    EXPECT_TRUE(pdfSignatureValue(map({}), std::nullopt, CompanyModel{}).isNull());
}

TEST(PdfText, RecordCompanyFoundByNameFirstMatchWins) {
    CompanyModel a, b, c;
    a.name = "Alpha";
    a.id = "1";
    b.name = " Beta ";
    b.id = "2";
    c.name = "Beta";
    c.id = "3";
    const std::vector<CompanyModel> list{a, b, c};
    // List names are compared after trimming, so " Beta " (id 2) matches before "Beta" (id 3): the
    // first in list order wins.
    EXPECT_EQ(findCompanyByName(list, map({{Value("companyName"), Value("Beta")}}))->id, "2");
    EXPECT_FALSE(findCompanyByName(list, map({{Value("companyName"), Value("  ")}})));
    // Matching is case-sensitive, and a blank record name finds nothing.
    EXPECT_FALSE(findCompanyByName(list, map({{Value("companyName"), Value("beta")}})));
}

// The document looks the record's company up in the user's list for its images, and falls back
// to the home screen company for every detail the record leaves blank.
TEST(PdfText, DocumentOfARecord) {
    CompanyModel home;
    home.name = "Home Co";
    home.state = "Kerala";
    home.upiId = "home@upi";
    home.signaturePath = "HOMESIGN";
    CompanyModel beta;
    beta.name = "Beta";
    beta.logoPath = "BETALOGO";

    const Value record = map({{Value("companyName"), Value(" Beta ")},
                              {Value("state"), Value("Goa")},
                              {Value("upiId"), Value("  ")},
                              {Value("invoiceNo"), Value(42)},
                              {Value("date"), Value("5/3/2024")},
                              {Value("items"), Value(Value::List{item(Value(2), Value("10"))})}});
    // " Beta " is trimmed and found in the list, which supplies the logo. The state comes from the
    // record, and the blank UPI falls back to home's. No type gives the title "ESTIMATE". Integer
    // 42 becomes "42", and 2×10 plus 18 % gives 23.6. Beta has no signature, so home's is used.
    const InvoiceDocument d = readInvoiceDocument(record, home, {beta});
    EXPECT_EQ(d.title, "ESTIMATE");
    EXPECT_EQ(d.companyName, "Beta");
    EXPECT_EQ(d.companyState, "Goa");
    EXPECT_EQ(d.upiId, "home@upi");
    EXPECT_EQ(d.invoiceNo, "42");
    EXPECT_EQ(d.date, "05-03-2024");
    EXPECT_EQ(d.customerName, "");
    EXPECT_DOUBLE_EQ(d.totals.grandTotal, 23.6);
    ASSERT_TRUE(d.logo && d.signature);
    EXPECT_EQ(d.logo->text, "BETALOGO");
    EXPECT_EQ(d.signature->text, "HOMESIGN");

    // With no logo in the record, the list or an empty home company, the document has no logo at
    // all.
    EXPECT_FALSE(readInvoiceDocument(record, CompanyModel{}, {}).logo);
    // An empty record takes the state of the home company.
    EXPECT_EQ(readInvoiceDocument(map({}), home, {}).companyState, "Kerala");
}

// An image value read for the loader: bytes as they are, any list as low eight bits of whole
// numbers, everything else as its text form.
TEST(PdfText, StoredImageForms) {
    using Form = StoredImage::Form;
    const struct {
        Value value;
        Form form;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {Value(Value::Bytes{1, 2}), Form::Bytes, {1, 2}, ""},
        {Value(Value::IntList{256 + 137, 80}), Form::ByteList, {137, 80}, ""},
        {Value(Value::List{Value("80"), Value("x"), Value(-1)}), Form::ByteList, {80, 0, 255}, ""},
        {Value(" /tmp/logo.png "), Form::Text, {}, " /tmp/logo.png "},
        {Value(7), Form::Text, {}, "7"},
        {Value(), Form::Text, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.typeName());
        const StoredImage image = StoredImage::of(c.value);
        EXPECT_EQ(image.form, c.form);
        EXPECT_EQ(image.bytes, c.bytes);
        EXPECT_EQ(image.text, c.text);
        EXPECT_EQ(image.error, "");
    }
}

TEST(PdfText, NonEmptyTextTrimsAndFallsBack) {
    EXPECT_EQ(nonEmptyText(Value("  Acme  "), "x"), "Acme");
    // The fallback is trimmed as well; a null value uses the fallback, and a number gives its text
    // form.
    EXPECT_EQ(nonEmptyText(Value("   "), " Fallback "), "Fallback");
    EXPECT_EQ(nonEmptyText(Value(), "F"), "F");
    EXPECT_EQ(nonEmptyText(Value(42), "F"), "42");
}

}  // namespace
}  // namespace quorvane
