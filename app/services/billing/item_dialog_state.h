// The item dialog's state (adding, changing or deleting one line of the estimate form) and the
// product picker's filter. No widgets: the dialog binds its fields to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/invoice_item.h"
#include "models/product_model.h"

namespace quorvane {

class ItemDialogState {
public:
    // `products`: the company's active products as the product service lists them.
    ItemDialogState(std::optional<InvoiceItem> editItem, std::optional<size_t> editIndex,
                    std::vector<ProductModel> products);

    std::string name, hsnCode, quantity, salePrice, gstPercent;

    const char* title() const { return _editing() ? "Edit Item" : "Add Item"; }
    const char* confirmLabel() const { return _editing() ? "Update" : "Add"; }
    bool canDelete() const { return _editing(); }
    std::optional<size_t> editIndex() const { return _editIndex; }
    const std::vector<ProductModel>& products() const { return _products; }
    const std::optional<ProductModel>& selectedProduct() const { return _selected; }
    const std::optional<std::string>& selectedProductId() const { return _selectedId; }

    // "Current Stock: <stock> <unit>" while a product is selected, else empty.
    std::string stockLine() const;
    // "Are you sure you want to delete "<name>"?"
    std::string deleteQuestion() const;

    // Typing a name that differs from the selected product's name (trimmed, exact) unties the line.
    void setName(std::string text);
    // Ties the line to the product and copies its name, HSN code and price (quantity and GST % stay).
    void chooseProduct(const ProductModel& product);

    struct Submission {
        bool accepted = false;    // false: the dialog stays open
        std::string problem;      // shown when not empty (amounts out of range)
        InvoiceItem item;
    };
    // "Add"/"Update": nothing happens while the name or the price is blank; quantity parses as a
    // whole number (1 when it does not), price as a decimal (0), GST % as a decimal (18); amounts
    // that are not finite or whose line total passes the limit are refused with a message.
    Submission submit() const;

    // The picker's list: products whose lower-cased name or HSN code contains the trimmed,
    // lower-cased query (all for an empty query), in the given order.
    static std::vector<ProductModel> filterProducts(const std::vector<ProductModel>& products, std::string_view query);
    // "HSN: … | Price: ₹… | Stock: … <unit>" with two blanks around each bar.
    static std::string productDetail(const ProductModel& product);
    // The picker's empty texts.
    static constexpr const char* kNoProducts = "Product Master में कोई Product नहीं है।";
    static constexpr const char* kNoMatch = "कोई Product नहीं मिला।";

private:
    bool _editing() const { return _editItem.has_value() && _editIndex.has_value(); }
    std::optional<InvoiceItem> _editItem;
    std::optional<size_t> _editIndex;
    std::vector<ProductModel> _products;
    std::optional<ProductModel> _selected;
    std::optional<std::string> _selectedId;
};

}  // namespace quorvane
