// A fresh store with "invoicesBox" besides the product and stock boxes, an invoice service over
// it, and helpers that store records as the application or a peer would.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/service_fixture.h"
#include "models/invoice_record.h"
#include "services/billing/invoice_service.h"
#include "util/json.h"

namespace nestra {
// Values print as their text form in failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.toString(); }
}  // namespace nestra

namespace quorvane::testing {

class BillingTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        invoices = await(task(engine->openBox(kInvoicesBox)));
        service = std::make_unique<InvoiceService>(*engine, InvoiceStock::of(*stockService));
    }
    void TearDown() override {
        service.reset();
        ServiceTest::TearDown();
    }

    // Adds a record given as JSON and returns its ref.
    InvoiceRef addRecord(const std::string& json) {
        await(task(invoices->add(json::parse(json))));
        return *service->refAt(invoices->length() - 1);
    }
    nestra::Value recordAt(size_t position) const { return invoices->getAt(position); }

    // A final bill of u1/c1 with stock applied for its lines (through the service, so the stock
    // and the ledger hold what a real confirm leaves).
    InvoiceRef confirmedBill(const std::string& itemsJson, const std::string& invoiceNo = "1") {
        const InvoiceRef ref = addRecord(R"({"userUid":"u1","companyId":"c1","invoiceNo":")" + invoiceNo +
                                         R"(","customerName":"Alpha","type":"TAX INVOICE","items":)" + itemsJson +
                                         "}");
        await(service->confirmFinal(ref, "u1", "c1"));
        return *service->refAt(ref.position);
    }

    nestra::Box* invoices = nullptr;
    std::unique_ptr<InvoiceService> service;
};

// A form with the given lines for company c1 ("Acme").
inline InvoiceForm formWith(std::vector<InvoiceItem> items) {
    InvoiceForm f;
    f.invoiceNo = " 7 ";
    f.date = "05/03/2024";
    f.customerName = " Alpha ";
    f.company.companyName = "Acme";
    f.items = std::move(items);
    return f;
}

inline InvoiceItem productLine(const char* productId, int64_t qty, double price = 10) {
    return InvoiceItem{.itemName = productId, .hsnCode = "8539", .qty = qty, .price = price, .gstPercent = 18,
                       .productId = std::string(productId)};
}

inline std::vector<std::string> keysOf(const nestra::Value& map) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : map.asMap()) keys.push_back(k.asString());
    return keys;
}

}  // namespace quorvane::testing
