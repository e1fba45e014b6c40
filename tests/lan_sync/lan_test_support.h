// Helpers for the LAN tests: a raw HTTP/1.1 client over a socket (so the server's bytes are seen
// as they are), waits on the event loop with generous bounds, and a device with its own store.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "io/faulty_file_system.h"
#include "models/box_names.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "object/value.h"
#include "services/lan_sync/desktop_exchange.h"
#include "support/future_task.h"
#include "support/run_task.h"
#include "util/json.h"

namespace quorvane::testing {

// An upper bound for things that happen in milliseconds; generous, since a 10 MB exchange under
// the sanitizers on a busy two-core machine takes seconds.
constexpr int kWaitMs = 60'000;

// A TCP port on 127.0.0.1 that was free a moment ago (for servers that must keep their port
// across a restart).
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Processes events until `done` holds; false after kWaitMs.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    return QTest::qWaitFor(done, timeoutMs);
}

struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    QByteArray body;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    nestra::Value json() const { return json::parse(body.toStdString()); }
    std::string message() const { return json()["message"].asString(); }
};

// One TCP connection to 127.0.0.1 that sends whatever bytes it is given; from another loopback
// address (127.0.0.2, …) when one is named, so that it is another peer to the server.
class RawConnection {
public:
    explicit RawConnection(quint16 port, const QHostAddress& from = {}) {
        if (!from.isNull()) _socket.bind(from, 0);
        _socket.connectToHost(QHostAddress::LocalHost, port);
        connected = waitUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) {
        _socket.write(bytes);
        _socket.flush();
    }
    // Reads one response with a content-length body (or the head alone for a chunked stream).
    std::optional<RawResponse> read() {
        if (!waitUntil([this] { return pull() || _buffer.contains("\r\n\r\n") || closed(); })) return std::nullopt;
        const qsizetype end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) return std::nullopt;
        RawResponse response;
        const QList<QByteArray> lines = _buffer.left(end).split('\n');
        response.status = lines.front().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers[line.left(colon).toLower().toStdString()] = line.mid(colon + 1).trimmed().toStdString();
        }
        _buffer.remove(0, end + 4);
        if (response.has("content-length")) {
            const qsizetype length = std::stoll(response.header("content-length"));
            waitUntil([&] { return pull() || _buffer.size() >= length || closed(); });
            response.body = _buffer.left(length);
            _buffer.remove(0, response.body.size());
        }
        return response;
    }
    // Waits until the received stream bytes contain `text`; returns everything received so far.
    QByteArray readUntil(const QByteArray& text) {
        waitUntil([&] { return pull() || _buffer.contains(text) || closed(); });
        return _buffer;
    }
    QByteArray received() {
        pull();
        return _buffer;
    }
    bool waitClosed(int timeoutMs = kWaitMs) {
        return waitUntil([this] { return pull() || closed(); }, timeoutMs);
    }
    bool closed() const { return _socket.state() == QAbstractSocket::UnconnectedState; }
    void abort() { _socket.abort(); }
    QTcpSocket& socket() { return _socket; }
    bool connected = false;

private:
    // Moves what arrived into the buffer; always false, so it can lead a wait's condition.
    bool pull() {
        _buffer += _socket.readAll();
        return false;
    }
    QTcpSocket _socket;
    QByteArray _buffer;
};

inline QByteArray httpRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                              const std::vector<std::pair<QByteArray, QByteArray>>& headers = {}) {
    QByteArray out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (!body.isEmpty() || method == "POST") out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// One request on a fresh connection.
inline RawResponse roundTrip(quint16 port, const QByteArray& bytes, const QHostAddress& from = {}) {
    RawConnection connection(port, from);
    connection.send(bytes);
    auto response = connection.read();
    EXPECT_TRUE(response.has_value()) << "no response to:\n" << bytes.left(200).toStdString();
    return response.value_or(RawResponse{});
}

// A device's store in its own folder with the LAN sync boxes open, its files reached through
// `files` (set up, power cuts and hooks included, before the store starts).
class Device {
    // Declared first, so that they outlive the store: jobs of its worker post their results to the
    // executor until the engine has ended, and the engine ends with its files in place.
    nestra_ui::QtExecutor _executor;
    QTemporaryDir _dir;

public:
    explicit Device(std::shared_ptr<nestra::FaultyFileSystem> through = std::make_shared<nestra::FaultyFileSystem>())
        : files(std::move(through)) {
        EXPECT_TRUE(_dir.isValid());
        _open();
    }
    ~Device() { await(task(engine->closeAll())); }
    nestra::Box& box(const char* name) { return engine->box(name); }
    void put(const char* boxName, const nestra::StoreKey& key, nestra::Value value) {
        await(task(box(boxName).put(key, std::move(value))));
    }
    // The program's end (after a power cut, when its files are cut off) and its start over the
    // same folder, with the power back: the store then holds what its files hold.
    void reopen() {
        try {
            await(task(engine->closeAll()));
        } catch (const std::exception&) {
            // After a power cut nothing of the ended program reaches the files any more.
        }
        engine.reset();
        files->powerOn();
        _open();
    }

    std::shared_ptr<nestra::FaultyFileSystem> files;
    std::unique_ptr<nestra::Nestra> engine;

private:
    void _open() {
        engine = std::make_unique<nestra::Nestra>(_executor, files);
        engine->init(_dir.path().toStdString());
        for (const char* name : {kCompanyBox, kProductsBox, kInvoicesBox, kStockLedgerBox, kPendingSyncBox})
            await(task(engine->openBox(name)));
    }
};

// A desktop exchange that answers with a function, and reads with one when given (else the body
// is parsed whole): for the tests of the server and the facade, which look at what happens around
// the exchange. The functions are kept here while their coroutines run.
class AnswerWith : public DesktopExchange {
public:
    using Answer = std::function<QCoro::Task<nestra::Value>(nestra::Value request)>;
    using Read = std::function<QCoro::Task<nestra::Value>(QByteArray body, json::Limits limits)>;
    using Text = std::function<std::optional<std::string>(const nestra::Value& result)>;

    explicit AnswerWith(Answer answer, Read read = {}, Text text = {})
        : _answer(std::move(answer)), _read(std::move(read)), _text(std::move(text)) {}

    QCoro::Task<ExchangeRequest> read(LanPeer peer, QByteArray body, json::Limits limits) override {
        if (!_read) co_return co_await DesktopExchange::read(std::move(peer), std::move(body), limits);
        nestra::Value value = co_await _read(std::move(body), limits);  // named: see coroutine_rules_test
        co_return ExchangeRequest{std::move(value), {}};
    }
    QCoro::Task<nestra::Value> answer(LanPeer, ExchangeRequest request) override {
        co_return co_await _answer(std::move(request.value));
    }
    std::optional<std::string> resultText(const nestra::Value& result) const override {
        return _text ? _text(result) : std::nullopt;
    }

private:
    Answer _answer;
    Read _read;
    Text _text;
};

}  // namespace quorvane::testing
