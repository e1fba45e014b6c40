// The product dialog's checks and save, apart from its widgets: the number fields read from text,
// the messages of a refused form, and the writes of a save (a new product; or the master data,
// then the stock change as a manual adjustment with its ledger event).
#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>
#include <string>
#include <variant>

#include "models/product_model.h"

namespace quorvane {

class ProductService;
class StockService;

// The reason written with a stock change made in the product dialog.
inline constexpr const char* kProductEditStockReason = "Product Edit - Current Stock updated";

// A price or limit field: its text trimmed and read as a decimal number, 0 when it is no
// number at all (an empty field saves 0). Text that names a number no double can hold (NaN,
// infinity, a value that overflows) gives nothing: it must be refused, never saved as 0.
std::optional<double> amountFieldValue(const QString& text);

// The number fields as typed in the dialog (the name is checked under its field).
struct ProductFormInput {
    QString name;
    QString hsnCode;
    QString unit;
    QString price;
    QString stock;
    QString lowStockLimit;
};

struct ProductFormNumbers {
    double price = 0;
    double stock = 0;
    double lowStockLimit = 0;
};

// The numbers of the form, or the message that refuses it: "कृपया सही संख्या दर्ज करें।" for a
// negative or unreadable price or limit; then, for a stock that does not read or is negative,
// "Opening Stock गलत है।" (new product) or the editing message.
std::variant<ProductFormNumbers, QString> checkProductForm(const ProductFormInput& input, bool editing);

// Saves a checked form. New product (`editing` empty): addProduct. Editing: updateProduct, then,
// when the stock differs from `editing->currentStock` (the figure the dialog opened with), a manual
// adjustment by that difference, applied only if the stored stock still is that figure; otherwise
// it fails with StockChangedError after the master data was saved. Service failures pass through.
QCoro::Task<void> saveProductForm(ProductService& products, StockService& stock, std::optional<ProductModel> editing,
                                  std::string uid, std::string companyId, ProductFormInput input,
                                  ProductFormNumbers numbers);

}  // namespace quorvane
