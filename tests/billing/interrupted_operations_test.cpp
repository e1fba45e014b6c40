// Operations that move stock, cut short by a power cut or a kill at each of their sync points and
// finished when the boxes are opened again: afterwards stock, ledger and bill agree, and each
// operation is either wholly there or not at all.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "io/faulty_file_system.h"
#include "models/box_names.h"
#include "models/invoice_record.h"
#include "models/product_model.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "services/billing/invoice_service.h"
#include "services/lan_sync/adoption_marks.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/stock/product_service.h"
#include "services/stock/stock_notes.h"
#include "services/stock/stock_service.h"
#include "support/future_task.h"
#include "support/run_task.h"
#include "support/stock_invariants.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/value_text.h"

namespace quorvane {
namespace {

using nestra::FaultOp;
using nestra::FaultyFileSystem;
using nestra::StoreKey;
using nestra::Value;
using testing::await;
using testing::errorOf;
using testing::task;

constexpr int64_t kNow = 1709627829000000;  // 2024-03-05T14:07:09 local
const std::string kUid = "u1";

// One run of the program over the folder: its store with the application's boxes open, and the
// services as the application context makes them.
struct ProgramRun {
    ProgramRun(const QString& folder, std::shared_ptr<FaultyFileSystem> files)
        : fs(std::move(files)), engine(std::make_unique<nestra::Nestra>(executor, fs)) {
        engine->init(folder.toStdString());
        for (const char* name : kApplicationBoxes) await(task(engine->openBox(name)));
    }
    ~ProgramRun() {
        exchange.reset();
        merge.reset();
        try {
            await(task(engine->closeAll()));
        } catch (const std::exception&) {
            // After a power cut nothing of this run reaches the disk any more.
        }
    }
    nestra::Box& box(const char* name) { return engine->box(name); }
    double stockOf(const std::string& id) {
        return ProductModel::fromMap(box(kProductsBox).get(ProductModel::storageKey(kUid, "c1", id))).currentStock;
    }
    std::vector<Value> events() {
        std::vector<Value> out;
        for (const Value& v : box(kStockLedgerBox).values())
            if (v.isMap()) out.push_back(v);
        return out;
    }

    std::shared_ptr<FaultyFileSystem> fs;
    nestra_ui::QtExecutor executor;
    std::unique_ptr<nestra::Nestra> engine;
    StockService stock{*engine};
    ProductService products{*engine, stock};
    InvoiceService invoices{*engine, InvoiceStock::of(stock)};
    LocalNestraSyncService data{*engine, [] { return kUid; }};
    std::unique_ptr<LocalSyncMerge> merge = std::make_unique<LocalSyncMerge>(*engine, stock, [] { return kUid; });
    std::unique_ptr<LocalDesktopExchange> exchange = std::make_unique<LocalDesktopExchange>(*engine, *merge, data);
};

void putProduct(ProgramRun& run, const std::string& id, const std::string& name, double stock) {
    ProductModel p;
    p.id = id;
    p.userUid = kUid;
    p.companyId = "c1";
    p.name = name;
    p.openingStock = p.currentStock = stock;
    p.createdAt = p.updatedAt = 1'700'000'000'000'000;
    await(task(run.box(kProductsBox).put(p.storageKey(), p.toMap())));
}

// An estimate of u1/c1 with the given lines ([[productId, qty], ...]) under the next key.
InvoiceRef putEstimate(ProgramRun& run, const std::string& syncId, const std::string& invoiceNo,
                       const std::vector<std::pair<std::string, int64_t>>& lines) {
    InvoiceForm form;
    form.invoiceNo = invoiceNo;
    form.customerName = "Alpha";
    for (const auto& [id, qty] : lines)
        form.items.push_back({.itemName = id, .hsnCode = "8539", .qty = qty, .price = 10, .productId = id});
    const std::string at = formatIsoLocal(kNow - 1'000'000);
    await(task(run.box(kInvoicesBox).add(Value(buildFormRecord(form, kUid, "c1", syncId, at, at)))));
    return *run.invoices.refAt(run.box(kInvoicesBox).length() - 1);
}

// What the boxes hold, without what differs from run to run (the random part of event ids).
struct StoreState {
    std::map<std::string, Value> products, bills, pending;
    std::multiset<std::string> events;
    friend bool operator==(const StoreState&, const StoreState&) = default;
};

void PrintTo(const StoreState& s, std::ostream* os) {
    for (const auto& [k, v] : s.products) *os << "\n  product " << k << " stock " << textForm(v["currentStock"]);
    for (const auto& [k, v] : s.bills)
        *os << "\n  bill " << k << " " << textForm(v["billingStatus"]) << " " << json::stringify(v["stockAppliedItems"]);
    for (const auto& [k, v] : s.pending) *os << "\n  pending " << k << " " << json::stringify(v);
    for (const auto& e : s.events) *os << "\n  event " << e;
}

StoreState stateOf(ProgramRun& run) {
    StoreState s;
    for (const auto& [name, into] : {std::pair<const char*, std::map<std::string, Value>*>{kProductsBox, &s.products},
                                     {kInvoicesBox, &s.bills},
                                     {kPendingSyncBox, &s.pending}}) {
        nestra::Box& b = run.box(name);
        for (size_t i = 0; i < b.length(); ++i) (*into)[b.keyAt(i).toString()] = b.getAt(i);
    }
    nestra::Box& ledger = run.box(kStockLedgerBox);
    for (size_t i = 0; i < ledger.length(); ++i) {
        const Value e = ledger.getAt(i);
        const std::string key = ledger.keyAt(i).toString();
        s.events.insert((key.starts_with("remote_") ? key : "local") + " " + textOrEmpty(e["productId"]) + " " +
                        textOrEmpty(e["type"]) + " " + textOrEmpty(e["oldStock"]) + "+" + textOrEmpty(e["change"]) +
                        "=" + textOrEmpty(e["newStock"]) + " ref " + textOrEmpty(e["referenceId"]));
    }
    return s;
}

std::shared_ptr<FaultyFileSystem> plainFiles() { return std::make_shared<FaultyFileSystem>(); }

// A power cut at the `at`-th sync from now, keeping `kept` of the bytes not yet synced.
std::shared_ptr<FaultyFileSystem> cutAtSync(int at, double kept) {
    auto fs = std::make_shared<FaultyFileSystem>();
    fs->modelPowerCuts = true;
    auto syncs = std::make_shared<int>(0);
    FaultyFileSystem* raw = fs.get();
    fs->onCall = [raw, syncs, at, kept](FaultOp op, const std::string&) {
        if (op == FaultOp::Sync && ++*syncs == at) raw->powerCut(kept);
    };
    return fs;
}

QCoro::Task<void> pushProducts(LocalDesktopExchange& exchange, Value::List products) {
    // The products batch of a push of two batches: the push is not complete after it.
    Value::Map batch{{"version", 2}, {"uid", kUid}, {"companies", Value(Value::List{})},
                     {"products", Value(std::move(products))}, {"invoices", Value(Value::List{})},
                     {"stockLedger", Value(Value::List{})}, {"operation", "pushBatch"}, {"batchIndex", 0}, {"batchCount", 2}};
    // Named: g++ 12 mishandles temporaries that live across the suspension of a co_await.
    Value request(std::move(batch));
    std::string peer = "device-1";
    ExchangeRequest read{std::move(request), {}};
    co_await exchange.answer(std::move(peer), std::move(read));
}

Value deviceProduct(const std::string& id, double stock) {
    ProductModel p;
    p.id = id;
    p.userUid = kUid;
    p.companyId = "c1";
    p.name = "Device " + id;
    p.openingStock = 20;
    p.currentStock = stock;
    p.createdAt = p.updatedAt = 1'600'000'000'000'000;
    return p.toMap();
}

struct Operation {
    const char* name;
    std::function<void(ProgramRun&)> setUp;  // the data before the operation
    std::function<QCoro::Task<void>(ProgramRun&)> run;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

void twoProductsAndABill(ProgramRun& run) {
    putProduct(run, "A", "Soap", 10);
    putProduct(run, "B", "Oil", 4);
    putEstimate(run, "inv_a", "2", {{"A", 2}, {"B", 3}});
}

void aConfirmedBill(ProgramRun& run) {
    twoProductsAndABill(run);
    await(run.invoices.confirmFinal(*run.invoices.refAt(0), kUid, "c1"));
}

const Operation kOperations[] = {
    {"FinalBillConfirm", twoProductsAndABill,
     [](ProgramRun& r) { return r.invoices.confirmFinal(*r.invoices.refAt(0), kUid, "c1"); }},
    {"SavingAFinalBillWithOtherQuantities", aConfirmedBill,
     [](ProgramRun& r) -> QCoro::Task<void> {
         const InvoiceRef ref = *r.invoices.refAt(0);
         const Value stored = r.invoices.recordAt(ref);
         InvoiceForm form;
         form.invoiceNo = "2";
         form.items = {{.itemName = "A", .qty = 1, .price = 10, .productId = "A"},
                       {.itemName = "B", .qty = 4, .price = 10, .productId = "B"}};
         InvoiceService::SaveRequest request{form, kUid, "c1", stored, ref};
         co_await r.invoices.save(std::move(request));
     }},
    {"CancelBill", aConfirmedBill, [](ProgramRun& r) { return r.invoices.cancelBill(*r.invoices.refAt(0), kUid, "c1"); }},
    {"StockAdjustment", twoProductsAndABill,
     [](ProgramRun& r) {
         return r.stock.adjustStock(ProductModel::fromMap(r.box(kProductsBox).get("u1_c1_A")), "damaged", -3);
     }},
    {"PairedDevicesStockEvent", twoProductsAndABill,
     [](ProgramRun& r) -> QCoro::Task<void> {
         Value event = json::parse(
             R"({"eventId":"dev_1","syncEligible":true,"userUid":"u1","companyId":"c1","productId":"A","change":-2})");
         std::string uid = kUid;
         co_await r.stock.applyRemoteLedgerEvent(std::move(event), std::move(uid));
     }},
    {"APairedDevicesBatchOfStockEvents", twoProductsAndABill,
     [](ProgramRun& r) -> QCoro::Task<void> {
         // Two events of one product and one of another, merged as one operation.
         Value::List events;
         for (const auto& [id, product, change] : {std::tuple{"dev_1", "A", -2}, {"dev_2", "B", 3}, {"dev_3", "A", -1}})
             events.push_back(Value::Map{{"eventId", id}, {"syncEligible", true}, {"userUid", kUid},
                                         {"companyId", "c1"}, {"productId", product}, {"change", change}});
         Value request(Value::Map{{"version", 2}, {"uid", kUid}, {"companies", Value(Value::List{})},
                                  {"products", Value(Value::List{})}, {"invoices", Value(Value::List{})},
                                  {"stockLedger", Value(std::move(events))}, {"operation", "pushBatch"},
                                  {"batchIndex", 0}, {"batchCount", 1}});
         std::string peer = "device-1";
         ExchangeRequest read{std::move(request), {}};
         co_await r.exchange->answer(std::move(peer), std::move(read));
     }},
    {"AProductAdoptedByACutPushPushedAgain",
     [](ProgramRun& r) {
         twoProductsAndABill(r);
         await(pushProducts(*r.exchange, {deviceProduct("d0", 20)}));
     },
     [](ProgramRun& r) { return pushProducts(*r.exchange, {deviceProduct("d0", 17)}); }},
};

class InterruptedOperationTest : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        ASSERT_TRUE(_root.isValid());
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
    }
    void TearDown() override { log::setSink({}); }

    // A new folder holding the operation's data.
    QString freshStore() {
        const QString folder = _root.filePath(QString::number(_folders++));
        QDir().mkpath(folder);
        ProgramRun run(folder, plainFiles());
        GetParam().setUp(run);
        return folder;
    }

    // Opens the folder as start-up does and returns what it holds, checking that stock, ledger
    // and bills agree and that no note is left.
    StoreState restart(const QString& folder) {
        ProgramRun run(folder, plainFiles());
        await(run.stock.finishUnfinishedOperations());
        EXPECT_EQ(run.box(kStockNotesBox).length(), 0u) << "a note is left";
        EXPECT_EQ(testing::stockInvariantViolations(*run.engine, kUid, {.skipAdoptedProducts = true}),
                  std::vector<std::string>{});
        return stateOf(run);
    }

    std::vector<std::string> logLines;

private:
    QTemporaryDir _root;
    int _folders = 0;
};

INSTANTIATE_TEST_SUITE_P(Operations, InterruptedOperationTest, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// At every sync point of the operation, keeping none, half or all of the bytes not yet synced:
// after the restart the store holds what it held before the operation or what the operation
// leaves when it runs to its end, and nothing in between.
TEST_P(InterruptedOperationTest, APowerCutAtAnySyncPointLeavesAllOrNothing) {
    clock::FakeClock clock(kNow);
    const QString first = freshStore();
    const StoreState before = restart(first);
    int syncs = 0;
    StoreState after;
    {
        ProgramRun run(first, plainFiles());
        const int start = run.fs->calls(FaultOp::Sync);
        await(GetParam().run(run));
        syncs = run.fs->calls(FaultOp::Sync) - start;
    }
    after = restart(first);
    ASSERT_NE(before, after);
    ASSERT_GE(syncs, 3) << "a note, the writes, the note's removal";

    std::set<std::string> outcomes;
    for (int at = 1; at <= syncs; ++at) {
        for (const double kept : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE("power cut at sync " + std::to_string(at) + " of " + std::to_string(syncs) + ", keeping " +
                         formatNumber(kept));
            const QString folder = freshStore();
            {
                // The operation fails, except at the last sync: its note's removal may fail unseen.
                ProgramRun run(folder, cutAtSync(at, kept));
                errorOf(GetParam().run(run));
            }
            const StoreState now = restart(folder);
            EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
            outcomes.insert(now == before ? "before" : "after");
        }
    }
    // Early cuts undo the operation; a cut after its last write keeps it.
    EXPECT_EQ(outcomes, (std::set<std::string>{"before", "after"}));
}

// Finishing the note is cut short itself, at each of its sync points: the next start finishes it
// to the same end.
TEST_P(InterruptedOperationTest, APowerCutWhileFinishingIsFinishedAtTheNextStart) {
    clock::FakeClock clock(kNow);
    const QString model = freshStore();
    const StoreState before = restart(model);
    int syncs = 0;
    {
        ProgramRun run(model, plainFiles());
        const int start = run.fs->calls(FaultOp::Sync);
        await(GetParam().run(run));
        syncs = run.fs->calls(FaultOp::Sync) - start;
    }
    // Cut at the sync of the operation's last write, losing everything not yet synced: the writes
    // synced before it are there and must be undone. (Writes issued together are all unsynced
    // until their files' syncs, so an earlier cut that keeps the unsynced bytes can leave the
    // whole operation on disk.)
    const int cutAt = syncs - 1;
    int finishingSyncs = 0;
    {
        const QString folder = freshStore();
        { ProgramRun run(folder, cutAtSync(cutAt, 0.0)); errorOf(GetParam().run(run)); }
        ProgramRun run(folder, plainFiles());
        const int start = run.fs->calls(FaultOp::Sync);
        ASSERT_EQ(await(run.stock.finishUnfinishedOperations()).size(), 1u);
        finishingSyncs = run.fs->calls(FaultOp::Sync) - start;
        ASSERT_EQ(stateOf(run), before);
    }
    ASSERT_GE(finishingSyncs, 2);
    for (int at = 1; at <= finishingSyncs; ++at) {
        for (const double kept : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE("finishing cut at sync " + std::to_string(at) + ", keeping " + formatNumber(kept));
            const QString folder = freshStore();
            { ProgramRun run(folder, cutAtSync(cutAt, 0.0)); errorOf(GetParam().run(run)); }
            {
                ProgramRun run(folder, cutAtSync(at, kept));
                errorOf(run.stock.finishUnfinishedOperations());
            }
            EXPECT_EQ(restart(folder), before);
        }
    }
}

// The store of the report: 97 of cement, and bill #2, an open estimate for 10 of them.
void storeBillTwo(const QString& folder) {
    ProgramRun run(folder, plainFiles());
    putProduct(run, "A", "Cement", 97);
    putEstimate(run, "inv_2", "2", {{"A", 10}});
}

// The kill of the report: bill #2 confirmed, the program killed after the stock write and
// before the bill's status write, started again. Stock, ledger and bill agree, and confirming
// again deducts once.
TEST(InterruptedFinalConfirm, StockLedgerAndBillAgreeAfterTheRestartAndASecondConfirmDeductsOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    storeBillTwo(dir.path());
    {
        auto fs = std::make_shared<FaultyFileSystem>();
        fs->modelPowerCuts = true;
        FaultyFileSystem* raw = fs.get();
        bool stockWritten = false;
        ProgramRun run(dir.path(), fs);
        auto watch = run.box(kProductsBox).watch([&](const nestra::BoxEvent&) { stockWritten = true; });
        fs->onCall = [raw](FaultOp op, const std::string& path) {
            if (op == FaultOp::Write && path.ends_with("invoicesbox.nestra")) raw->powerCut(1.0);
        };
        EXPECT_NE(errorOf(run.invoices.confirmFinal(*run.invoices.refAt(0), kUid, "c1")), "");
        EXPECT_TRUE(stockWritten);
    }
    ProgramRun run(dir.path(), plainFiles());
    const auto finished = await(run.stock.finishUnfinishedOperations());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, FinishedNote::Outcome::Undone);
    EXPECT_EQ(finished[0].label, "Final Bill Confirm of invoice 2");
    EXPECT_EQ(run.stockOf("A"), 97);
    EXPECT_TRUE(run.events().empty());
    EXPECT_FALSE(isFinalBill(run.box(kInvoicesBox).getAt(0)));

    await(run.invoices.confirmFinal(*run.invoices.refAt(0), kUid, "c1"));
    EXPECT_EQ(run.stockOf("A"), 87);
    ASSERT_EQ(run.events().size(), 1u);
    EXPECT_EQ(run.events()[0]["oldStock"], Value(97.0));
    EXPECT_EQ(run.events()[0]["newStock"], Value(87.0));
    EXPECT_EQ(testing::stockInvariantViolations(*run.engine, kUid), std::vector<std::string>{});
}

// The same kill after the bill's write and before the note was removed: the confirmation stands,
// and a second one is refused.
TEST(InterruptedFinalConfirm, ABillWriteThatLandedKeepsItsStockAndIsNotConfirmedTwice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    storeBillTwo(dir.path());
    {
        auto fs = std::make_shared<FaultyFileSystem>();
        fs->modelPowerCuts = true;
        FaultyFileSystem* raw = fs.get();
        auto billSynced = std::make_shared<bool>(false);
        fs->onCall = [raw, billSynced](FaultOp op, const std::string& path) {
            if (op == FaultOp::Sync && path.ends_with("invoicesbox.nestra")) *billSynced = true;
            // The note's removal: the write after the bill's sync.
            else if (op == FaultOp::Write && *billSynced && path.ends_with("stocknotesbox.nestra")) raw->powerCut(0);
        };
        ProgramRun run(dir.path(), fs);
        // Every write of the confirmation was durable: it answers success, and the note that
        // could not be removed is finished at the next start.
        EXPECT_EQ(errorOf(run.invoices.confirmFinal(*run.invoices.refAt(0), kUid, "c1")), "");
    }
    ProgramRun run(dir.path(), plainFiles());
    const auto finished = await(run.stock.finishUnfinishedOperations());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, FinishedNote::Outcome::Completed);
    EXPECT_EQ(run.stockOf("A"), 87);
    EXPECT_EQ(run.events().size(), 1u);
    EXPECT_TRUE(isFinalBill(run.box(kInvoicesBox).getAt(0)));
    EXPECT_EQ(errorOf(run.invoices.confirmFinal(*run.invoices.refAt(0), kUid, "c1")), kAlreadyFinalMessage);
    EXPECT_EQ(run.stockOf("A"), 87);
}

// A confirmation of bill inv_a cut short after product A's write, as its note tells (or, in the
// last case, a paired device's push that moved A, adopted from it, together with A's adoption
// mark); each case then changes what the note names, so that finishing it would have to guess.
struct UnfinishableNote {
    const char* name;
    std::function<void(ProgramRun&)> change;
    const char* reason;
    const char* label = "Final Bill Confirm of invoice 2";  // of the note as the log names it
};

// A mark of product A, adopted from a paired device, at the device's stock.
Value adoptionMark(double stock) {
    return AdoptionMarks::make(LanPeer("device-1"), kUid, "u1_c1_A", stock, {"2024-03-05T14:07:09.000"});
}

void PrintTo(const UnfinishableNote& c, std::ostream* os) { *os << c.name; }

const UnfinishableNote kUnfinishable[] = {
    {"BillGone", [](ProgramRun& r) { await(task(r.box(kInvoicesBox).deleteKey(0))); },
     "its bill inv_a is no longer stored"},
    {"AnotherBillInItsPlace",
     [](ProgramRun& r) {
         Value::Map other = r.box(kInvoicesBox).get(0).asMap();
         other.set("syncId", "inv_other");
         await(task(r.box(kInvoicesBox).put(0, Value(std::move(other)))));
     },
     "the place of its bill inv_a holds another bill now"},
    {"ProductGone", [](ProgramRun& r) { await(task(r.box(kProductsBox).deleteKey("u1_c1_A"))); },
     "the product Soap is no longer stored"},
    {"StockMovedSince",
     [](ProgramRun& r) {
         Value::Map a = r.box(kProductsBox).get("u1_c1_A").asMap();
         a.set("currentStock", 5.0);
         await(task(r.box(kProductsBox).put("u1_c1_A", Value(std::move(a)))));
     },
     "the stock of Soap is 5.0, neither 10.0 as before nor 8.0 as written"},
    {"NoteUnreadable", [](ProgramRun& r) { await(task(r.box(kStockNotesBox).put("note_1", Value("?")))); },
     "the note cannot be read (not a map)", "A stock operation (note note_1)"},
    {"AdoptionMarkChangedSince",
     [](ProgramRun& r) {
         // The device's next push moved A from 10 to 8 and its mark along; the mark holds
         // neither figure now.
         StockNote note;
         note.label = "Stock of products adopted from a paired device";
         note.products.push_back({"u1_c1_A", "Soap", 10, 8});
         note.marks.push_back({"adoptedProduct_u1_c1_A", adoptionMark(10), adoptionMark(8)});
         await(task(r.box(kStockNotesBox).put("note_1", note.toValue())));
         await(task(r.box(kPendingSyncBox).put("adoptedProduct_u1_c1_A", adoptionMark(13))));
     },
     "the record adoptedProduct_u1_c1_A has changed since", "Stock of products adopted from a paired device"},
};

class UnfinishableNoteTest : public ::testing::TestWithParam<UnfinishableNote> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
        ProgramRun run(dir.path(), plainFiles());
        putProduct(run, "A", "Soap", 8);
        putProduct(run, "B", "Oil", 4);
        putEstimate(run, "inv_a", "2", {{"A", 2}});
        StockNote note;
        note.label = "Final Bill Confirm of invoice 2";
        note.products.push_back({"u1_c1_A", "Soap", 10, 8});
        note.events.push_back("stock_1_0123456789abcdef");
        note.bill = StockNote::Bill{StoreKey(0), "inv_a", "2024-03-05T14:07:09.000", "final",
                                    json::parse(R"([{"productId":"A","qty":2.0}])")};
        await(task(run.box(kStockNotesBox).put("note_1", note.toValue())));
        GetParam().change(run);
    }
    void TearDown() override { log::setSink({}); }
    size_t told(const std::string& line) const { return std::count(logLines.begin(), logLines.end(), line); }

    QTemporaryDir dir;
    std::vector<std::string> logLines;
};

INSTANTIATE_TEST_SUITE_P(Cases, UnfinishableNoteTest, ::testing::ValuesIn(kUnfinishable),
                         [](const auto& info) { return std::string(info.param.name); });

// Reported, nothing changed, kept for the next start; other stock work goes on.
TEST_P(UnfinishableNoteTest, IsReportedAndKeptAndChangesNothing) {
    const std::string line = std::string("STOCK RECOVERY: ") + GetParam().label +
                             " was not finished when the program stopped and cannot be finished now: " +
                             GetParam().reason + ". Nothing was changed; it is tried again at the next start.";
    StoreState before;
    {
        ProgramRun run(dir.path(), plainFiles());
        before = stateOf(run);
        const auto finished = await(run.stock.finishUnfinishedOperations());
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].outcome, FinishedNote::Outcome::Kept);
        EXPECT_EQ(told(line), 1u) << (logLines.empty() ? "" : logLines.back());
        EXPECT_EQ(stateOf(run), before);
        EXPECT_TRUE(run.box(kStockNotesBox).containsKey("note_1"));
        // Stock work goes on, and the note is not told again in this run.
        await(run.stock.adjustStock(ProductModel::fromMap(run.box(kProductsBox).get("u1_c1_B")), "found", 1));
        EXPECT_EQ(run.stockOf("B"), 5);
        EXPECT_EQ(told(line), 1u);
    }
    ProgramRun run(dir.path(), plainFiles());
    await(run.stock.finishUnfinishedOperations());
    EXPECT_EQ(told(line), 2u) << "tried again at the next start";
    EXPECT_TRUE(run.box(kStockNotesBox).containsKey("note_1"));
}

// A box the note names that does not open: reported and kept, nothing guessed.
TEST(UnfinishableNote, ABoxThatCannotBeOpenedIsReportedAndTheNoteKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::string> logLines;
    log::setSink([&](std::string_view line) { logLines.emplace_back(line); });
    {
        ProgramRun run(dir.path(), plainFiles());
        putProduct(run, "A", "Soap", 8);
        StockNote note;
        note.label = "Stock adjustment of Soap";
        note.products.push_back({"u1_c1_A", "Soap", 10, 8});
        await(task(run.box(kStockNotesBox).put("note_1", note.toValue())));
    }
    auto fs = plainFiles();
    nestra_ui::QtExecutor executor;
    nestra::Nestra engine(executor, fs);
    engine.init(dir.path().toStdString());
    await(task(engine.openBox(kStockNotesBox)));
    fs->inject({FaultOp::Open, 1, EACCES, 0, true, "productsbox.nestra"});
    StockService stock(engine);
    const auto finished = await(stock.finishUnfinishedOperations());
    log::setSink({});
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, FinishedNote::Outcome::Kept);
    EXPECT_EQ(finished[0].detail.rfind("the box productsBox cannot be opened (", 0), 0u) << finished[0].detail;
    EXPECT_TRUE(engine.box(kStockNotesBox).containsKey("note_1"));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], finished[0].logLine());
    await(task(engine.closeAll()));
}

// The operation's own undo fails (the disk is full): that failure reaches the caller, the note
// stays, and the next stock operation finishes it before it plans anything.
TEST(FailedUndo, LeavesTheNoteAndTheNextOperationFinishesItFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProgramRun run(dir.path(), plainFiles());
    putProduct(run, "A", "Soap", 10);
    putProduct(run, "B", "Oil", 4);
    run.fs->inject({FaultOp::Write, 1, EIO, 0, false, "stockledgerbox.nestra"});  // the event
    run.fs->inject({FaultOp::Write, 2, ENOSPC, 0, false, "productsbox.nestra"});  // the undo of A
    const std::string error =
        errorOf(run.stock.adjustStock(ProductModel::fromMap(run.box(kProductsBox).get("u1_c1_A")), "count", -3));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(run.box(kStockNotesBox).length(), 1u);
    EXPECT_EQ(run.stockOf("A"), 7);
    run.fs->clearFaults();

    await(run.stock.adjustStock(ProductModel::fromMap(run.box(kProductsBox).get("u1_c1_B")), "found", 1));
    EXPECT_EQ(run.stockOf("A"), 10);
    EXPECT_EQ(run.stockOf("B"), 5);
    EXPECT_EQ(run.box(kStockNotesBox).length(), 0u);
    EXPECT_EQ(run.events().size(), 1u);
    EXPECT_EQ(testing::stockInvariantViolations(*run.engine, kUid), std::vector<std::string>{});
}

// Without a durable note nothing is written: a stock operation whose note cannot be stored fails
// before its first write.
TEST(FailedUndo, AnOperationWhoseNoteCannotBeStoredWritesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProgramRun run(dir.path(), plainFiles());
    putProduct(run, "A", "Soap", 10);
    const StoreState before = stateOf(run);
    run.fs->inject({FaultOp::Write, 1, ENOSPC, 0, false, "stocknotesbox.nestra"});
    EXPECT_NE(errorOf(run.stock.adjustStock(ProductModel::fromMap(run.box(kProductsBox).get("u1_c1_A")), "count", -3)), "");
    EXPECT_EQ(stateOf(run), before);
}

const Operation& operationNamed(std::string_view name) {
    for (const Operation& op : kOperations)
        if (name == op.name) return op;
    throw std::invalid_argument("no operation " + std::string(name));
}

// An operation killed at a sync point, and what the next start tells the user on screen about it.
struct ToldAfterAKill {
    const char* operation;  // one of kOperations
    bool atLastSync;        // cut at the note's removal (every write landed); else at the last write's sync
    FinishedNote::Outcome outcome;
    std::optional<std::string> notice;
};

void PrintTo(const ToldAfterAKill& c, std::ostream* os) { *os << c.operation << (c.atLastSync ? " at the last sync" : ""); }

const std::string kUndone =
    " was cut short when Quorvane stopped and has been undone: everything it had changed is back as it was. Do it "
    "again if it is still needed.";
const std::string kCompleted = " was cut short when Quorvane stopped, but all of it had been saved: it stands as done.";

const ToldAfterAKill kToldAfterAKill[] = {
    {"FinalBillConfirm", false, FinishedNote::Outcome::Undone, "Final Bill Confirm of bill #2 (Alpha)" + kUndone},
    {"FinalBillConfirm", true, FinishedNote::Outcome::Completed, "Final Bill Confirm of bill #2 (Alpha)" + kCompleted},
    {"SavingAFinalBillWithOtherQuantities", false, FinishedNote::Outcome::Undone, "Saving final bill #2 (Alpha)" + kUndone},
    {"CancelBill", false, FinishedNote::Outcome::Undone, "Cancel Bill of bill #2 (Alpha)" + kUndone},
    {"StockAdjustment", false, FinishedNote::Outcome::Undone, "Stock adjustment of Soap (-3.0)" + kUndone},
    {"StockAdjustment", true, FinishedNote::Outcome::Completed, "Stock adjustment of Soap (-3.0)" + kCompleted},
    // Nobody pressed anything here: the device sends it again at its next sync.
    {"PairedDevicesStockEvent", false, FinishedNote::Outcome::Undone, std::nullopt},
};

class ToldAfterAKillTest : public ::testing::TestWithParam<ToldAfterAKill> {};

INSTANTIATE_TEST_SUITE_P(Cases, ToldAfterAKillTest, ::testing::ValuesIn(kToldAfterAKill), [](const auto& info) {
    return std::string(info.param.operation) + (info.param.atLastSync ? "AtTheLastSync" : "AtItsLastWrite");
});

TEST_P(ToldAfterAKillTest, TheNextStartNamesWhatWasUndoneOrCompleted) {
    clock::FakeClock clock(kNow);
    const Operation& op = operationNamed(GetParam().operation);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto storeIn = [&](const char* name) {
        const QString folder = root.filePath(name);
        QDir().mkpath(folder);
        ProgramRun run(folder, plainFiles());
        op.setUp(run);
        return folder;
    };
    int syncs = 0;
    {
        ProgramRun run(storeIn("whole"), plainFiles());
        const int start = run.fs->calls(FaultOp::Sync);
        await(op.run(run));
        syncs = run.fs->calls(FaultOp::Sync) - start;
    }
    ASSERT_GE(syncs, 3) << "a note, the writes, the note's removal";
    const QString folder = storeIn("cut");
    {
        // The last sync is the note's removal: losing it leaves the note of a complete operation.
        // The one before it is the operation's last write: lost, the writes before it have to be
        // undone.
        ProgramRun run(folder, cutAtSync(GetParam().atLastSync ? syncs : syncs - 1, 0.0));
        errorOf(op.run(run));
    }
    ProgramRun run(folder, plainFiles());
    const auto finished = await(run.stock.finishUnfinishedOperations());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].outcome, GetParam().outcome) << finished[0].logLine();
    EXPECT_EQ(finished[0].userNotice(), GetParam().notice);
    // Told once: the note is gone, so the start after it tells nothing.
    EXPECT_TRUE(await(run.stock.finishUnfinishedOperations()).empty());
}

}  // namespace
}  // namespace quorvane
