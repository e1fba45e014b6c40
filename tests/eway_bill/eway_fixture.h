// Shared helpers of the e-way bill tests: the forms of the golden requests (the same inputs as
// tests/data/eway/make_golden.py), golden files, and a store in a temporary folder with the
// application's company and invoice boxes open.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "io/faulty_file_system.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "services/eway_bill/eway_bill_request.h"
#include "support/run_task.h"

#include <qcoro/qcorotask.h>

namespace quorvane::testing {

inline std::string golden(const char* name) {
    QFile file(QStringLiteral(QUORVANE_TEST_DATA "/eway/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing golden file " << name;
        return {};
    }
    return file.readAll().toStdString();
}

inline eway::EwayBillItem item(std::string name, std::string hsn, std::string qty, std::string unit,
                               std::string price, std::string rate) {
    return {std::move(name), std::move(hsn), std::move(qty), std::move(unit), std::move(price), std::move(rate)};
}

inline QDateTime day(int y, int m, int d) { return QDate(y, m, d).startOfDay(); }

// The intra-state form of the golden files: Tamil Nadu to "tamil nadu ".
inline eway::EwayBillForm intraStateForm() {
    using F = eway::Field;
    eway::EwayBillForm f;
    f.documentType = "Invoice";
    f.transactionType = "Regular";
    f.vehicleType = "Regular";
    f.documentDate = day(2025, 3, 5).addSecs(3600 * 15);
    f[F::documentNo] = " INV-101 ";
    f[F::supplierName] = "Shree Traders";
    f[F::supplierGstin] = "33AAAAA0000A1Z5";
    f[F::supplierAddress] = " 12 Mount Road, Chennai ";
    f[F::supplierState] = "Tamil Nadu";
    f[F::supplierPin] = "600002";
    f[F::partyName] = "Ravi \"Kumar\" Stores";
    f[F::partyGstin] = "URP";
    f[F::partyAddress] = "4 Anna Salai\\Block B";
    f[F::partyState] = "tamil nadu ";
    f[F::partyPin] = "600001";
    f.items = {item("Steel Rod", "7214", "2.0", " pcs ", "100.0", "18.0"),
               item("चीनी", "1701", "1.5", "Kg", "0.1", "5.0")};
    eway::EwayBillItem entry = f.items.back();
    f[F::itemName] = entry.itemName;
    f[F::hsn] = entry.hsn;
    f[F::quantity] = entry.qty;
    f[F::unit] = entry.unit;
    f[F::taxableValue] = entry.price;
    f[F::gstRate] = entry.gstPercent;
    f[F::transporterName] = "Fast Movers";
    f[F::transporterId] = "33BBBBB1111B1Z6";
    f[F::transportDocNo] = "LR-9";
    f[F::vehicleNo] = " tn 01 ab 1234";
    f[F::distance] = "12";
    return f;
}

// The inter-state form: Maharashtra to Gujarat, a delivery challan over dimensional cargo.
inline eway::EwayBillForm interStateForm() {
    using F = eway::Field;
    eway::EwayBillForm f = intraStateForm();
    f.documentType = "Delivery Challan";
    f.transactionType = "Combination of 2 and 3";
    f.vehicleType = "Over Dimensional Cargo";
    f.documentDate = day(2026, 1, 7);
    f[F::documentNo] = "DC/7";
    f[F::supplierName] = "Pune Metals";
    f[F::supplierGstin] = "27AAAAA0000A1Z5";
    f[F::supplierAddress] = "Plot 4, Bhosari";
    f[F::supplierState] = "Maharashtra";
    f[F::supplierPin] = "411026";
    f[F::partyName] = "Surat Works";
    f[F::partyGstin] = "24CCCCC2222C1Z7";
    f[F::partyAddress] = "Ring Road";
    f[F::partyState] = "Gujarat";
    f[F::partyPin] = "395002";
    f.items = {item("Steel Rod", "7214", "2.0", "Box", "100.0", "18.0"),
               item("Bolt", "7318", "3.0", "Piece", "33.3", "12.0")};
    f[F::transporterName] = "";
    f[F::transporterId] = "";
    f[F::transportDocNo] = "";
    f[F::vehicleNo] = "mh 12 ab 1234";
    f[F::distance] = "120.5";
    return f;
}

// The intra-state form with goods and a distance whose shortest forms have exponents, and a party
// name holding an unpaired surrogate half as the screen's fields can (in WTF-8 form): EXTREMES of
// make_golden.py.
inline eway::EwayBillForm extremesForm() {
    using F = eway::Field;
    eway::EwayBillForm f = intraStateForm();
    f[F::partyName] = "Ravi \xED\xA0\x80 Stores";
    f[F::distance] = "0.0000001";
    f.items = {item("Steel Rod", "7214", "1", "KG", "1.00001e21", "18"), item("Dust", "2530", "0.0000001", "KG", "1", "5")};
    return f;
}

// A store with "companyBox" and "invoicesBox" open, in a temporary folder.
class StoreTest : public ::testing::Test {
protected:
    template <class F>
    auto await(F&& future) {
        return QCoro::waitFor(std::forward<F>(future));
    }

    // The engine exists from construction, so that fixtures can hand it to services as members.
    StoreTest() : faults(std::make_shared<nestra::FaultyFileSystem>()), store(std::make_unique<nestra::Nestra>(executor, faults)) {
        store->init(dir.path().toStdString());
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"companyBox", "invoicesBox"}) await(store->openBox(name));
    }
    void TearDown() override { await(store->closeAll()); }

    nestra::Box& invoices() { return store->box("invoicesBox"); }
    nestra::Box& companies() { return store->box("companyBox"); }

    QTemporaryDir dir;
    nestra_ui::QtExecutor executor;
    std::shared_ptr<nestra::FaultyFileSystem> faults;
    std::unique_ptr<nestra::Nestra> store;
};

}  // namespace quorvane::testing
