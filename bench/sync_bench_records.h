// The records of the LAN sync benchmarks' company, as the application stores them: products,
// final bills of three lines (InvoiceRecord as the form saves it, for a company without logo or
// signature images) and stock-ledger events.
#pragma once

#include <cstdint>
#include <string>

#include "models/company_model.h"
#include "models/invoice_record.h"
#include "models/product_model.h"
#include "object/value.h"
#include "util/date_time.h"

namespace quorvane::bench {

inline const std::string kBenchUid = "bench-user";
inline const std::string kBenchCompanyId = "1700000000000001";
constexpr int kLinesPerInvoice = 3;

// prefix + n, built in place (GCC 12 at -O2 warns falsely on operator+ of a literal and a string).
inline std::string numbered(const char* prefix, int64_t n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

inline std::string benchProductId(int i) { return std::to_string(1'700'000'000'100'000 + i); }

inline CompanyModel benchCompany() {
    CompanyModel company;
    company.id = kBenchCompanyId;
    company.name = "Shree Ganesh Traders";
    company.address = "12, Market Road, Pune 411002";
    company.phone = "98765 43210";
    company.gstin = "27ABCDE1234F1Z5";
    company.state = "Maharashtra";
    company.upiId = "ganesh@upi";
    return company;
}

// Product i of the company, with `stock` in hand.
inline ProductModel benchProduct(int i, double stock) {
    ProductModel p;
    p.id = benchProductId(i);
    p.userUid = kBenchUid;
    p.companyId = kBenchCompanyId;
    p.name = numbered("Product ", i);
    p.hsnCode = std::to_string(8500 + i % 90);
    p.unit = "pcs";
    p.salePrice = 10 + i % 500;
    p.gstPercent = 18;
    p.lowStockLimit = 5;
    p.openingStock = p.currentStock = stock;
    p.createdAt = p.updatedAt = 1'700'000'000'000'000;
    return p;
}

// The first day of the company's bills and events.
inline int64_t benchStart() { return localDateMicros(2024, 4, 1); }

// Product of line `line` of bill n, among `products`.
inline int benchLineProduct(int n, int line, int products) { return (n * 7 + line * 13) % products; }
inline int benchLineQty(int n, int line) { return 1 + (n + line) % 9; }
inline std::string benchInvoiceSyncId(int n) { return numbered("inv_", n); }

// Final bill n over the company's `products` products.
inline nestra::Value benchInvoice(const CompanyModel& company, int n, int products) {
    InvoiceForm form;
    form.company = CompanySnapshot::of(company);
    form.taxInvoice = true;
    form.invoiceNo = std::to_string(n + 1);
    form.date = "05/03/2024";
    form.customerName = numbered("Customer ", n % 600) + "\nPune\n98765 43210";
    nestra::Value::List applied;
    for (int l = 0; l < kLinesPerInvoice; ++l) {
        const int product = benchLineProduct(n, l, products);
        form.items.push_back({numbered("Product ", product), "8539", benchLineQty(n, l), 10.0 + product % 500, 18,
                              benchProductId(product)});
        applied.push_back(nestra::Value::Map{{"productId", benchProductId(product)}, {"qty", double(benchLineQty(n, l))}});
    }
    const std::string time = formatIsoLocal(benchStart() + int64_t{n} * 270'000'000);
    nestra::Value::Map record = buildFormRecord(form, kBenchUid, kBenchCompanyId, benchInvoiceSyncId(n), time, time);
    record.set("billingStatus", "final");
    record.set("stockApplied", true);
    record.set("stockAppliedItems", nestra::Value(std::move(applied)));
    record.set("stockAppliedAt", time);
    return nestra::Value(std::move(record));
}

// Stock event n (its id made of its time), changing `product` (one of `products`) by `change`.
inline nestra::Value benchEvent(int n, int products, const std::string& product, const char* type, const char* reason,
                                const std::string& reference, double change) {
    const int64_t when = benchStart() + int64_t{n} * 90'000'000;
    std::string id = numbered("stock_", when);
    id += "_0123456789abcdef";
    nestra::Value::Map e;
    e.set("id", id);
    e.set("eventId", id);
    e.set("syncEligible", true);
    e.set("userUid", kBenchUid);
    e.set("companyId", kBenchCompanyId);
    e.set("productId", product);
    e.set("productName", numbered("Product ", n % products));
    e.set("type", type);
    e.set("reason", reason);
    e.set("referenceId", reference);
    e.set("oldStock", 1e6);
    e.set("change", change);
    e.set("newStock", 1e6 + change);
    e.set("date", formatIsoLocal(when));
    return nestra::Value(std::move(e));
}

}  // namespace quorvane::bench
