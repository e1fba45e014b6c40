// The desktop's memory while paired devices push at once: eight pushes of a 9.5 MB product batch
// (about 42,000 products each) reach the LAN server together over 127.0.0.1; its exchange handler
// takes 200 ms for each, as a merge of such a batch does, so the later bodies wait for their
// turn. Prints the resident memory before, the peak while the pushes are served, and after, also
// after handing freed memory back to the system (malloc_trim), for comparing builds.
// What to look for: the peak near eight bodies as bytes plus one parsed (a parsed batch takes
// several times its size); bodies that wait for their turn are not held parsed.
// The devices' side shares the process: one copy of the body, written to eight sockets.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "services/lan_sync/local_network_server.h"
#include "util/json.h"
#include "util/log.h"

namespace {

using namespace quorvane;
using nestra::Value;

constexpr int kPushes = 8;
constexpr int kMergeMs = 200;

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(field)) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        return parts.value(1).toDouble() / 1024;
    }
    return -1;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void resetPeak() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

QByteArray productBatch(size_t maxBytes) {
    Value::List products;
    std::string text;
    for (int i = 0;; ++i) {
        Value::Map p;
        p.set("id", std::to_string(1'700'000'000'100'000 + i));
        p.set("userUid", "bench-user");
        p.set("companyId", "1700000000000001");
        p.set("name", "Product " + std::to_string(i));
        p.set("hsnCode", std::to_string(8500 + i % 90));
        p.set("unit", "pcs");
        p.set("salePrice", 10.0 + i % 500);
        p.set("gstPercent", 18.0);
        p.set("lowStockLimit", 5.0);
        p.set("currentStock", 1e6);
        p.set("updatedAt", "2024-03-05T14:07:09.120");
        products.emplace_back(std::move(p));
        if (i % 1000 == 999) {
            text = json::stringify(Value(Value::Map{{"uid", "bench-user"}, {"products", products}}));
            if (text.size() > maxBytes) break;
        }
    }
    return QByteArray::fromStdString(text);
}

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& body, const QByteArray& token) {
    QByteArray out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n";
    if (!token.isEmpty()) out += "X-Quorvane-Token: " + token + "\r\n";
    return out + "\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    log::setSink([](std::string_view) {});  // the server's log lines, one set per exchange
    LocalNetworkServer::Options options;
    options.bindAddress = QHostAddress::LocalHost;
    options.port = 0;
    options.discoveryPort = 0;
    LocalNetworkServer server(options);
    int handled = 0;
    size_t productsSeen = 0;
    server.setExchangeHandler([&](Value body) -> QCoro::Task<Value> {
        productsSeen += body["products"].asList().size();
        QTimer merge;
        merge.setSingleShot(true);
        merge.start(kMergeMs);
        co_await merge;
        ++handled;
        co_return Value::Map{{"ok", true}};
    });
    bool started = false;
    [](LocalNetworkServer& s, bool& done) -> QCoro::Task<void> {
        co_await s.start();
        done = true;
    }(server, started);
    while (!started) app.processEvents();
    const quint16 port = static_cast<quint16>(*server.port());

    const QByteArray body = productBatch(9'500'000);
    QTcpSocket pairing;
    pairing.connectToHost(QHostAddress::LocalHost, port);
    pairing.write(request("POST", "/pair", "{\"pin\":\"" + QByteArray::fromStdString(*server.pairingPin()) + "\"}", {}));
    QByteArray pairReply;
    while (!pairReply.contains("}")) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        pairReply += pairing.readAll();
    }
    const QByteArray token =
        QByteArray::fromStdString(json::parse(pairReply.mid(pairReply.indexOf("\r\n\r\n") + 4).toStdString())["token"].asString());
    pairing.close();

    for (int i = 0; i < 3; ++i) app.processEvents();
    const double before = statusMiB("VmRSS:");
    resetPeak();
    std::vector<std::unique_ptr<QTcpSocket>> devices;
    std::vector<QByteArray> replies(kPushes);
    const QByteArray push = request("POST", "/sync/exchange", body, token);
    for (int i = 0; i < kPushes; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), 0);  // eight devices
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->write(push);
        QObject::connect(socket.get(), &QIODevice::readyRead, [s = socket.get(), &reply = replies[static_cast<size_t>(i)]] {
            reply += s->readAll();
        });
        devices.push_back(std::move(socket));
    }
    auto answered = [&] {
        for (const auto& r : replies)
            if (!r.contains("\"ok\":true") && !r.contains("\"success\":false")) return false;
        return true;
    };
    while (!answered()) app.processEvents(QEventLoop::WaitForMoreEvents);
    const double peak = statusMiB("VmHWM:");
    devices.clear();
    for (int i = 0; i < 20; ++i) app.processEvents();
    const double after = statusMiB("VmRSS:");
    QElapsedTimer trimTime;
    trimTime.start();
    malloc_trim(0);
    const double trimMs = trimTime.nsecsElapsed() / 1e6;
    const double trimmed = statusMiB("VmRSS:");

    std::printf("%d pushes of %.1f MB (%zu products each) handled %d, products seen %zu\n", kPushes,
                body.size() / 1e6, productsSeen / kPushes, handled, productsSeen);
    std::printf("resident before   %7.1f MiB\n", before);
    std::printf("peak while served %7.1f MiB  (%+.1f)\n", peak, peak - before);
    std::printf("resident after    %7.1f MiB  (%+.1f)\n", after, after - before);
    std::printf("after malloc_trim %7.1f MiB  (%+.1f), the trim took %.1f ms\n", trimmed, trimmed - before, trimMs);
    for (const auto& r : replies)
        if (!r.contains("\"ok\":true")) std::printf("refused: %s\n", r.constData());
    return handled == kPushes ? 0 : 1;
}
