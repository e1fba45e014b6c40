/*
 * Builds the InvoiceStock seam from a live StockService: the two stock operations and the syncId
 * maker become std::function values that pass every argument on, moved, to that service.
 */
#include "services/billing/invoice_stock.h"

#include "services/stock/stock_service.h"

namespace quorvane {

InvoiceStock InvoiceStock::of(StockService& stock) {
    InvoiceStock s;
    // The lambdas capture the service by reference, so the struct owns nothing and every call
    // reaches that one instance; the service must outlive every copy of the struct.
    s.syncInvoiceStock = [&stock](std::string companyId, std::string uid, std::string invoiceSyncId,
                            nestra::Value::List previousItems, nestra::Value::List newItems,
                            PersistInvoice persistInvoice, InvoiceCommit commit) {
        return stock.syncInvoiceStock(std::move(companyId), std::move(uid), std::move(invoiceSyncId),
                                              std::move(previousItems), std::move(newItems),
                                              std::move(persistInvoice), std::move(commit));
    };
    s.cancelInvoiceStock = [&stock](std::string companyId, std::string uid, std::string invoiceSyncId,
                              nestra::Value::List appliedItems, MarkCancelled markCancelled, InvoiceCommit commit) {
        return stock.cancelInvoiceStock(std::move(companyId), std::move(uid), std::move(invoiceSyncId),
                                                std::move(appliedItems), std::move(markCancelled), std::move(commit));
    };
    // Captures nothing because it calls a static member of StockService.
    s.createSyncId = [](std::string_view prefix) { return StockService::createSyncId(prefix); };
    return s;
}

}  // namespace quorvane
