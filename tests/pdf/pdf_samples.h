// Documents shared by the document tests and the test program's sample mode (main.cpp), which
// writes one of them under the screen resolution that its parent test chose.
#pragma once

#include <QByteArray>

#include <string>

#include "models/company_model.h"
#include "object/value.h"
#include "screens/invoice_pdf.h"
#include "services/billing/invoice_pdf_text.h"

namespace quorvane::testing {

// Texts wider than their columns: an e-mail address and an item name without a blank.
inline const std::string kLongEmail = "accounts.department.shreeganesh.sanitaryhardware@example-business-mail.co.in";
inline const std::string kLongItemName = "CPVCPIPEFITTINGELBOW90DEGREE25MMSCHEDULE40PRESSURERATEDBRASSINSERT";

// A company whose name wraps in its column, with the long e-mail address.
inline CompanyModel layoutCompany() {
    CompanyModel c;
    c.name = "Shree Ganesh Sanitary & General Hardware Traders Private Limited";
    c.address = "Shop 4, Ganesh Market, Station Road, Pune 411001";
    c.phone = "9876543210";
    c.email = kLongEmail;
    c.gstin = "27ABCDE1234F1Z5";
    c.state = "Maharashtra";
    c.termsAndConditions = "Goods once sold will not be taken back.";
    c.upiId = "ganesh@upi";
    return c;
}

// A bill of `lines` lines named "Item 1", "Item 2", …, the first one named kLongItemName when
// `longFirstItem`.
inline nestra::Value layoutRecord(int lines, bool longFirstItem = false) {
    nestra::Value::List items;
    for (int i = 0; i < lines; ++i) {
        const std::string name = i == 0 && longFirstItem ? kLongItemName : "Item " + std::to_string(i + 1);
        items.push_back(nestra::Value(nestra::Value::Map{{"itemName", name},
                                                         {"hsnCode", "8471"},
                                                         {"qty", 2},
                                                         {"price", 100.0},
                                                         {"gstPercent", 18.0}}));
    }
    nestra::Value::Map m;
    m.set("invoiceNo", "42");
    m.set("date", "5/3/2024");
    m.set("customerName", "Ravi Kumar");
    m.set("type", "TAX INVOICE");
    m.set("items", nestra::Value(std::move(items)));
    return nestra::Value(std::move(m));
}

inline QByteArray layoutSamplePdf() {
    return drawInvoicePdf(readInvoiceDocument(layoutRecord(100, true), layoutCompany(), {}), {}, {});
}

}  // namespace quorvane::testing
