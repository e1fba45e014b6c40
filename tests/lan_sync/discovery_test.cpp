#include <QNetworkDatagram>
#include <QUdpSocket>
#include <cstdlib>

#include "lan_sync/lan_test_support.h"
#include "services/lan_sync/lan_discovery.h"
#include "services/lan_sync/local_network_client.h"
#include "services/lan_sync/local_network_server.h"

namespace quorvane {
namespace {

using nestra::Value;
using testing::waitUntil;

// Port 0 for both the sync and the discovery socket lets the system pick free ports, so tests
// never collide on a fixed one.
LocalNetworkServer::Options loopbackServer() {
    LocalNetworkServer::Options o;
    o.bindAddress = QHostAddress::LocalHost;
    o.port = 0;
    o.discoveryPort = 0;
    return o;
}

LocalNetworkClient::Options probing(QHostAddress target, quint16 port) {
    LocalNetworkClient::Options o;
    o.discoveryTarget = std::move(target);
    o.discoveryPort = port;
    o.discoveryWindowMs = 300;
    return o;
}

TEST(Discovery, ARunningServerAnswersAProbeAndAStoppedOneDoesNot) {
    LocalNetworkServer server(loopbackServer());
    testing::await(server.start());
    ASSERT_TRUE(server.discoveryPort());
    const quint16 discoveryPort = *server.discoveryPort();

    // What the server sends back, seen raw.
    QUdpSocket prober;
    ASSERT_TRUE(prober.bind(QHostAddress::LocalHost, 0));
    // Two datagrams that are not probes go first: the first datagram the prober receives must be
    // the answer to the real probe, so neither of them may get a reply.
    prober.writeDatagram("not json", QHostAddress::LocalHost, discoveryPort);
    prober.writeDatagram(R"({"type":"other"})", QHostAddress::LocalHost, discoveryPort);
    prober.writeDatagram(lanDiscovery::probe(), QHostAddress::LocalHost, discoveryPort);
    ASSERT_TRUE(waitUntil([&] { return prober.hasPendingDatagrams(); }));
    const QByteArray answer = prober.receiveDatagram().data();
    EXPECT_EQ(answer.toStdString(),
              R"({"type":"quorvane_server","service":"Quorvane LAN","port":)" + std::to_string(*server.port()) + "}");

    LocalNetworkClient client(probing(QHostAddress::LocalHost, discoveryPort));
    EXPECT_EQ(testing::await(client.discoverDesktops()), std::vector<std::string>{"127.0.0.1"});

    // After stop, the same client finds nothing, so the server no longer answers probes.
    testing::await(server.stop());
    EXPECT_TRUE(testing::await(client.discoverDesktops()).empty());
}

TEST(Discovery, AnswersAreKeptOncePerAddressSortedAsTextsAndOthersIgnored) {
    // A stand-in responder answers each probe from two other loopback addresses, twice from one,
    // and with datagrams that are not answers.
    QUdpSocket responder, from9, from10;
    ASSERT_TRUE(responder.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(from9.bind(QHostAddress("127.0.0.9"), 0));
    ASSERT_TRUE(from10.bind(QHostAddress("127.0.0.10"), 0));
    QObject::connect(&responder, &QUdpSocket::readyRead, [&] {
        while (responder.hasPendingDatagrams()) {
            const auto probe = responder.receiveDatagram();
            const QHostAddress to = probe.senderAddress();
            const quint16 port = static_cast<quint16>(probe.senderPort());
            from9.writeDatagram(lanDiscovery::announcement(8765), to, port);
            from9.writeDatagram(lanDiscovery::announcement(8765), to, port);
            from10.writeDatagram(lanDiscovery::announcement(9999), to, port);
            responder.writeDatagram(R"({"type":"quorvane_server"})", to, port);
            responder.writeDatagram(R"({"type":"quorvane_server","service":"Other"})", to, port);
            responder.writeDatagram("\xff\xfe", to, port);
        }
    });
    LocalNetworkClient client(probing(QHostAddress::LocalHost, responder.localPort()));
    EXPECT_EQ(testing::await(client.discoverDesktops()), (std::vector<std::string>{"127.0.0.10", "127.0.0.9"}));
}

TEST(Discovery, NothingListeningGivesAnEmptyList) {
    QUdpSocket unused;
    ASSERT_TRUE(unused.bind(QHostAddress::LocalHost, 0));
    const quint16 port = unused.localPort();
    // The socket is closed so the port is free and nothing answers the probe sent to it.
    unused.close();
    LocalNetworkClient client(probing(QHostAddress::LocalHost, port));
    EXPECT_TRUE(testing::await(client.discoverDesktops()).empty());
}

// Run by ctest inside a network namespace of its own (tools/in_netns): a real broadcast to
// 255.255.255.255 reaches the responder and the answer comes back.
TEST(BroadcastDiscovery, AProbeToTheBroadcastAddressFindsTheDesktop) {
    if (!std::getenv("QUORVANE_IN_NETNS")) GTEST_SKIP() << "runs only inside its own network namespace (ctest lan_broadcast)";
    LocalNetworkServer::Options o;
    o.port = 0;
    o.discoveryPort = 0;
    LocalNetworkServer server(o);
    testing::await(server.start());
    ASSERT_TRUE(server.discoveryPort());
    LocalNetworkClient client(probing(QHostAddress::Broadcast, *server.discoveryPort()));
    EXPECT_EQ(testing::await(client.discoverDesktops()), std::vector<std::string>{"10.200.0.1"});
}

}  // namespace
}  // namespace quorvane
