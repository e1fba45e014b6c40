/*
 * Keeps the item dialog's text fields and turns them into an InvoiceItem on submit. The
 * constructor fills the fields from the line being edited, finding its product in the given list
 * to restore the selection, or with defaults for a new line. setName and chooseProduct keep the
 * product tie in step with the typed name. submit reads the fields without changing any state: it
 * first refuses non-finite or overflowing numbers, then parses with fallbacks, then applies the
 * amount limit.
 */
#include "services/billing/item_dialog_state.h"

#include <cmath>

#include <QString>

#include "util/number_text.h"
#include "util/text.h"

namespace quorvane {

namespace {

// Text that names a non-finite number ("nan", "inf", "Infinity", with a sign) is refused rather
// than read as the fallback, so that a typed NaN never passes silently.
bool namesNonFinite(std::string_view text) {
    QString t = QString::fromStdString(trimText(text)).toLower();
    // One leading sign is dropped, so "-inf" and "+NaN" are caught as well as "nan"; lower-casing
    // lets "Infinity" match.
    if (t.startsWith('+') || t.startsWith('-')) t.remove(0, 1);
    return t == "nan" || t == "inf" || t == "infinity";
}

// A decimal that overflows a double ("1e400") is out of range, not unreadable.
bool overflows(std::string_view text) {
    const std::string t = trimText(text);
    // Text that parseDecimal accepts is in range. Empty text is not an overflow either: submit
    // gives it a fallback later.
    if (t.empty() || parseDecimal(t)) return false;
    const QString q = QString::fromStdString(t);
    bool ok = false;
    const double d = q.toDouble(&ok);
    // Only a failed conversion that yields infinity counts, so "1e400" is an overflow, while "abc"
    // fails without infinity and goes to the fallback.
    return !ok && std::isinf(d);
}

}  // namespace

ItemDialogState::ItemDialogState(std::optional<InvoiceItem> editItem, std::optional<size_t> editIndex,
                                 std::vector<ProductModel> products)
    : _editItem(std::move(editItem)), _editIndex(editIndex), _products(std::move(products)) {
    if (_editItem) {
        name = _editItem->itemName;
        hsnCode = _editItem->hsnCode;
        quantity = std::to_string(_editItem->qty);
        salePrice = formatNumber(_editItem->price);
        gstPercent = formatNumber(_editItem->gstPercent);
        _selectedId = _editItem->productId;
        // When no listed product has this id, _selected stays empty but _selectedId keeps the id,
        // so the submitted item still carries it and no stock line shows.
        if (_selectedId) {
            for (const ProductModel& p : _products) {
                if (p.id == *_selectedId) {
                    _selected = p;
                    break;
                }
            }
        }
    } else {
        // A new line starts with these defaults; the name and price stay empty, so submit does
        // nothing until both are typed.
        hsnCode = std::string("8539");
        quantity = std::string("1");
        gstPercent = std::string("18");
    }
}

std::string ItemDialogState::stockLine() const {
    if (!_selected) return {};
    return "Current Stock: " + formatNumber(_selected->currentStock) + " " + _selected->unit;
}

std::string ItemDialogState::deleteQuestion() const {
    return "Are you sure you want to delete \"" + (_editItem ? _editItem->itemName : std::string()) + "\"?";
}

void ItemDialogState::setName(std::string text) {
    name = std::move(text);
    // Only the trimmed text is compared, and case counts: "Bulb " keeps the tie to "Bulb", "bulb"
    // drops both the product and its id.
    if (_selected && trimText(name) != _selected->name) {
        _selected.reset();
        _selectedId.reset();
    }
}

void ItemDialogState::chooseProduct(const ProductModel& product) {
    _selected = product;
    _selectedId = product.id;
    name = product.name;
    hsnCode = product.hsnCode;
    salePrice = formatNumber(product.salePrice);
}

ItemDialogState::Submission ItemDialogState::submit() const {
    Submission s;
    // A blank name or price returns accepted false with an empty problem, so the dialog stays open
    // and shows no message.
    if (trimText(name).empty() || trimText(salePrice).empty()) return s;
    // This check runs before parsing, so the fallbacks below apply only to text that is merely
    // unreadable, never to a typed NaN or an overflow.
    for (const std::string* field : {&quantity, &salePrice, &gstPercent}) {
        if (namesNonFinite(*field) || overflows(*field)) {
            s.problem = "Quantity, Sale Price और GST % सही संख्या होने चाहिए।";
            return s;
        }
    }
    s.item.itemName = trimText(name);
    s.item.hsnCode = trimText(hsnCode);
    // Unreadable text falls back: quantity to 1, price to 0, GST % to 18.
    s.item.qty = parseWholeNumber(quantity).value_or(1);
    s.item.price = parseDecimal(salePrice).value_or(0);
    s.item.gstPercent = parseDecimal(gstPercent).value_or(18);
    s.item.productId = _selectedId;
    // The range rule lives in InvoiceItem::amountProblem; its message replaces the generic one.
    if (auto problem = InvoiceItem::amountProblem(s.item.qty, s.item.price, s.item.gstPercent)) {
        s.problem = *problem;
        return s;
    }
    s.accepted = true;
    return s;
}

std::vector<ProductModel> ItemDialogState::filterProducts(const std::vector<ProductModel>& products,
                                                          std::string_view query) {
    const QString q = QString::fromStdString(trimText(query)).toLower();
    // An empty query returns a copy of the whole list in its given order.
    if (q.isEmpty()) return products;
    std::vector<ProductModel> out;
    for (const ProductModel& p : products) {
        if (QString::fromStdString(p.name).toLower().contains(q) || QString::fromStdString(p.hsnCode).toLower().contains(q)) {
            out.push_back(p);
        }
    }
    return out;
}

std::string ItemDialogState::productDetail(const ProductModel& p) {
    return "HSN: " + p.hsnCode + "  |  Price: ₹" + formatNumber(p.salePrice) + "  |  Stock: " +
           formatNumber(p.currentStock) + " " + p.unit;
}

}  // namespace quorvane
