// An operation that moves stock, planned in full before its first write: what StockService::apply
// writes. Every change of a product's stock is one of these: a final bill's confirmation, a final
// bill saved again, a cancellation, a stock adjustment (the stock adjustment screen's and the
// product dialog's), a paired device's stock events.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "models/product_model.h"
#include "models/stock_ledger_event.h"
#include "object/value.h"
#include "services/stock/stock_notes.h"

namespace quorvane {

struct StockOperation {
    // A product whose stock moves: the record to store under its key in "productsBox", and its
    // name and stock before and after as the operation's note names them.
    struct ProductWrite {
        std::string key;
        nestra::Value record;
        std::string name;
        double oldStock = 0;
        double newStock = 0;

        // The stored product with `newStock` in place of its stock, every other field (its
        // `updatedAt` too) as stored.
        static ProductWrite stockOf(std::string key, const ProductModel& stored, double newStock);
    };

    std::string label;      // names the operation in the log (see StockNote)
    std::string userLabel;  // names it for the user who started it here; empty when nobody did
    std::vector<ProductWrite> products;  // each product once
    std::vector<StockLedgerEvent> events;  // stored under their `id`
    // Records of "pendingSyncBox" written with the stock (`after`, never null), `before` as
    // stored now.
    std::vector<StockNote::Mark> marks;
    // The caller's own write that ends the operation (the bill's), made once every stock write
    // has landed; and how the bill looks once that write has landed, so that after a kill the
    // operation stands exactly when it had.
    std::function<QCoro::Task<void>()> finish;
    std::optional<StockNote::Bill> bill;

    // Whether it writes anything of the stock's own (else only `finish` runs, without a note).
    bool movesStock() const { return !products.empty() || !events.empty() || !marks.empty(); }
    // The note of every write to come.
    StockNote note() const;
};

}  // namespace quorvane
