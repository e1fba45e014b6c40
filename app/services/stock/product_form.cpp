/*
 * Turns the product dialog's text fields into numbers, or into the message that refuses them, and
 * saves a checked form. checkProductForm reads price and limit through amountFieldValue but reads
 * the stock with parseDecimal directly, so only the stock field refuses empty or non-numeric text.
 * saveProductForm either adds a product, or updates the master data and then adjusts the stock by
 * its difference from the figure the dialog opened with.
 */
#include "services/stock/product_form.h"

#include <QRegularExpression>

#include "services/stock/product_service.h"
#include "services/stock/stock_service.h"
#include "util/number_text.h"

namespace quorvane {

namespace {

// Text that some number readers take for a number but no finite double holds.
bool namesNonFiniteNumber(const QString& trimmed) {
    // The first pattern catches words such as "nan", "-INF" or "Infinity" in any case. The second
    // catches decimal and exponent forms, which reach here only when parseDecimal refused them,
    // such as "1e999".
    static const QRegularExpression words("^[+-]?(nan|inf|infinity)$", QRegularExpression::CaseInsensitiveOption);
    // A well-formed decimal that parseDecimal refused can only be too large.
    static const QRegularExpression decimal("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$");
    return words.match(trimmed).hasMatch() || decimal.match(trimmed).hasMatch();
}

}  // namespace

std::optional<double> amountFieldValue(const QString& text) {
    const QString trimmed = text.trimmed();
    if (const auto v = parseDecimal(trimmed.toStdString())) return *v;
    // Example: "abc" matches neither pattern and saves 0, while "1e999" matches the decimal
    // pattern and gives nothing, so the form is refused.
    if (namesNonFiniteNumber(trimmed)) return std::nullopt;
    return 0.0;
}

std::variant<ProductFormNumbers, QString> checkProductForm(const ProductFormInput& input, bool editing) {
    const auto price = amountFieldValue(input.price);
    const auto limit = amountFieldValue(input.lowStockLimit);
    // Price and limit are checked before the stock, so a form with a bad price and a bad stock
    // shows only this message.
    if (!price || !limit || *price < 0 || *limit < 0) return QString("कृपया सही संख्या दर्ज करें।");
    // Unlike the amount fields, an empty or unreadable stock gives no value and refuses the form.
    const auto stock = parseDecimal(input.stock.trimmed().toStdString());
    if (!stock || *stock < 0) {
        return QString(editing ? "Current Stock सही संख्या होनी चाहिए और शून्य से कम नहीं हो सकता।"
                               : "Opening Stock गलत है।");
    }
    return ProductFormNumbers{*price, *stock, *limit};
}

QCoro::Task<void> saveProductForm(ProductService& products, StockService& stock, std::optional<ProductModel> editing,
                                  std::string uid, std::string companyId, ProductFormInput input,
                                  ProductFormNumbers numbers) {
    if (!editing) {
        co_await products.addProduct(std::move(companyId), std::move(uid), input.name.toStdString(),
                                     input.hsnCode.toStdString(), input.unit.toStdString(), numbers.price,
                                     numbers.stock, numbers.lowStockLimit);
        co_return;
    }
    co_await products.updateProduct(*editing, input.name.toStdString(), input.hsnCode.toStdString(),
                                    input.unit.toStdString(), numbers.price, numbers.lowStockLimit);
    // Example: the dialog opened with stock 10 and the field now holds 7.5. The difference is
    // -2.5, and the adjustment is made from 10 by -2.5. An unchanged stock writes no adjustment.
    const double difference = numbers.stock - editing->currentStock;
    if (difference != 0) {
        co_await stock.adjustStockFrom(*editing, kProductEditStockReason, editing->currentStock, difference);
    }
}

}  // namespace quorvane
