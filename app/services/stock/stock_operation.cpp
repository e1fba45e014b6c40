/*
 * Builds the parts of a StockOperation: a product write that changes only a stored product's
 * stock, and the note that names every key and figure the operation will write. apply takes that
 * note before anything is written.
 */
#include "services/stock/stock_operation.h"

#include <utility>

namespace quorvane {

StockOperation::ProductWrite StockOperation::ProductWrite::stockOf(std::string key, const ProductModel& stored,
                                                                   double newStock) {
    // The note's old figure is the stored stock. Finishing a cut-short note restores that figure
    // wherever the product still holds newStock.
    return {std::move(key), stored.copyWith({.currentStock = newStock, .touchUpdatedAt = false}).toMap(), stored.name,
            stored.currentStock, newStock};
}

StockNote StockOperation::note() const {
    StockNote note;
    note.label = label;
    note.userLabel = userLabel;
    note.products.reserve(products.size());
    for (const ProductWrite& p : products) note.products.push_back({p.key, p.name, p.oldStock, p.newStock});
    note.events.reserve(events.size());
    for (const StockLedgerEvent& e : events) note.events.push_back(e.id);
    note.marks = marks;
    note.bill = bill;
    return note;
}

}  // namespace quorvane
