/*
 * Sets up and drives the store that the billing crash trials run against. TrialStore opens a
 * nestra engine in a folder, opens every application box, and wires the stock, product, invoice,
 * sync-data, merge and exchange services to that engine. fill seeds a fresh store from a seed, and
 * devicePayload builds a paired device's push from the seed and a session count. Operations travel
 * as text: chooseOperation picks one from the store's current bills and products, describe writes
 * it on one line, parse reads that line back, and runOperation runs it from the store and seed
 * alone. Because of this, a line the child printed can be run again later in another process.
 */
#include "billing_trial_store.h"

#include <algorithm>
#include <set>
#include <sstream>

#include <QString>

#include "models/box_names.h"
#include "models/company_model.h"
#include "models/invoice_item.h"
#include "models/invoice_record.h"
#include "models/product_model.h"
#include "nestra.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/product_form.h"
#include "support/future_task.h"
#include "support/run_task.h"
#include "util/date_time.h"
#include "util/json.h"
#include "util/number_text.h"
#include "util/value_text.h"

namespace trials {

using nestra::StoreKey;
using nestra::Value;
using quorvane::InvoiceForm;
using quorvane::InvoiceItem;
using quorvane::ProductModel;
using quorvane::testing::runTask;
using quorvane::testing::task;

namespace {

// Creation time of every product and bill the trials write. fill gives products updatedAt values
// of kCreated + i, which are all above kDeviceUpdated.
constexpr int64_t kCreated = 1'700'000'000'000'000;
// Older than anything the desktop writes: the desktop's master data wins the merge.
constexpr int64_t kDeviceUpdated = 1'577'836'800'000'000;

// Only id, name, stock and updatedAt vary between products. Opening and current stock start equal,
// and the HSN code and sale price are fixed.
ProductModel productOf(const std::string& id, const std::string& name, double stock, int64_t updatedAt) {
    ProductModel p;
    p.id = id;
    p.userUid = kUid;
    p.companyId = kCompany;
    p.name = name;
    p.hsnCode = "8539";
    p.salePrice = 10;
    p.openingStock = p.currentStock = stock;
    p.createdAt = kCreated;
    p.updatedAt = updatedAt;
    return p;
}

// A one-element list holding the trial company's JSON. It serves both as the desktop's stored
// company list and as the companies field of the device's push.
Value companyList() {
    quorvane::CompanyModel company;
    company.id = kCompany;
    company.name = "Trial Traders";
    return Value(Value::List{company.toJson()});
}

// Lines on the given products: 1 to 3 of them, quantities 1 to 4.
Value::List randomLines(std::mt19937_64& random, const std::vector<ProductModel>& products) {
    // Every draw comes from the caller's generator in a fixed order, so the same generator state
    // gives the same lines. A product may be drawn more than once.
    Value::List lines;
    const size_t count = 1 + random() % 3;
    // With no products the list stays empty, whatever count was drawn.
    for (size_t n = 0; n < count && !products.empty(); ++n) {
        const ProductModel& p = products[random() % products.size()];
        lines.push_back(InvoiceItem{.itemName = p.name, .hsnCode = p.hsnCode, .qty = 1 + static_cast<int64_t>(random() % 4),
                                    .price = p.salePrice, .gstPercent = 18, .productId = p.id}
                            .toMap());
    }
    return lines;
}

// The record may be an empty Value, as for new estimates and fill. Saved company settings are
// applied only when it is a map. The items always come from the given lines, not from the record.
InvoiceForm formOf(const Value& record, const Value& lines) {
    InvoiceForm form;
    form.invoiceNo = quorvane::textOrEmpty(record["invoiceNo"]);
    form.date = "05/03/2024";
    form.customerName = "Trial Customer";
    form.company.companyName = "Trial Traders";
    if (record.isMap()) form.company.applySaved(record);
    for (const Value& line : lines.toList()) form.items.push_back(InvoiceItem::fromMap(line));
    return form;
}

// Splits on whitespace, so any field value that parse reads from words must contain no spaces.
// This is why items are carried apart, after " items=".
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

}  // namespace

// Only stores the folder here. Every service is built on the engine's nestra now, but nothing
// touches the disk until open() calls initIn. The engine gets a log sink that discards everything.
TrialStore::TrialStore(const std::string& folder, std::shared_ptr<nestra::FileSystem> files)
    : _engine([](std::string_view) {}, std::move(files)),
      stock(_engine.nestra()),
      productService(_engine.nestra(), stock),
      invoiceService(_engine.nestra(), quorvane::InvoiceStock::of(stock)),
      syncData(_engine.nestra(), [] { return kUid; }),
      merge(_engine.nestra(), stock, [] { return kUid; }),
      exchange(_engine.nestra(), merge, syncData),
      _folder(folder) {}

// Closing can throw after a power cut or a failed write. The exception is swallowed so destruction
// never throws.
TrialStore::~TrialStore() {
    try {
        runTask(_engine.closeAll());
    } catch (const std::exception&) {
    }
}

// Follows start-up: init the folder, open each application box, then run
// stock.finishUnfinishedOperations. The parent's checks after a crash read the store only after
// this step. Boxes and services must not be used before open().
void TrialStore::open() {
    _engine.initIn(QString::fromStdString(_folder));
    for (const char* name : quorvane::kApplicationBoxes) runTask(_engine.openBox(name));
    runTask(stock.finishUnfinishedOperations());
}

nestra::Box& TrialStore::box(const char* name) { return nestra().box(name); }

// Seeded from the seed alone, so one seed always gives the same four products, stocks and
// estimates. Invoice numbers run 1 to 4 and sync ids are "inv_<seed>_<n>".
void TrialStore::fill(uint64_t seed) {
    std::mt19937_64 random(seed * 2654435761u + 17);
    runTask(task(box("companyBox").put(quorvane::companyListKey(kUid), companyList())));
    const double stocks[] = {8, 15, 30};
    std::vector<std::pair<StoreKey, Value>> products;
    for (int i = 0; i < 4; ++i) {
        const ProductModel p = productOf("p" + std::to_string(i), "Product " + std::to_string(i), stocks[random() % 3],
                                         kCreated + i);
        products.emplace_back(p.storageKey(), p.toMap());
    }
    runTask(task(box("productsBox").putAll(std::move(products))));
    // Lines are drawn from products as read back through the product service, not from the maps
    // just written.
    const std::vector<ProductModel> offered = this->products();
    for (int n = 0; n < 4; ++n) {
        InvoiceForm form = formOf(Value(), Value(randomLines(random, offered)));
        form.invoiceNo = std::to_string(n + 1);
        const Value::Map record = quorvane::buildFormRecord(form, kUid, kCompany, "inv_" + std::to_string(seed) + "_" + std::to_string(n),
                                                            quorvane::formatIsoLocal(kCreated), quorvane::formatIsoLocal(kCreated));
        runTask(task(box(quorvane::kInvoicesBox).add(Value(record))));
    }
}

std::vector<ProductModel> TrialStore::products() { return productService.getProducts(kCompany, kUid); }

// Key and record pairs in the box's position order. Records are not filtered, so callers skip any
// that are not maps.
std::vector<std::pair<StoreKey, Value>> TrialStore::invoices() {
    std::vector<std::pair<StoreKey, Value>> out;
    nestra::Box& b = box(quorvane::kInvoicesBox);
    for (size_t i = 0; i < b.length(); ++i) out.emplace_back(b.keyAt(i), b.getAt(i));
    return out;
}

// A linear scan that finds the key's position, because invoiceService.refAt takes a position. It
// returns nullopt when the key is not stored, and runOperation turns that into an error.
std::optional<quorvane::InvoiceRef> TrialStore::refOf(const StoreKey& key) {
    nestra::Box& b = box(quorvane::kInvoicesBox);
    for (size_t i = 0; i < b.length(); ++i)
        if (b.keyAt(i) == key) return invoiceService.refAt(i);
    return std::nullopt;
}

// The push depends only on seed and sessions, and each session s reseeds with seed * 31 + s. So
// the push for k + 1 sessions holds all events of the push for k, with the same ids, plus session
// k + 1's events. A repeated merge therefore resends events the desktop may already hold.
Value devicePayload(uint64_t seed, int sessions) {
    struct Own {
        std::string id;
        double opening;
        double stock;
    };
    // p0 and p1 share ids with the desktop's products. d0 and d1 exist only on the device, so a
    // merge must adopt them.
    std::vector<Own> own{{"p0", 50, 50}, {"p1", 50, 50}, {"d0", 20, 20}, {"d1", 12, 12}};
    Value::List events;
    for (int s = 1; s <= sessions; ++s) {
        std::mt19937_64 random(seed * 31 + static_cast<uint64_t>(s));
        const int count = 1 + static_cast<int>(random() % 2);
        for (int n = 0; n < count; ++n) {
            Own& product = own[random() % own.size()];
            const double changes[] = {-1, -2, 3, -1};
            double change = changes[random() % 4];
            // Stock never goes negative on the device. For example, d1 at 1 with change -2 would
            // reach -1, so the change becomes +3 and newStock is 4.
            if (product.stock + change < 0) change = 3;
            const std::string id = "dev_" + std::to_string(seed) + "_" + std::to_string(s) + "_" + std::to_string(n);
            Value::Map e;
            e.set("id", id);
            e.set("eventId", id);
            e.set("syncEligible", true);
            e.set("userUid", kUid);
            e.set("companyId", kCompany);
            e.set("productId", product.id);
            e.set("productName", "Device " + product.id);
            e.set("type", change < 0 ? "invoice_sale" : "manual_adjustment");
            e.set("reason", change < 0 ? "Final Invoice stock deduction" : "Stock received");
            // Sales of one session share a reference id. Receipts carry an empty one.
            e.set("referenceId", change < 0 ? "dinv_" + std::to_string(seed) + "_" + std::to_string(s) : "");
            e.set("oldStock", product.stock);
            e.set("change", change);
            e.set("newStock", product.stock + change);
            e.set("date", quorvane::formatIsoLocal(kDeviceUpdated + s));
            events.push_back(Value(std::move(e)));
            product.stock += change;
        }
    }
    // The product list carries each product's stock after all sessions. Its updatedAt is
    // kDeviceUpdated, older than the desktop's, so the desktop's master data wins.
    Value::List products;
    for (const Own& o : own) {
        ProductModel p = productOf(o.id, "Device " + o.id, o.opening, kDeviceUpdated);
        p.currentStock = o.stock;
        products.push_back(p.toMap());
    }
    return Value(Value::Map{{"version", 2},
                            {"uid", kUid},
                            {"companies", companyList()},
                            {"products", Value(std::move(products))},
                            {"invoices", Value(Value::List{})},
                            {"stockLedger", Value(std::move(events))}});
}

// Each number gives a distinct peer, which is how a new pairing after the device's app restarts is
// modelled.
quorvane::LanPeer devicePairing(int number) {
    return quorvane::LanPeer("device-1 pairing " + std::to_string(number), "trial run", static_cast<uint64_t>(number));
}

// One fixed peer used when the parent finishes the device's push after the desktop's restart.
quorvane::LanPeer devicePairingAfterRestart() { return quorvane::LanPeer("device-1 after the restart", "next run", 1); }

// Sends the payload's batches in order as pushBatch requests, each carrying its index and the
// batch count. With cutAfterProducts it returns right after the first batch that carries products,
// so the batches after it are never sent.
void pushToDesktop(TrialStore& store, const Value& payload, bool cutAfterProducts, const quorvane::LanPeer& peer) {
    const std::vector<Value> batches = quorvane::LocalSyncService::splitIntoBatches(payload);
    for (size_t i = 0; i < batches.size(); ++i) {
        Value::Map request = batches[i].asMap();
        request.set("operation", "pushBatch");
        request.set("batchIndex", static_cast<int64_t>(i));
        request.set("batchCount", static_cast<int64_t>(batches.size()));
        runTask(store.exchange.answer(peer, {Value(std::move(request)), {}}));
        if (cutAfterProducts && !batches[i]["products"].toList().empty()) return;
    }
}

// Writes only the fields that the kind uses. Items go last because their JSON may hold spaces, and
// parse cuts the line at " items=".
std::string Operation::describe() const {
    std::string out = kind;
    if (kind == "confirm" || kind == "cancel" || kind == "edit") out += " inv=" + invoice.toString();
    if (kind == "adjust" || kind == "dialog") out += " product=" + productKey + " change=" + quorvane::formatNumber(change);
    if (kind == "adjust") out += " reason=" + reason;
    if (kind == "merge")
        out += " sessions=" + std::to_string(sessions) + " cut=" + (cut ? "1" : "0") + " pairing=" + std::to_string(pairing);
    if (kind == "estimate") out += " sync=" + syncId;
    if (kind == "edit" || kind == "estimate") out += " items=" + quorvane::json::stringify(items);
    return out;
}

// Words before " items=" are read as name=value pairs, and unknown names are ignored. An empty
// line gives a default Operation whose kind is empty.
Operation Operation::parse(const std::string& line) {
    Operation op;
    const size_t itemsAt = line.find(" items=");
    const std::vector<std::string> words = split(line.substr(0, itemsAt));
    if (words.empty()) return op;
    op.kind = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        const std::string name = w.substr(0, eq), value = w.substr(eq + 1);
        if (name == "inv") op.invoice = StoreKey(static_cast<int64_t>(std::stoll(value)));
        if (name == "product") op.productKey = value;
        if (name == "change") op.change = std::stod(value);
        if (name == "reason") op.reason = value;
        if (name == "sessions") op.sessions = std::stoi(value);
        if (name == "cut") op.cut = value == "1";
        if (name == "pairing") op.pairing = std::stoi(value);
        if (name == "sync") op.syncId = value;
    }
    // 7 is the length of " items=", so the JSON starts right after it.
    if (itemsAt != std::string::npos) op.items = quorvane::json::parse(line.substr(itemsAt + 7));
    return op;
}

// Bills with stock applied and final status can be edited or cancelled. Every other bill that is
// not cancelled can be confirmed.
Operation chooseOperation(TrialStore& store, std::mt19937_64& random, uint64_t seed, uint64_t index, int deviceSessions,
                          int devicePairing) {
    Operation op;
    std::vector<std::pair<StoreKey, Value>> open, final;
    for (auto& [key, record] : store.invoices()) {
        if (!record.isMap()) continue;
        if (quorvane::hasStockApplied(record) && quorvane::isFinalBill(record)) final.emplace_back(key, record);
        else if (!quorvane::isCancelledBill(record)) open.emplace_back(key, record);
    }
    const std::vector<ProductModel> products = store.products();
    const uint64_t pick = random() % 100;
    // pick splits 100 into confirm 25, edit 15, cancel 10, adjust 13, dialog 10, merge 15 and
    // estimate 12. When a branch's list is empty, the same pick falls to the next branch. For
    // example, pick 10 with no open bill becomes an edit, or, with no final bill and no products,
    // a merge.
    if (pick < 25 && !open.empty()) {
        op.kind = "confirm";
        op.invoice = open[random() % open.size()].first;
    } else if (pick < 40 && !final.empty()) {
        op.kind = "edit";
        const auto& [key, record] = final[random() % final.size()];
        op.invoice = key;
        Value::List lines = quorvane::mapEntriesOf(record, "items");
        // 1 adds a line and 2 removes one. Anything else changes a quantity. Empty lines always
        // get a line added, and 2 with a single line falls to a quantity change.
        const uint64_t how = random() % 3;
        if (how == 1 || lines.empty()) {
            const Value::List more = randomLines(random, products);
            if (!more.empty()) lines.push_back(more.front());
        } else if (how == 2 && lines.size() > 1) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(random() % lines.size()));
        } else {
            const size_t at = random() % lines.size();
            Value::Map line = lines[at].asMap();
            const int64_t qty = line.get("qty").isNumber() ? static_cast<int64_t>(line.get("qty").asNumber()) : 1;
            // A quantity above 1 goes down half the time and otherwise goes up, so it never drops
            // below 1.
            line.set("qty", qty > 1 && random() % 2 ? qty - 1 : qty + 1);
            lines[at] = Value(std::move(line));
        }
        op.items = Value(std::move(lines));
    } else if (pick < 50 && !final.empty()) {
        op.kind = "cancel";
        op.invoice = final[random() % final.size()].first;
    } else if (pick < 63 && !products.empty()) {
        op.kind = "adjust";
        const ProductModel& p = products[random() % products.size()];
        op.productKey = p.storageKey();
        const double changes[] = {-3, -1, 2, 5};
        op.change = changes[random() % 4];
        op.reason = "trial-" + std::to_string(seed) + "-" + std::to_string(index);
    } else if (pick < 73 && !products.empty()) {
        op.kind = "dialog";
        const ProductModel& p = products[random() % products.size()];
        op.productKey = p.storageKey();
        const double deltas[] = {-2, 4, 1};
        // The target stock is clamped at 0 and moved up by 1 when it equals the current stock, so
        // the dialog always changes the stock. For example, current 0 with delta -2 clamps to 0,
        // which equals current, so the target becomes 1.
        op.change = std::max(0.0, p.currentStock + deltas[random() % 3]);
        if (op.change == p.currentStock) op.change += 1;
    } else if (pick < 88) {
        op.kind = "merge";
        op.sessions = deviceSessions + 1;
        op.cut = random() % 4 == 0;
        // Now and then the device's app started again since its last push: it paired again.
        op.pairing = std::max(1, devicePairing) + (random() % 3 == 0 ? 1 : 0);
    } else {
        op.kind = "estimate";
        // Unique for each seed and operation index, so a repeated estimate reuses its sync id.
        op.syncId = "inv_" + std::to_string(seed) + "_e" + std::to_string(index);
        op.items = Value(randomLines(random, products));
    }
    return op;
}

// Failures reach the caller as exceptions, including an invoice that is no longer stored. The
// child reports them as failed operations.
void runOperation(TrialStore& store, uint64_t seed, const Operation& op) {
    using quorvane::InvoiceService;
    if (op.kind == "confirm" || op.kind == "cancel" || op.kind == "edit") {
        const auto ref = store.refOf(op.invoice);
        if (!ref) throw std::runtime_error("invoice " + op.invoice.toString() + " is not stored");
        if (op.kind == "confirm") {
            runTask(store.invoiceService.confirmFinal(*ref, kUid, kCompany));
        } else if (op.kind == "cancel") {
            runTask(store.invoiceService.cancelBill(*ref, kUid, kCompany));
        } else {
            const Value stored = store.invoiceService.recordAt(*ref);
            // An edit keeps the stored record and its ref as the previous state, and replaces only
            // the items.
            InvoiceService::SaveRequest request{formOf(stored, op.items), kUid, kCompany, stored, *ref};
            runTask(store.invoiceService.save(std::move(request)));
        }
    } else if (op.kind == "adjust" || op.kind == "dialog") {
        const ProductModel product = ProductModel::fromMap(store.box("productsBox").get(StoreKey(op.productKey)));
        if (op.kind == "adjust") {
            runTask(store.stock.adjustStock(product, op.reason, op.change));
        } else {
            // The text fields match the numbers passed beside them: price 12.5, the new stock, and
            // 0.
            const quorvane::ProductFormInput input{QString::fromStdString(product.name), "8539", "Piece", "12.5",
                                                   QString::fromStdString(quorvane::formatNumber(op.change)), "0"};
            runTask(quorvane::saveProductForm(store.productService, store.stock, product, kUid, kCompany, input,
                                              {12.5, op.change, 0}));
        }
    } else if (op.kind == "merge") {
        // A cut merge sends only the batches up to the first that carries products.
        pushToDesktop(store, devicePayload(seed, op.sessions), op.cut, devicePairing(op.pairing));
    } else if (op.kind == "estimate") {
        Value::Map start;
        start.set("syncId", op.syncId);
        InvoiceForm form = formOf(Value(), op.items);
        form.invoiceNo = op.syncId;
        // A new estimate has no ref. Its starting record holds only the sync id, which also serves
        // as its invoice number.
        InvoiceService::SaveRequest request{form, kUid, kCompany, Value(std::move(start)), std::nullopt};
        runTask(store.invoiceService.save(std::move(request)));
    }
}

}  // namespace trials
