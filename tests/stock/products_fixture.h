// The product and stock screens over a store in a temporary folder: a signed-in user, one
// company, and helpers that store products and read back what the screens wrote.
#pragma once

#include "shell/shell_fixture.h"

#include "models/box_names.h"
#include "models/company_model.h"
#include "models/product_model.h"
#include "services/stock/product_service.h"
#include "services/stock/stock_service.h"
#include "ui/modal.h"
#include "ui/widgets.h"

#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

namespace quorvane::testing {

class ProductScreensTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        for (const char* name : {kProductsBox, kStockLedgerBox}) await(context->store().openBox(name));
        contextsOwnSyncRequest = context->requestLocalSync;
        context->requestLocalSync = [this] { ++syncRequests; };
        signIn("u1");
        company.id = "c1";
        company.name = "Sharma Traders";
    }

    nestra::Box& productsBox() { return store->box(kProductsBox); }
    nestra::Box& ledgerBox() { return store->box(kStockLedgerBox); }

    ProductModel putProduct(const std::string& id, const std::string& name, double stock, double limit = 5,
                            const std::string& hsn = "", const std::string& companyId = "c1") {
        ProductModel p;
        p.id = id;
        p.userUid = "u1";
        p.companyId = companyId;
        p.name = name;
        p.hsnCode = hsn;
        p.salePrice = 10;
        p.openingStock = stock;
        p.currentStock = stock;
        p.lowStockLimit = limit;
        p.createdAt = p.updatedAt = 1'700'000'000'000'000;
        await(productsBox().put(nestra::StoreKey(p.storageKey()), p.toMap()));
        return p;
    }

    ProductModel stored(const std::string& id) {
        return ProductModel::fromMap(productsBox().get(nestra::StoreKey(ProductModel::storageKey("u1", "c1", id))));
    }
    std::vector<ProductModel> storedProducts() { return context->products().getProducts("c1", "u1"); }

    // The ledger's events in key order.
    std::vector<nestra::Value> events() {
        std::vector<nestra::Value> out;
        for (const nestra::Value& v : ledgerBox().values())
            if (v.isMap()) out.push_back(v);
        return out;
    }

    template <class S>
    S* show(S* screen) {
        nav->setInitialScreen(screen);
        EXPECT_TRUE(shown(screen));
        return screen;
    }

    // The open dialog on top, or null.
    template <class D = ui::ModalLayer>
    D* topLayer() const {
        const auto layers = nav->layers();
        return layers.empty() ? nullptr : qobject_cast<D*>(layers.back());
    }
    // Presses the button with this label on the top layer.
    void press(const QString& label) {
        ASSERT_TRUE(waitUntil([&] { return topLayer() != nullptr; }));
        for (auto* b : topLayer()->findChildren<QPushButton*>())
            if (b->text() == label) {
                b->click();
                return;
            }
        FAIL() << "no button " << label.toStdString();
    }
    size_t snackCount() const { return ui::SnackBar::recorded().size(); }

    CompanyModel company;
    int syncRequests = 0;
    // What the context was made with, before the counter above took its place.
    std::function<void()> contextsOwnSyncRequest;
};

}  // namespace quorvane::testing
