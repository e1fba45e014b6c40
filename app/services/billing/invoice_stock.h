// The stock operations that invoices need, as one seam: the invoice service and its tests reach
// the stock service only through this struct, so the place that builds it decides which stock
// service instance serves (and tests can put failing operations in its place).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "models/applied_stock_item.h"
#include "object/value.h"
#include "services/stock/stock_notes.h"

namespace quorvane {

class StockService;

struct InvoiceStock {
    using PersistInvoice = std::function<QCoro::Task<void>(std::vector<AppliedStockItem>)>;
    using MarkCancelled = std::function<QCoro::Task<void>()>;

    // Moves stock from `previousItems` to `newItems`, calls `persistInvoice` inside the stock
    // service's turn, undoes its own writes when anything (the callback included) fails. `commit`
    // is the bill write that `persistInvoice` makes: after a kill, the stock writes stand exactly
    // when that write landed.
    std::function<QCoro::Task<std::vector<AppliedStockItem>>(std::string companyId, std::string uid,
                                                             std::string invoiceSyncId,
                                                             nestra::Value::List previousItems,
                                                             nestra::Value::List newItems,
                                                             PersistInvoice persistInvoice, InvoiceCommit commit)>
        syncInvoiceStock;
    // Returns the applied stock, then calls `markCancelled` inside the turn; undoes on failure.
    std::function<QCoro::Task<std::vector<AppliedStockItem>>(std::string companyId, std::string uid,
                                                             std::string invoiceSyncId,
                                                             nestra::Value::List appliedItems,
                                                             MarkCancelled markCancelled, InvoiceCommit commit)>
        cancelInvoiceStock;
    std::function<std::string(std::string_view prefix)> createSyncId;

    // The operations of a stock service (the application context's), which must outlive it.
    static InvoiceStock of(StockService& stock);
};

}  // namespace quorvane
