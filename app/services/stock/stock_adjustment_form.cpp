/*
 * Checks the adjustment form's quantity and reason fields and turns the quantity into a signed
 * change to the stock.
 */
#include "services/stock/stock_adjustment_form.h"

#include "util/number_text.h"

namespace quorvane {

std::optional<QString> adjustmentQuantityError(const QString& text) {
    // parseDecimal refuses NaN, infinity and values that overflow.
    const auto qty = parseDecimal(text.trimmed().toStdString());
    // The negated comparison also refuses zero, such as "0" or "-0.0".
    if (!qty || !(*qty > 0)) return QString("सही Quantity दर्ज करें");
    return std::nullopt;
}

std::optional<QString> adjustmentReasonError(const QString& text) {
    if (text.trimmed().isEmpty()) return QString("कारण लिखना जरूरी है");
    return std::nullopt;
}

double signedAdjustment(const QString& quantityText, bool add) {
    const double qty = parseDecimal(quantityText.trimmed().toStdString()).value_or(0);
    // Example: "2.5" gives 2.5 when adding and -2.5 when removing. Unreadable text gives 0.
    return add ? qty : -qty;
}

}  // namespace quorvane
