// The desktop store of the billing crash trials: the services over a store in one folder, the
// data a trial starts from, a paired device whose pushes the desktop merges, and the operations
// a trial runs through the services the way the screens call them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nestra_ui/engine.h"
#include "object/value.h"
#include "services/billing/invoice_service.h"
#include "services/lan_sync/lan_peer.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/stock/product_service.h"
#include "services/stock/stock_service.h"

namespace nestra {
class FileSystem;
}

namespace trials {

inline const std::string kUid = "trial-user";
inline const std::string kCompany = "c1";

class TrialStore {
    nestra_ui::QtEngine _engine;  // first: the services below are made over it

public:
    // Over the folder, through `files` (null: the real file system).
    explicit TrialStore(const std::string& folder, std::shared_ptr<nestra::FileSystem> files = nullptr);
    ~TrialStore();

    // Opens the boxes as start-up does, which finishes what an earlier run left unfinished.
    // Raises when a box does not open.
    void open();
    // Writes the data a trial starts from into a fresh folder (after open()).
    void fill(uint64_t seed);

    nestra::Nestra& nestra() { return _engine.nestra(); }
    nestra::Box& box(const char* name);
    // The user's active products, and the invoices by key with their records.
    std::vector<quorvane::ProductModel> products();
    std::vector<std::pair<nestra::StoreKey, nestra::Value>> invoices();
    std::optional<quorvane::InvoiceRef> refOf(const nestra::StoreKey& key);

    quorvane::StockService stock;
    quorvane::ProductService productService;
    quorvane::InvoiceService invoiceService;
    quorvane::LocalNestraSyncService syncData;
    quorvane::LocalSyncMerge merge;
    quorvane::LocalDesktopExchange exchange;

private:
    std::string _folder;
};

// The paired device after `sessions` sessions of its own sales: its whole payload (companies,
// products, its stock events), each session adding one or two events. Its products are the
// desktop's first two and two of its own that the desktop does not have at the start.
nestra::Value devicePayload(uint64_t seed, int sessions);

// The device's pairing `number` with the desktop's server in one run of the desktop's program:
// the device pairs again (a higher number) after every start of its app.
quorvane::LanPeer devicePairing(int number);
// Its pairing after the desktop's program started again (a new run of its server).
quorvane::LanPeer devicePairingAfterRestart();

// Pushes the payload to the desktop batch by batch as the device's sync run does, through the
// desktop's exchange handler, under the device's pairing `peer`; with `cutAfterProducts` the push
// stops after the products batch, as when the connection drops.
void pushToDesktop(TrialStore& store, const nestra::Value& payload, bool cutAfterProducts, const quorvane::LanPeer& peer);

// One operation of a trial, chosen from the store's state and the random source.
struct Operation {
    std::string kind;  // confirm, edit, cancel, adjust, dialog, merge, estimate
    nestra::StoreKey invoice;
    std::string productKey;
    nestra::Value items;  // edit: the new lines; estimate: the lines
    double change = 0;    // adjust: the signed quantity; dialog: the new stock figure
    int sessions = 0;     // merge: the device's sessions after this one
    bool cut = false;     // merge: the push stops after the products batch
    int pairing = 1;      // merge: the device's pairing (higher than the last: it paired again)
    std::string reason;   // adjust: the reason text (unique per operation)
    std::string syncId;   // estimate: the new record's sync id

    // One line: the kind and what it acts on.
    std::string describe() const;
    static Operation parse(const std::string& line);
};

Operation chooseOperation(TrialStore& store, std::mt19937_64& random, uint64_t seed, uint64_t index, int deviceSessions,
                          int devicePairing);
// Runs the operation through the services; raises what they raise.
void runOperation(TrialStore& store, uint64_t seed, const Operation& op);

}  // namespace trials
