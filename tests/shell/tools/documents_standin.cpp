// A local stand-in for the cloud document store, on 127.0.0.1 with a port the system picks,
// keeping documents in memory until it stops. Prints "listening on <base URL>" once ready.
// With --everyone-admin, every signed-in user reads as an administrator (admin_users/{uid}).
#include "document_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quorvane::testing::FakeHttpServer server;
    quorvane::testing::DocumentStore store;
    store.setEveryoneAdmin(QCoreApplication::arguments().contains(QStringLiteral("--everyone-admin")));
    server.setHandler([&store, &server](const quorvane::testing::RecordedRequest& r) {
        quorvane::testing::FakeReply reply = store.handle(r);
        server.clearRequests();  // nothing to inspect here; do not grow
        return reply;
    });
    std::printf("listening on %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
