// The product and stock ledger screens on large companies: the time from making the screen to
// its first painted frame, and the time of one search keystroke until the list is painted again.
// Goals on the development machine: product screen with 5,000 products first paint ≤ 100 ms, a
// search keystroke ≤ 20 ms; ledger screen with 100,000 events first paint ≤ 150 ms. The service
// reads are also set against their floor in the same run, a walk over the box's values that looks
// up one key of each. scripts/bench prints the table.
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

#include "app_context.h"
#include "cloud/config.h"
#include "models/company_model.h"
#include "models/product_model.h"
#include "nestra.h"
#include "nestra_ui/engine.h"
#include "platform/preferences.h"
#include "screens/product_screen.h"
#include "screens/stock_ledger_screen.h"
#include "services/stock/product_service.h"
#include "services/stock/stock_service.h"
#include "ui/navigator.h"
#include "ui/theme.h"
#include "util/date_time.h"

namespace {

using namespace quorvane;

class SignedIn : public Identity {
public:
    std::optional<cloud::CloudUser> currentUser() const override { return cloud::CloudUser{"u1", "a@b.co"}; }
    QCoro::Task<std::optional<cloud::CloudUser>> signIn(QString, QString) override { co_return currentUser(); }
    QCoro::Task<std::optional<cloud::CloudUser>> createUser(QString, QString) override { co_return currentUser(); }
    QCoro::Task<void> sendPasswordResetEmail(QString) override { co_return; }
    QCoro::Task<void> signOut() override { co_return; }
};

// A store with `products` products and `events` ledger events of company "c1", a window with a
// navigator, and the context the screens take.
struct Shop {
    Shop(int products, int events) {
        context = std::make_unique<AppContext>(
            cloud::Config(), nullptr, std::make_unique<platform::Preferences>(dir.path() + "/preferences.json"));
        context->store().initIn(dir.path());
        context->identity = &identity;
        for (const char* name : {"productsBox", "stockLedgerBox"}) QCoro::waitFor(context->store().openBox(name));
        nestra::Nestra& engine = context->store().nestra();

        std::vector<std::pair<nestra::StoreKey, nestra::Value>> rows;
        for (int i = 0; i < products; ++i) {
            ProductModel p;
            p.id = std::to_string(1'700'000'000'000'000 + i);
            p.userUid = "u1";
            p.companyId = "c1";
            p.name = "Product " + std::to_string(i * 7919 % products);
            p.hsnCode = std::to_string(1000 + i % 8000);
            p.salePrice = 10 + i % 100;
            p.currentStock = i % 50;
            p.lowStockLimit = 5;
            p.createdAt = p.updatedAt = 1'700'000'000'000'000;
            rows.emplace_back(nestra::StoreKey(p.storageKey()), p.toMap());
        }
        if (!rows.empty()) QCoro::waitFor(engine.box("productsBox").putAll(std::move(rows)));

        rows.clear();
        const int64_t start = localDateMicros(2024, 1, 1);
        for (int i = 0; i < events; ++i) {
            nestra::Value::Map e;
            const std::string id = "stock_" + std::to_string(start + i) + "_0123456789abcdef";
            e.set("id", nestra::Value(id));
            e.set("eventId", nestra::Value(id));
            e.set("syncEligible", nestra::Value(true));
            e.set("userUid", nestra::Value("u1"));
            e.set("companyId", nestra::Value("c1"));
            e.set("productId", nestra::Value(std::to_string(i % 5000)));
            e.set("productName", nestra::Value("Product " + std::to_string(i % 5000)));
            e.set("type", nestra::Value(i % 3 ? "invoice_sale" : "manual_adjustment"));
            e.set("reason", nestra::Value("Final Invoice stock deduction"));
            e.set("referenceId", nestra::Value("inv_1"));
            e.set("oldStock", nestra::Value(10.0));
            e.set("change", nestra::Value(i % 2 ? -1.0 : 2.0));
            e.set("newStock", nestra::Value(9.0));
            e.set("date", nestra::Value(formatIsoLocal(start + int64_t{i} * 60'000'000 * 7)));
            rows.emplace_back(nestra::StoreKey(id), nestra::Value(std::move(e)));
        }
        if (!rows.empty()) QCoro::waitFor(engine.box("stockLedgerBox").putAll(std::move(rows)));
        // As the program finds them after a start: read back from their files.
        for (const char* name : {"productsBox", "stockLedgerBox"}) {
            QCoro::waitFor(engine.box(name).close());
            QCoro::waitFor(context->store().openBox(name));
        }

        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new ui::Navigator(window.get());
        layout->addWidget(nav);
        window->show();
        company.id = "c1";
        company.name = "Big Shop";
    }
    ~Shop() {
        window.reset();
        QCoreApplication::processEvents();
        QCoro::waitFor(context->store().closeAll());
    }

    // Shows the screen and paints the window once.
    void showAndPaint(ui::Screen* screen) {
        nav->setInitialScreen(screen);
        benchmark::DoNotOptimize(window->grab());
    }

    QTemporaryDir dir;
    SignedIn identity;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QWidget> window;
    ui::Navigator* nav = nullptr;
    CompanyModel company;
};

void BM_ProductScreenFirstPaint(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)), 0);
    for (auto _ : state) shop.showAndPaint(new screens::ProductScreen(*shop.context, shop.company));
}
BENCHMARK(BM_ProductScreenFirstPaint)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ProductSearchKeystroke(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)), 0);
    auto* screen = new screens::ProductScreen(*shop.context, shop.company);
    shop.showAndPaint(screen);
    // Typing "12" and deleting it again: each step is one keystroke.
    const QString steps[] = {"1", "12", "1", ""};
    size_t i = 0;
    for (auto _ : state) {
        screen->searchField()->setText(steps[i++ % std::size(steps)]);
        benchmark::DoNotOptimize(shop.window->grab());
    }
}
BENCHMARK(BM_ProductSearchKeystroke)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_LedgerScreenFirstPaint(benchmark::State& state) {
    Shop shop(0, static_cast<int>(state.range(0)));
    for (auto _ : state) shop.showAndPaint(new screens::StockLedgerScreen(*shop.context, shop.company));
}
BENCHMARK(BM_LedgerScreenFirstPaint)->Arg(100000)->Unit(benchmark::kMillisecond);

// The parts of the first paints that are not the widgets: the service reads.
void BM_GetProducts(benchmark::State& state) {
    Shop shop(static_cast<int>(state.range(0)), 0);
    for (auto _ : state) benchmark::DoNotOptimize(shop.context->products().getProducts("c1", "u1"));
}
BENCHMARK(BM_GetProducts)->Arg(5000)->Unit(benchmark::kMillisecond);

// The floor of the ledger read: a walk over the box's values that looks up one key of each.
void BM_WalkLedger(benchmark::State& state) {
    Shop shop(0, static_cast<int>(state.range(0)));
    nestra::Box& ledger = shop.context->store().nestra().box("stockLedgerBox");
    for (auto _ : state) {
        size_t texts = 0;
        for (const nestra::Value& v : ledger.values()) texts += v["userUid"].isString();
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(BM_WalkLedger)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GetCompanyLedger(benchmark::State& state) {
    Shop shop(0, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(shop.context->stock().getCompanyLedger("c1", "u1"));
}
BENCHMARK(BM_GetCompanyLedger)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::ui::applyTheme(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
