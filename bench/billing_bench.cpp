// Billing on a realistic company: 10,000 invoices of 5 to 20 lines, each carrying the company's
// logo and signature (about 8 KB each, as Base64 text and as bytes), and 2,000 products.
// Targets (page cache warm): open "invoicesBox" <= 400 ms; the home list <= 150 ms; a search
// keystroke <= 30 ms; saving a confirmed 20-line bill with its stock and ledger writes <= 50 ms;
// the party summary <= 100 ms; the home screen's steps (opening it with its first paint, the
// party tab, a keystroke there) each hold the event loop <= 50 ms; a final confirm of a 20-line
// bill within 2x its records written durably with one putAll per box. The reads are also set
// against their floor in the same run, a walk over the box's values that looks up one key of each.
// scripts/bench prints the table.
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "models/box_names.h"
#include "models/invoice_record.h"
#include "models/product_model.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "screens/home_screen.h"
#include "services/billing/home_state.h"
#include "services/billing/invoice_service.h"
#include "services/billing/party_summary.h"
#include "services/stock/stock_service.h"
#include "support/future_task.h"
#include "support/run_task.h"
#include "ui/navigator.h"
#include "ui/theme.h"

namespace {

using namespace quorvane;
using nestra::Value;

constexpr int kInvoices = 10'000;
constexpr int kProducts = 2'000;
constexpr int kCustomers = 600;
constexpr size_t kImageBytes = 8 * 1024;
const std::string kUid = "bench-user";
const std::string kCompanyId = "1700000000000001";
const std::string kCompanyName = "Shree Ganesh Traders";
// The box of the floor that writes a confirm's records in one putAll.
constexpr const char* kFloorBox = "benchFloorBox";

// Tasks run to their end on the event loop with the tests' driver (the application never nests
// event loops).
using quorvane::testing::runTask;
using quorvane::testing::task;

struct Company {
    QTemporaryDir dir;
    nestra_ui::QtExecutor executor;
    std::unique_ptr<nestra::Nestra> store;
    std::unique_ptr<StockService> stock;
    std::unique_ptr<InvoiceService> invoices;
    InvoiceRef bill;  // a confirmed 20-line bill
    bool billShort = false;
    CompanyModel profile;  // the company as its home screen shows it, with a logo

    BillingEnvironment environment() {
        BillingEnvironment env;
        env.invoices = invoices.get();
        env.currentUid = [] { return std::optional<std::string>(kUid); };
        return env;
    }

    // Stores the last record again as a new value (what a merge of one changed bill does).
    void touchLastRecord() {
        nestra::Box& box = store->box(kInvoicesBox);
        const size_t last = box.length() - 1;
        Value::Map record = box.getAt(last).asMap();
        record.set("updatedAt", Value("2024-03-05T10:00:0" + std::to_string(++touches % 10) + ".000"));
        runTask(task(box.putAt(last, Value(std::move(record)))));
    }
    int touches = 0;

    // A new 20-line estimate of 20 different products, added at the end of "invoicesBox".
    InvoiceRef addEstimate() {
        Value::Map record = store->box(kInvoicesBox).get(bill.key).asMap();
        Value::List items;
        for (int l = 0; l < 20; ++l) {
            const int product = (estimates * 20 + l) % kProducts;
            InvoiceItem item{"Product " + std::to_string(product), "8539", 1 + l % 9, 10.0 + product % 500, 18,
                             std::to_string(1700000000100000 + product)};
            items.push_back(item.toMap());
        }
        ++estimates;
        record.set("items", Value(std::move(items)));
        record.set("billingStatus", Value("estimate"));
        record.set("stockApplied", Value(false));
        record.set("stockAppliedItems", Value(Value::List{}));
        record.set("syncId", Value(StockService::createSyncId("inv")));
        runTask(task(store->box(kInvoicesBox).add(Value(std::move(record)))));
        return *invoices->refAt(store->box(kInvoicesBox).length() - 1);
    }
    int estimates = 0;

    Company() {
        store = std::make_unique<nestra::Nestra>(executor);
        store->init(dir.path().toStdString());
        for (const char* name : {kProductsBox, kStockLedgerBox, kInvoicesBox, kStockNotesBox, kFloorBox})
            runTask(task(store->openBox(name)));
        stock = std::make_unique<StockService>(*store);
        invoices = std::make_unique<InvoiceService>(*store, InvoiceStock::of(*stock));
        fill();
    }

    void fill() {
        profile.id = kCompanyId;
        profile.name = kCompanyName;
        QImage logoImage(96, 96, QImage::Format_RGB32);
        logoImage.fill(QColor(0xC6, 0x28, 0x28));
        QByteArray png;
        QBuffer pngBuffer(&png);
        pngBuffer.open(QIODevice::WriteOnly);
        logoImage.save(&pngBuffer, "PNG");
        profile.logoPath = png.toBase64().toStdString();
        std::mt19937 random(7);
        std::vector<std::pair<nestra::StoreKey, Value>> products;
        for (int i = 0; i < kProducts; ++i) {
            ProductModel p;
            p.id = std::to_string(1700000000100000 + i);
            p.userUid = kUid;
            p.companyId = kCompanyId;
            p.name = "Product " + std::to_string(i);
            p.hsnCode = std::to_string(8500 + i % 90);
            p.salePrice = 10 + i % 500;
            p.openingStock = p.currentStock = 1e6;
            p.createdAt = p.updatedAt = 1700000000000000;
            products.emplace_back(p.storageKey(), p.toMap());
        }
        runTask(task(store->box(kProductsBox).putAll(std::move(products))));

        Value::Bytes logo(kImageBytes), signature(kImageBytes);
        for (auto& b : logo) b = static_cast<uint8_t>(random());
        for (auto& b : signature) b = static_cast<uint8_t>(random());
        InvoiceForm form;
        form.company.companyName = kCompanyName;
        form.company.companyAddress = "12, Market Road, Pune 411002";
        form.company.upiId = "ganesh@upi";
        form.company.companyLogo = QByteArray(reinterpret_cast<const char*>(logo.data()), logo.size()).toBase64().toStdString();
        form.company.companySignature =
            QByteArray(reinterpret_cast<const char*>(signature.data()), signature.size()).toBase64().toStdString();
        form.company.companyLogoBytes = logo;
        form.company.companySignatureBytes = signature;
        std::vector<std::pair<nestra::StoreKey, Value>> batch;
        for (int n = 0; n < kInvoices; ++n) {
            form.invoiceNo = std::to_string(n + 1);
            form.date = "05/03/2024";
            form.customerName = "Customer " + std::to_string(random() % kCustomers) + ", Pune";
            form.taxInvoice = n % 2 == 0;
            form.items.clear();
            const int lines = n == 0 ? 20 : 5 + static_cast<int>(random() % 16);
            for (int l = 0; l < lines; ++l) {
                const int product = static_cast<int>(random() % kProducts);
                form.items.push_back({"Product " + std::to_string(product), "8539", 1 + static_cast<int64_t>(random() % 9),
                                      10.0 + product % 500, 18, std::to_string(1700000000100000 + product)});
            }
            Value::Map record = buildFormRecord(form, kUid, kCompanyId, "inv_" + std::to_string(n),
                                                "2024-03-05T10:00:00.000", "2024-03-05T10:00:00.000");
            batch.emplace_back(nestra::StoreKey(n), Value(std::move(record)));
            if (batch.size() == 500) {
                runTask(task(store->box(kInvoicesBox).putAll(std::move(batch))));
                batch.clear();
            }
        }
        runTask(task(store->box(kInvoicesBox).putAll(std::move(batch))));
        bill = *invoices->refAt(0);
        runTask(invoices->confirmFinal(bill, kUid, kCompanyId));
    }
};

std::unique_ptr<Company> theCompany;

Company& company() {
    if (!theCompany) theCompany = std::make_unique<Company>();
    return *theCompany;
}

void BM_OpenInvoicesBox(benchmark::State& state) {
    Company& c = company();
    for (auto _ : state) {
        runTask(task(c.store->box(kInvoicesBox).close()));
        const auto start = std::chrono::steady_clock::now();
        runTask(task(c.store->openBox(kInvoicesBox)));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["records"] = static_cast<double>(c.store->box(kInvoicesBox).length());
}

// The floor of the reads below: a walk over the box's values that looks up one key of each.
void BM_WalkInvoices(benchmark::State& state) {
    Company& c = company();
    for (auto _ : state) {
        size_t texts = 0;
        for (const Value& v : c.invoices->box().values()) texts += v["userUid"].isString();
        benchmark::DoNotOptimize(texts);
    }
}

// The list as the home screen opens: every record read.
void BM_HomeList(benchmark::State& state) {
    Company& c = company();
    for (auto _ : state) benchmark::DoNotOptimize(listInvoices(*c.invoices, kUid, kCompanyName));
}

// The list again after a change of the box (one record written since): only that record is read.
void BM_HomeListAgain(benchmark::State& state) {
    Company& c = company();
    InvoiceDigests digests;
    listInvoices(digests, *c.invoices, kUid, kCompanyName);
    for (auto _ : state) {
        state.PauseTiming();
        c.touchLastRecord();
        state.ResumeTiming();
        benchmark::DoNotOptimize(listInvoices(digests, *c.invoices, kUid, kCompanyName));
    }
}

// The first keystroke reads the texts the search looks at; later ones filter what it read.
void BM_FirstSearchKeystroke(benchmark::State& state) {
    Company& c = company();
    for (auto _ : state) {
        state.PauseTiming();
        const auto listed = listInvoices(*c.invoices, kUid, kCompanyName);
        state.ResumeTiming();
        benchmark::DoNotOptimize(filterInvoices(listed, "customer 12"));
    }
}

void BM_SearchKeystroke(benchmark::State& state) {
    Company& c = company();
    const auto listed = listInvoices(*c.invoices, kUid, kCompanyName);
    for (auto _ : state) benchmark::DoNotOptimize(filterInvoices(listed, "customer 12"));
}

// The party summary read afresh, and again as the home screen computes it on a keystroke.
void BM_PartySummary(benchmark::State& state) {
    Company& c = company();
    for (auto _ : state) benchmark::DoNotOptimize(partySummary(c.invoices->box(), kUid, kCompanyName, ""));
}

void BM_PartySummaryAgain(benchmark::State& state) {
    Company& c = company();
    InvoiceDigests digests;
    partySummary(digests, c.invoices->box(), kUid, kCompanyName, "");
    for (auto _ : state) benchmark::DoNotOptimize(partySummary(digests, c.invoices->box(), kUid, kCompanyName, "c"));
}

// The home screen in a window: each step is one turn of the event loop, timed with the paint
// that follows it.
struct HomeWindow {
    HomeWindow() {
        window.resize(1280, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new ui::Navigator(&window);
        layout->addWidget(nav);
        window.show();
    }
    ~HomeWindow() {
        nav->setInitialScreen(new ui::Screen);
        QCoreApplication::processEvents();
    }
    // Without a user the screen lists nothing: the cost of the screen itself.
    screens::HomeScreen* open(Company& c, bool signedIn = true) {
        BillingEnvironment env = c.environment();
        if (!signedIn) env.currentUid = [] { return std::optional<std::string>(); };
        auto* home = new screens::HomeScreen(std::move(env), c.profile, {});
        nav->setInitialScreen(home);
        benchmark::DoNotOptimize(window.grab());
        return home;
    }
    QWidget window;
    ui::Navigator* nav = nullptr;
};

void BM_OpenHomeScreen(benchmark::State& state) {
    Company& c = company();
    HomeWindow w;
    for (auto _ : state) w.open(c);
}

void BM_OpenEmptyHomeScreen(benchmark::State& state) {
    Company& c = company();
    HomeWindow w;
    for (auto _ : state) w.open(c, false);
}

// The first look at the parties after the screen opened: their texts are read then.
void BM_HomeFirstPartyTab(benchmark::State& state) {
    Company& c = company();
    HomeWindow w;
    for (auto _ : state) {
        state.PauseTiming();
        screens::HomeScreen* home = w.open(c);
        state.ResumeTiming();
        home->tabButton(1)->click();
        benchmark::DoNotOptimize(w.window.grab());
    }
}

void BM_HomePartyTab(benchmark::State& state) {
    Company& c = company();
    HomeWindow w;
    screens::HomeScreen* home = w.open(c);
    int tab = 0;
    for (auto _ : state) {
        tab = 1 - tab;
        home->tabButton(tab)->click();
        benchmark::DoNotOptimize(w.window.grab());
    }
}

void BM_HomePartyKeystroke(benchmark::State& state) {
    Company& c = company();
    HomeWindow w;
    screens::HomeScreen* home = w.open(c);
    home->tabButton(1)->click();
    const QString steps[] = {"c", "cu", "c", ""};
    size_t i = 0;
    for (auto _ : state) {
        home->searchField()->setText(steps[i++ % std::size(steps)]);
        benchmark::DoNotOptimize(w.window.grab());
    }
}

// Saving the confirmed 20-line bill again with every quantity changed: the note, 20 products and
// 20 ledger events (a putAll each, issued together), the record, the note's removal.
void BM_SaveConfirmedBill(benchmark::State& state) {
    Company& c = company();
    for (auto _ : state) {
        const Value stored = c.invoices->recordAt(c.bill);
        InvoiceService::SaveRequest request;
        request.form.invoiceNo = "1";
        request.form.company.companyName = kCompanyName;
        request.form.items = invoiceItemsOf(stored);
        for (auto& item : request.form.items) item.qty += c.billShort ? -1 : 1;
        c.billShort = !c.billShort;
        request.form.company.applySaved(stored);
        request.uid = kUid;
        request.companyId = kCompanyId;
        request.startingMap = stored;
        request.target = c.bill;
        const auto start = std::chrono::steady_clock::now();
        runTask(c.invoices->save(std::move(request)));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The records of a 20-line confirm: 20 products with their new stock, 20 ledger events, the final
// bill.
struct ConfirmRecords {
    std::vector<std::pair<nestra::StoreKey, Value>> products, events;
    std::pair<nestra::StoreKey, Value> bill;
};

// What the confirm of the bill at `ref` wrote, read back.
ConfirmRecords writtenBy(Company& c, const InvoiceRef& ref) {
    ConfirmRecords records;
    const Value bill = c.invoices->recordAt(ref);
    nestra::Box& products = c.store->box(kProductsBox);
    for (const Value& item : bill["stockAppliedItems"].asList()) {
        const std::string key = ProductModel::storageKey(kUid, kCompanyId, item["productId"].asString());
        records.products.emplace_back(key, products.get(key));
    }
    nestra::Box& ledger = c.store->box(kStockLedgerBox);
    for (size_t i = 0; i < ledger.length(); ++i) {
        const Value event = ledger.getAt(i);
        if (event["referenceId"] == bill["syncId"]) records.events.emplace_back(ledger.keyAt(i), event);
    }
    records.bill = {ref.key, bill};
    return records;
}

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A final confirm of a 20-line estimate (a new one each time, of 20 different products): the
// checks, the note, the 20 products and their 20 ledger events, the bill, the note's removal.
// Beside it, in the same iteration so that the machine's drift touches them alike, its floor: the
// records it wrote written again durably, with one putAll per box issued together (three files
// synced, no note: "putAllMs"), and all of them in one putAll into one box (one file synced:
// "onePutAllMs").
void BM_ConfirmBill(benchmark::State& state) {
    Company& c = company();
    double putAll = 0, onePutAll = 0;
    for (auto _ : state) {
        const InvoiceRef ref = c.addEstimate();
        state.SetIterationTime(secondsOf([&] { runTask(c.invoices->confirmFinal(ref, kUid, kCompanyId)); }));
        ConfirmRecords records = writtenBy(c, ref);
        std::vector<std::pair<nestra::StoreKey, Value>> all = records.products;
        all.insert(all.end(), records.events.begin(), records.events.end());
        all.emplace_back("bill", records.bill.second);
        putAll += secondsOf([&] {
            auto products = c.store->box(kProductsBox).putAll(std::move(records.products));
            auto events = c.store->box(kStockLedgerBox).putAll(std::move(records.events));
            auto bill = c.store->box(kInvoicesBox).put(records.bill.first, records.bill.second);
            runTask(task(std::move(products)));
            runTask(task(std::move(events)));
            runTask(task(std::move(bill)));
        });
        onePutAll += secondsOf([&] { runTask(task(c.store->box(kFloorBox).putAll(std::move(all)))); });
    }
    state.counters["putAllMs"] = benchmark::Counter(putAll * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["onePutAllMs"] = benchmark::Counter(onePutAll * 1e3, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_OpenInvoicesBox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkInvoices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeListAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartySummary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartySummaryAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHomeScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEmptyHomeScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeFirstPartyTab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomePartyTab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomePartyKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveConfirmedBill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ConfirmBill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::ui::applyTheme(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (theCompany) runTask(task(theCompany->store->closeAll()));
    theCompany.reset();
    return 0;
}
