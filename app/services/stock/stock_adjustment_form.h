// The stock adjustment form's field checks and the signed quantity it saves.
#pragma once

#include <QString>

#include <optional>

namespace quorvane {

// "सही Quantity दर्ज करें" unless the text reads as a finite decimal number above 0.
std::optional<QString> adjustmentQuantityError(const QString& text);

// "कारण लिखना जरूरी है" when the reason is empty after trimming.
std::optional<QString> adjustmentReasonError(const QString& text);

// The quantity to add to the stock: the field's number (0 when it does not read), negated when
// the adjustment removes stock.
double signedAdjustment(const QString& quantityText, bool add);

}  // namespace quorvane
