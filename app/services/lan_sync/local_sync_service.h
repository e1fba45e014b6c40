// The one entry point to LAN sync for the rest of the application. It owns the LAN server and
// the LAN client, starts and stops the server, pairs and unpairs the client, runs discovery, and
// turns the many change signals of the application into few sync runs:
// - requestSync waits for `debounceMs` (400) of quiet before a run; every request restarts the wait;
// - one run at a time: requests during a run owe exactly one follow-up run, started
//   `followUpMs` (100) after the run ends;
// - cancelCurrentSync drops the wait and the follow-up and flags the running handler's token.
// The run itself is the registered SyncRequestHandler (the dashboard's automatic sync); its
// errors never leave the facade. exchangeWithDesktop is the client's whole conversation of one
// run: the payload pushed in batches of at most 3 MiB of JSON, then the desktop's snapshot
// pulled page by page.
//
// The timers go through OneShotTimers so that tests can fire them by hand.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include "object/value.h"
#include "services/lan_sync/local_network_client.h"
#include "services/lan_sync/local_network_server.h"
#include "util/json_text_cache.h"

namespace quorvane {

// The run token handed to the sync handler; the handler reads it between its steps.
struct SyncCancellationToken {
    bool isCancelled = false;
    void cancel() { isCancelled = true; }
};

class OneShotTimers {
public:
    virtual ~OneShotTimers() = default;
    // Calls `fire` once after `delayMs` on the event loop, unless the handle goes first.
    virtual std::shared_ptr<void> start(int delayMs, std::function<void()> fire) = 0;
    // Qt timers on the current thread's event loop.
    static std::shared_ptr<OneShotTimers> qt();
};

class LocalSyncService {
public:
    using SyncRequestHandler = std::function<QCoro::Task<void>(std::shared_ptr<SyncCancellationToken>)>;

    static constexpr size_t kMaxBatchBytes = 3145728;
    static constexpr int kPageLimit = 100;

    struct Options {
        LocalNetworkServer::Options server;
        LocalNetworkClient::Options client;
        int debounceMs = 400;
        int followUpMs = 100;
        std::shared_ptr<OneShotTimers> timers;  // Qt timers when empty
    };

    explicit LocalSyncService(Options options);
    LocalSyncService() : LocalSyncService(Options{}) {}
    ~LocalSyncService();
    LocalSyncService(const LocalSyncService&) = delete;
    LocalSyncService& operator=(const LocalSyncService&) = delete;

    bool isClientConnected() const { return _client->isConnected(); }
    bool isServerRunning() const { return _server->isRunning(); }

    QCoro::Task<ServerInfo> startDesktopServer();
    QCoro::Task<void> stopDesktopServer();
    // {isServerRunning, port (8765 when stopped), PIN (none when stopped), current addresses}.
    QCoro::Task<ServerInfo> refreshDesktopAddresses();
    QCoro::Task<std::vector<std::string>> discoverDesktops();
    // Pairs, then turns the desktop's change events into requestSync. A failure leaves an earlier
    // pairing usable, but its change events no longer trigger runs.
    QCoro::Task<ConnectResult> connectToDesktop(std::string address, std::string pin);
    void disconnectClient();
    void cancelCurrentSync();
    // Registering none first cancels the run in progress.
    void registerSyncRequestHandler(SyncRequestHandler handler);
    // The object that reads and answers every exchange of the server (the desktop's merges and
    // snapshots: LocalDesktopExchange), or none. It must outlive this, or be set to none first.
    void configureDesktopExchange(DesktopExchange* exchange);
    // Tells the connected devices to sync when serving, and requests a sync when paired.
    void notifyLocalDataChanged();
    void requestSync();

    // Pushes the payload, then returns the desktop's snapshot in the shape of a payload, its
    // records as received (decoded when applied: LocalSyncMerge::applyDesktopSnapshot), with the
    // products and invoices pushed and the digests of the texts they went as
    // (ReceivedPayload::sent), so that the apply passes by what comes back as it went.
    QCoro::Task<ReceivedPayload> exchangeWithDesktop(nestra::Value payload);
    // The push batches of a payload: collection by collection, each at most kMaxBatchBytes of
    // JSON, one batch with four empty lists when there is nothing to push.
    static std::vector<nestra::Value> splitIntoBatches(const nestra::Value& payload);
    // The same batches as the JSON texts of the "pushBatch" requests that carry them (the batch
    // with `operation`, `batchIndex` and `batchCount` added), made from the texts that measured
    // each record: byte for byte what encoding those requests gives, without encoding the
    // records a second time.
    static std::vector<std::string> pushBatchRequests(const nestra::Value& payload);
    // The same with the texts of the payload's records at hand: per collection (in the payload's
    // order of collections), the text of each record where known; the others are made and put there.
    using RecordText = json::TextCache::Text;
    using PayloadTexts = std::array<std::vector<RecordText>, 4>;
    static std::vector<std::string> pushBatchRequests(const nestra::Value& payload, PayloadTexts& texts);

    LocalNetworkServer& server() { return *_server; }
    LocalNetworkClient& client() { return *_client; }
    bool isSyncRunning() const { return _syncRunning; }

private:
    static void _requireSyncIdentity(const nestra::Value& payload);
    void _startTimer(int delayMs);
    QCoro::Task<void> _runSyncRequest();

    Options _options;
    std::unique_ptr<LocalNetworkServer> _server;
    std::unique_ptr<LocalNetworkClient> _client;
    SyncRequestHandler _syncRequestHandler;
    std::shared_ptr<SyncCancellationToken> _currentSyncToken;
    std::shared_ptr<void> _debounceTimer;
    bool _syncRunning = false;
    bool _syncPending = false;
    QMetaObject::Connection _changeListener;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    // The texts of the records pushed last, for the next push.
    json::TextCache _pushTexts;
};

}  // namespace quorvane
