/*
 * Tests LocalSyncService in two parts: request scheduling, driven by hand-fired ManualTimers and a
 * handler that FacadeTest holds open on a Gate, and batching, where splitIntoBatches and
 * pushBatchRequests are checked against encoded JSON. Firing timers by hand lets each test read
 * the pending delays before and after a run ends. The PushRecorder fixture starts a
 * LocalNetworkServer on loopback, pairs a device service with it and keeps each pushBatch body as
 * it arrives. Those bodies are compared byte for byte with pushBatchRequests for the same payload.
 * Fault cases check that the first fault in payload order picks the error, and that nothing is
 * sent.
 */
#include "services/lan_sync/local_sync_service.h"

#include "lan_sync/lan_test_support.h"
#include "models/sync_payload.h"
#include "support/gate.h"
#include "util/errors.h"
#include "util/json.h"

#include <cmath>

namespace quorvane {
namespace {

using nestra::Value;
using testing::errorOf;
using testing::Gate;
using testing::waitUntil;

// Timers that the test fires by hand; a dropped handle cancels its timer.
class ManualTimers : public OneShotTimers {
public:
    struct Entry {
        int delayMs;
        std::function<void()> fire;
    };
    // Only the returned handle owns the entry, and the list keeps a weak reference. When the
    // service drops or replaces its handle, the entry expires and is no longer counted as pending.
    std::shared_ptr<void> start(int delayMs, std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(Entry{delayMs, std::move(fire)});
        _entries.push_back(entry);
        return entry;
    }
    // The delays of the timers still pending.
    std::vector<int> pending() const {
        std::vector<int> out;
        // Expired entries are skipped, so a replaced or dropped timer is never reported.
        for (const auto& weak : _entries)
            if (auto e = weak.lock()) out.push_back(e->delayMs);
        return out;
    }
    // Fires the one pending timer.
    void fire() {
        // Live entries are locked into strong references so none expires while they are counted.
        // The test fails unless exactly one is pending, which also catches a service that leaves
        // two waits running.
        std::vector<std::shared_ptr<Entry>> live;
        for (const auto& weak : _entries)
            if (auto e = weak.lock()) live.push_back(e);
        ASSERT_EQ(live.size(), 1u);
        // The list is cleared before the callback runs, so a timer the callback starts lands in a
        // fresh list and is not mixed up with the fired one.
        _entries.clear();
        // The callback is copied out so it stays valid if releasing the strong references frees
        // the entry while the callback runs.
        auto fire = live[0]->fire;
        live.clear();
        fire();
    }

private:
    std::vector<std::weak_ptr<Entry>> _entries;
};

// Ports of zero let the server and discovery take whatever ports are free. The fixed interface
// list makes the reported addresses predictable for the address test.
LocalSyncService::Options loopbackOptions(std::shared_ptr<OneShotTimers> timers) {
    LocalSyncService::Options o;
    o.server.bindAddress = QHostAddress::LocalHost;
    o.server.port = 0;
    o.server.discoveryPort = 0;
    o.server.interfaces = [] { return std::vector<InterfaceAddresses>{{"eth0", {"192.168.1.7"}}}; };
    o.timers = std::move(timers);
    return o;
}

class FacadeTest : public ::testing::Test {
protected:
    // The shared timers go in before any request, so every wait the service starts appears in
    // timers.
    void SetUp() override {
        service = std::make_unique<LocalSyncService>(loopbackOptions(timers));
        service->registerSyncRequestHandler(handler());
    }
    // A run still held at the end is let go, so that its frame ends with the test.
    void TearDown() override {
        holdRuns = false;
        endRun();
    }
    // Records each run's token and counts runs on entry and finished after the gate. While
    // holdRuns is set, a run stays active until endRun, so tests can make requests and cancels
    // mid-run. With failRuns the handler throws after counting, to check that the service copes
    // with a failing handler.
    LocalSyncService::SyncRequestHandler handler() {
        return [this](std::shared_ptr<SyncCancellationToken> token) -> QCoro::Task<void> {
            tokens.push_back(token);
            ++runs;
            if (holdRuns) co_await runMayEnd;
            ++finished;
            if (failRuns) throw AppError("sync failed");
        };
    }
    // Lets the held run end and starts holding the next one.
    void endRun() {
        // The old gate is held in a local and replaced before it opens. Anything that starts on
        // opening, such as a follow-up run, then waits on the new gate instead of passing the
        // opened one.
        Gate gate = runMayEnd;
        runMayEnd = Gate();
        gate.open();
    }

    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<LocalSyncService> service;
    std::vector<std::shared_ptr<SyncCancellationToken>> tokens;
    int runs = 0;
    int finished = 0;
    // True by default so that every run waits for endRun. TearDown clears it so a leftover run can
    // finish.
    bool holdRuns = true;
    bool failRuns = false;
    Gate runMayEnd;
};

// Five requests leave one wait with delay 400, because each request restarts the wait. Firing it
// gives a single run, and ending that run with nothing owed leaves no timer.
TEST_F(FacadeTest, RequestsAreDebouncedIntoOneRun) {
    for (int i = 0; i < 5; ++i) service->requestSync();
    EXPECT_EQ(timers->pending(), std::vector<int>{400}) << "each request restarts the one wait";
    EXPECT_EQ(runs, 0);
    timers->fire();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(service->isSyncRunning());
    endRun();
    EXPECT_FALSE(service->isSyncRunning());
    EXPECT_TRUE(timers->pending().empty());
}

// Requests made during a run start no timer. They collapse into one owed follow-up, which is
// scheduled with delay 100 when the run ends.
TEST_F(FacadeTest, RequestsDuringARunOweExactlyOneFollowUp) {
    service->requestSync();
    timers->fire();
    for (int i = 0; i < 3; ++i) service->requestSync();
    EXPECT_TRUE(timers->pending().empty());
    endRun();
    EXPECT_EQ(timers->pending(), std::vector<int>{100});
    // A request in the follow-up's wait replaces it with a full debounce.
    service->requestSync();
    EXPECT_EQ(timers->pending(), std::vector<int>{400});
    timers->fire();
    EXPECT_EQ(runs, 2);
    endRun();
    EXPECT_TRUE(timers->pending().empty());
    EXPECT_NE(tokens[0], tokens[1]) << "each run has its own token";
}

// The throw comes after finished is counted, yet the request owed during the run is kept: a wait
// of 100 follows, and firing it starts the second run.
TEST_F(FacadeTest, AFailingRunStillGetsItsFollowUp) {
    failRuns = true;
    service->requestSync();
    timers->fire();
    service->requestSync();
    endRun();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(timers->pending(), std::vector<int>{100});
    timers->fire();
    EXPECT_EQ(runs, 2);
}

// A cancel before the wait fires removes the timer, so no run happens. During a run, cancel marks
// that run's token and clears the owed follow-up. A request after the cancel is owed again and
// gets a fresh, uncancelled token.
TEST_F(FacadeTest, CancellingDropsTheWaitAndTheFollowUpButNotALaterRequest) {
    service->requestSync();
    service->cancelCurrentSync();
    EXPECT_TRUE(timers->pending().empty());
    EXPECT_EQ(runs, 0);

    service->requestSync();
    timers->fire();
    service->requestSync();  // owed a follow-up ...
    service->cancelCurrentSync();  // ... which the cancel drops
    EXPECT_TRUE(tokens[0]->isCancelled);
    service->requestSync();  // a request after the cancel is owed again
    endRun();
    EXPECT_EQ(timers->pending(), std::vector<int>{100});
    timers->fire();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(tokens[1]->isCancelled);
}

// Clearing the handler cancels the active run's token and drops the owed follow-up. After that,
// neither requestSync nor notifyLocalDataChanged starts a wait, so runs stays at 1.
TEST_F(FacadeTest, UnregisteringCancelsTheRunAndSilencesRequests) {
    service->requestSync();
    timers->fire();
    service->requestSync();
    service->registerSyncRequestHandler({});
    EXPECT_TRUE(tokens[0]->isCancelled);
    endRun();
    EXPECT_TRUE(timers->pending().empty()) << "no follow-up without a handler";
    service->requestSync();
    service->notifyLocalDataChanged();
    EXPECT_TRUE(timers->pending().empty());
    EXPECT_EQ(runs, 1);
}

// The fixture neither starts a server nor pairs, so a local change schedules nothing.
TEST_F(FacadeTest, ALocalChangeDoesNothingWhenNotServingAndNotPaired) {
    service->notifyLocalDataChanged();
    EXPECT_TRUE(timers->pending().empty());
}

// While the server runs, refreshing keeps the same pairing PIN. After a stop it reports success
// false and a null PIN, but still gives a port and the interface address from loopbackOptions.
TEST_F(FacadeTest, RefreshedAddressesReportTheStoppedServer) {
    const ServerInfo running = testing::await(service->startDesktopServer());
    EXPECT_TRUE(running.success);
    EXPECT_EQ(testing::await(service->refreshDesktopAddresses()).pairingPin, running.pairingPin);
    testing::await(service->stopDesktopServer());
    EXPECT_EQ(json::stringify(testing::await(service->refreshDesktopAddresses()).toMap()),
              R"({"success":false,"port":8765,"pairingPin":null,"addresses":["192.168.1.7"]})");
}

// ---- batching ----

Value product(int i, size_t padding = 0) {
    // A record with fixed fields plus a note of padding 'x' characters, which grows the record to
    // a chosen encoded size.
    return Value::Map{{"id", std::to_string(i)}, {"userUid", "u1"}, {"name", "Product " + std::to_string(i)},
                      {"note", std::string(padding, 'x')}};
}

// Builds the map of a default SyncPayload for uid u1 with one collection replaced; the other keys
// stay as toMap writes them.
Value payloadOf(const std::string& collection, Value::List items) {
    SyncPayload p;
    p.uid = "u1";
    Value::Map map = p.toMap().asMap();
    map.set(collection, Value(std::move(items)));
    return map;
}

// Even with nothing to push, one batch is made. It carries version, uid and all four collections
// as empty lists, in that order.
TEST(Batching, AnEmptyPayloadIsOneBatchOfFourEmptyLists) {
    const auto batches = LocalSyncService::splitIntoBatches(SyncPayload{2, "u1", {}, {}, {}, {}}.toMap());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(json::stringify(batches[0]),
              R"({"version":2,"uid":"u1","companies":[],"products":[],"invoices":[],"stockLedger":[]})");
}

// The single company goes in batch 0 and all 250 small products in batch 1, whose companies list
// is empty. The null invoices entry adds no batch.
TEST(Batching, BatchesFollowTheCollectionsAndStayWithinTheLimit) {
    Value::List products;
    for (int i = 0; i < 250; ++i) products.push_back(product(i));
    Value payload = payloadOf("products", products);
    Value::Map map = payload.asMap();
    map.set("companies", Value::List{Value::Map{{"id", "c1"}}});
    map.set("invoices", Value());  // missing collections are skipped
    auto batches = LocalSyncService::splitIntoBatches(map);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["companies"].asList().size(), 1u);
    EXPECT_EQ(batches[1]["products"].asList().size(), 250u) << "250 modest products go in one batch";
    EXPECT_TRUE(batches[1]["companies"].asList().empty());

    // Records of about 1 MiB: the running size must agree with the encoded batch to the byte,
    // filling each batch as far as the limit allows and no further.
    Value::List large;
    // Seven records of about 1 MB, each 50 000 padding characters larger than the last, so several
    // batches are needed.
    for (int i = 0; i < 7; ++i) large.push_back(product(i, 1'000'000 + static_cast<size_t>(i) * 50'000));
    batches = LocalSyncService::splitIntoBatches(payloadOf("invoices", large));
    size_t next = 0;
    // Each batch must encode within kMaxBatchBytes, and adding the next record in order must
    // overflow it, which shows each batch is filled up to the limit. next counts the records
    // placed so far.
    for (const Value& batch : batches) {
        const size_t bytes = json::stringify(batch).size();
        const auto& items = batch["invoices"].asList();
        EXPECT_LE(bytes, LocalSyncService::kMaxBatchBytes);
        next += items.size();
        if (next < large.size()) {
            Value::List more = items;
            more.push_back(large[next]);
            // The would-be batch is built with makeSyncBatch using the same collection, uid and
            // version as the payload, so its size compares with the real batch.
            EXPECT_GT(json::stringify(makeSyncBatch("invoices", more, "u1", Value(2))).size(), LocalSyncService::kMaxBatchBytes)
                << "the next record would have fitted";
        }
    }
    // Every record is placed exactly once, and the record sizes force at least three batches.
    EXPECT_EQ(next, large.size());
    EXPECT_GE(batches.size(), 3u);
}

// The push requests made from the measured record texts are the encoded batches, byte for byte:
// the records spliced into the right list, the request keys after the batch's own.
TEST(Batching, PushRequestsAreTheEncodedBatches) {
    Value::List large;
    for (int i = 0; i < 7; ++i) large.push_back(product(i, 1'000'000));
    // Texts that look like the lists: a splice that searched for them without regard to where
    // they stand would put the records inside a text.
    const std::string trap = R"(x","products":[],"stockLedger":[]\"products":[])";
    // The trap text sits in a record field, the uid and the version, and the products list holds
    // quotes and non-ASCII text. A splice that matched text without regard to position or escaping
    // would produce different bytes.
    Value::Map tricky = payloadOf("stockLedger", {Value::Map{{"note", trap}}, Value::Map{{"eventId", "e2"}}}).asMap();
    tricky.set("uid", trap);
    tricky.set("version", Value(trap));
    tricky.set("products", Value(Value::List{Value::Map{{"id", "p1"}, {"name", "साबुन \"500g\""}}}));
    // A StringList is a differently typed list, and its request must still encode it the same way
    // the batch does.
    Value::Map typedList = payloadOf("companies", {}).asMap();
    typedList.set("companies", Value(Value::StringList{"a", "b"}));
    const struct {
        const char* name;
        Value payload;
    } cases[] = {
        {"nothing to push", SyncPayload{2, "u1", {}, {}, {}, {}}.toMap()},
        {"records split over batches", payloadOf("invoices", large)},
        {"list-like texts in the uid, the version and the records", Value(tricky)},
        {"a typed list", Value(typedList)},
    };
    for (const auto& c : cases) {
        const std::vector<Value> batches = LocalSyncService::splitIntoBatches(c.payload);
        const std::vector<std::string> requests = LocalSyncService::pushBatchRequests(c.payload);
        ASSERT_EQ(requests.size(), batches.size()) << c.name;
        // Each request must equal its batch with operation, batchIndex and batchCount set after
        // the batch's own keys, encoded the same way.
        for (size_t i = 0; i < batches.size(); ++i) {
            Value::Map expected = batches[i].asMap();
            expected.set("operation", "pushBatch");
            expected.set("batchIndex", static_cast<int64_t>(i));
            expected.set("batchCount", static_cast<int64_t>(batches.size()));
            EXPECT_EQ(requests[i], json::stringify(Value(std::move(expected)))) << c.name << ", batch " << i;
        }
    }
    EXPECT_GE(LocalSyncService::pushBatchRequests(payloadOf("invoices", large)).size(), 3u);
    // pushBatchRequests rejects an oversize record with the same StateError type as
    // splitIntoBatches.
    EXPECT_THROW(LocalSyncService::pushBatchRequests(payloadOf("stockLedger", {product(1, 3'200'000)})), StateError);
}

TEST(Batching, ARecordTooLargeForAnyBatchOrANonListStopsThePush) {
    const std::string tooLarge = "एक \"stockLedger\" record 3 MB से बड़ा है; उसे sync नहीं किया जा सकता।";
    // Returns the StateError message, or an empty string if nothing was thrown. Any other
    // exception type escapes and fails the test.
    auto errorText = [](const Value& payload) {
        try {
            LocalSyncService::splitIntoBatches(payload);
        } catch (const StateError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(errorText(payloadOf("stockLedger", {product(1, 3'200'000)})), tooLarge);
    // The oversize record is still rejected when it follows a record that fits, with the same
    // message naming the collection.
    EXPECT_EQ(errorText(payloadOf("stockLedger", {product(1), product(2, 3'200'000)})), tooLarge);
    Value::Map notAList = payloadOf("products", {}).asMap();
    notAList.set("products", Value::Map{});
    // A map where a list belongs raises FormatError, a different type from the size error.
    EXPECT_THROW(LocalSyncService::splitIntoBatches(notAList), FormatError);
}

// A desktop that takes every push batch and serves an empty snapshot, keeping the bodies of the
// pushes as they came over the wire.
class PushRecorder : public ::testing::Test {
protected:
    // The server uses loopback and ports of zero. The device reads back the port that was chosen
    // and pairs with the server's PIN, so every test starts connected.
    void SetUp() override {
        LocalNetworkServer::Options serverOptions;
        serverOptions.bindAddress = QHostAddress::LocalHost;
        serverOptions.port = 0;
        serverOptions.discoveryPort = 0;
        server = std::make_unique<LocalNetworkServer>(serverOptions);
        // The first function answers requests: a snapshot with no collections for snapshotStart,
        // and acceptance for everything else. The second parses each raw body under the given
        // limits, keeps the text of pushBatch bodies and returns the parsed request.
        exchange = std::make_unique<testing::AnswerWith>(
            [](Value request) -> QCoro::Task<Value> {
                if (request["operation"] == Value("snapshotStart"))
                    co_return Value::Map{{"snapshotId", "s1"}, {"collections", Value::List{}}};
                co_return Value::Map{{"accepted", true}};
            },
            [this](QByteArray body, json::Limits limits) -> QCoro::Task<Value> {
                Value request = json::parse(body.toStdString(), limits);
                if (request["operation"] == Value("pushBatch")) bodies.push_back(body.toStdString());
                co_return request;
            });
        server->setDesktopExchange(exchange.get());
        testing::await(server->start());
        LocalSyncService::Options options;
        options.client.port = *server->port();
        device = std::make_unique<LocalSyncService>(options);
        ASSERT_TRUE(testing::await(device->connectToDesktop("127.0.0.1", *server->pairingPin())).success);
    }
    void TearDown() override {
        device.reset();
        testing::await(server->stop());
    }
    // The push bodies of one exchangeWithDesktop, or its error.
    std::vector<std::string> push(const Value& payload, std::string* error = nullptr) {
        bodies.clear();
        const std::string failure = errorOf(device->exchangeWithDesktop(payload));
        if (error) *error = failure;
        else EXPECT_EQ(failure, "");
        return bodies;
    }
    std::unique_ptr<testing::AnswerWith> exchange;  // outlives the server
    std::unique_ptr<LocalNetworkServer> server;
    std::unique_ptr<LocalSyncService> device;
    std::vector<std::string> bodies;
};

// What goes over the wire is, byte for byte, the requests of the batches as split: on a first
// push, and on later pushes of the same records (their texts kept), of changed ones, of removed
// ones and of new ones, over several batches of several collections.
TEST_F(PushRecorder, ThePushSendsTheSplitBatchesByteForByteRunAfterRun) {
    // Nine invoices of about 700 KB and 4500 small events spread over several batches in two
    // collections. changed resizes one invoice, removes one and appends a new one.
    Value::List invoices, events;
    for (int i = 0; i < 9; ++i) invoices.push_back(product(i, 700'000));
    for (int i = 0; i < 4500; ++i) events.push_back(product(100 + i, 20));
    Value::Map first = payloadOf("invoices", invoices).asMap();
    first.set("stockLedger", Value(events));
    first.set("companies", Value(Value::StringList{"a", "b"}));  // a typed list is sent as its elements
    Value::List changed = invoices;
    changed[3] = product(3, 700'001);
    changed.erase(changed.begin() + 5);
    changed.push_back(product(50, 10));
    Value::Map second = first;
    second.set("invoices", Value(changed));
    const struct {
        const char* name;
        Value payload;
    } runs[] = {
        {"first push", Value(first)},
        {"the same again", Value(first)},
        {"one changed, one removed, one new", Value(second)},
        {"back to the first", Value(first)},
        {"nothing to push", SyncPayload{2, "u1", {}, {}, {}, {}}.toMap()},
    };
    // Each run must send exactly the bytes of pushBatchRequests for its payload, so nothing
    // carried over from an earlier run may change what is sent.
    for (const auto& run : runs) {
        const std::vector<std::string> sent = push(run.payload);
        const std::vector<std::string> expected = LocalSyncService::pushBatchRequests(run.payload);
        ASSERT_EQ(sent.size(), expected.size()) << run.name;
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(sent[i] == expected[i]) << run.name << ", batch " << i;
    }
    // The first payload spans at least four batches, so the multi-batch path is really exercised.
    EXPECT_GE(push(Value(first)).size(), 4u);
}

// A payload that cannot be pushed fails before anything is sent, with the error that the first
// fault met in the payload's order raises.
TEST_F(PushRecorder, AFaultyPayloadFailsWithItsFirstFaultAndSendsNothing) {
    // NaN cannot be written as JSON, so any record holding it makes encoding fail.
    const Value notANumber = Value::Map{{"id", "x"}, {"qty", std::nan("")}};
    Value::Map tooLargeFirst = payloadOf("products", {product(1, 3'200'000)}).asMap();
    tooLargeFirst.set("stockLedger", Value(Value::List{notANumber}));
    Value::Map unencodableFirst = payloadOf("products", {notANumber}).asMap();
    unencodableFirst.set("invoices", Value(Value::List{product(1, 3'200'000)}));
    Value::Map notAList = payloadOf("invoices", {notANumber}).asMap();
    notAList.set("products", Value::Map{});
    // Each case has two faults in different collections. The expected error belongs to the
    // collection that comes first in the payload order (companies, products, invoices,
    // stockLedger).
    const struct {
        const char* name;
        Value payload;
        std::string error;
    } cases[] = {
        {"too large before unencodable", Value(tooLargeFirst),
         "एक \"products\" record 3 MB से बड़ा है; उसे sync नहीं किया जा सकता।"},
        {"unencodable before too large", Value(unencodableFirst), "JSON: NaN and infinity cannot be written"},
        {"not a list before unencodable", Value(notAList), "Local sync में \"products\" list अपेक्षित है।"},
    };
    for (const auto& c : cases) {
        std::string error;
        // No body is recorded, which shows the whole payload is checked before the first batch is
        // sent.
        EXPECT_EQ(push(c.payload, &error).size(), 0u) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

}  // namespace
}  // namespace quorvane
