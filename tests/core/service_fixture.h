// A fresh store for each service test: its own engine on the Qt event loop, over a file system
// that can be told to fail, in a temporary folder, with the two product and stock boxes open.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/future_task.h"
#include "support/run_task.h"
#include "io/faulty_file_system.h"
#include "models/box_names.h"
#include "models/product_model.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "services/stock/product_service.h"
#include "services/stock/stock_service.h"
#include "util/json.h"

namespace quorvane::testing {

// The entries of a box, in key order, for before-and-after comparisons.
using Entries = std::vector<std::pair<std::string, nestra::Value>>;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = std::make_unique<QTemporaryDir>();  // a new folder on every call: tests may start over
        ASSERT_TRUE(_dir->isValid());
        fs = std::make_shared<nestra::FaultyFileSystem>();
        engine = std::make_unique<nestra::Nestra>(_executor, fs);
        engine->init(_dir->path().toStdString());
        products = await(task(engine->openBox(kProductsBox)));
        ledger = await(task(engine->openBox(kStockLedgerBox)));
        stockService = std::make_unique<StockService>(*engine);
        productService = std::make_unique<ProductService>(*engine, *stockService);
    }

    void TearDown() override {
        productService.reset();
        stockService.reset();
        await(task(engine->closeAll()));
    }

    // Stores a product map as the application would have.
    ProductModel putProduct(const std::string& id, const std::string& name, double stock,
                            const std::string& companyId = "c1", const std::string& uid = "u1", bool active = true) {
        ProductModel p;
        p.id = id;
        p.userUid = uid;
        p.companyId = companyId;
        p.name = name;
        p.salePrice = 10;
        p.openingStock = stock;
        p.currentStock = stock;
        p.isActive = active;
        p.createdAt = p.updatedAt = 1'700'000'000'000'000;
        await(task(products->put(p.storageKey(), p.toMap())));
        return p;
    }

    double stockOf(const std::string& id, const std::string& companyId = "c1", const std::string& uid = "u1") {
        return ProductModel::fromMap(products->get(ProductModel::storageKey(uid, companyId, id))).currentStock;
    }

    static Entries entries(nestra::Box* box) {
        Entries out;
        for (size_t i = 0; i < box->length(); ++i) out.emplace_back(box->keyAt(i).toString(), box->getAt(i));
        return out;
    }

    // The ledger's event maps in key order (skipping anything that is not a map).
    std::vector<nestra::Value> events() const {
        std::vector<nestra::Value> out;
        for (const auto& v : ledger->values())
            if (v.isMap()) out.push_back(v);
        return out;
    }

    static std::string fileSuffix(const char* box) { return std::string(box) + ".nestra"; }

    std::shared_ptr<nestra::FaultyFileSystem> fs;
    std::unique_ptr<nestra::Nestra> engine;
    nestra::Box* products = nullptr;
    nestra::Box* ledger = nullptr;
    // The services under test, on this test's engine, sharing one write queue.
    std::unique_ptr<StockService> stockService;
    std::unique_ptr<ProductService> productService;

private:
    nestra_ui::QtExecutor _executor;
    std::unique_ptr<QTemporaryDir> _dir;
};

inline nestra::Value::List lines(const char* json) { return json::parse(json).asList(); }

}  // namespace quorvane::testing
