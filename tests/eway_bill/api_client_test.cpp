/*
 * Tests EwayBillApiService against RawServer, a local server that sends a preset raw HTTP reply
 * and records each request it gets. A table of replies checks how the client turns success flags,
 * status codes, messages, character sets, nesting, redirects and oversized bodies into results;
 * other tests compare the posted body with golden files, check refusals made before any
 * connection, and check that refused ports and slow servers become failures. Every call goes
 * through the fixture's generate, which waits on the coroutine and posts the payload built from a
 * test form. The PrintTo overload lets a failing comparison show every field of a result.
 */
#include "services/eway_bill/eway_bill_api_service.h"

#include <QTest>

#include <gtest/gtest.h>

#include "eway_bill/eway_fixture.h"
#include "eway_bill/raw_server.h"
#include "util/json.h"

namespace quorvane::eway {
// Failing cases print the whole result.
void PrintTo(const EwayBillApiResult& r, std::ostream* o) {
    auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("<none>"); };
    *o << (r.isSuccess ? "success(" : "failure(") << text(r.ewayBillNo) << ", " << text(r.ewayBillDate) << ", "
       << text(r.validUpto) << ", " << text(r.message) << ")";
}
}  // namespace quorvane::eway

namespace quorvane {
namespace {

using eway::EwayBillApiResult;
using eway::EwayBillApiService;
using testing::RawServer;

using Result = EwayBillApiResult;

// Expected success; an empty optional in any place means that field was missing from the reply.
Result ok(std::optional<std::string> no, std::optional<std::string> date, std::optional<std::string> valid) {
    return Result::success(std::move(no), std::move(date), std::move(valid));
}

class EwayBillClientTest : public ::testing::Test {
protected:
    // Defaults to a token and the intra-state form, so most tests vary only the reply or the
    // endpoint.
    Result generate(EwayBillApiService& client, const QString& token = QStringLiteral("tok-123"),
                    const eway::EwayBillForm& form = testing::intraStateForm()) {
        return QCoro::waitFor(client.generateEwayBill(token, eway::buildPayload(form)));
    }
    RawServer server;
};

TEST_F(EwayBillClientTest, RepliesBecomeResults) {
    const QByteArray json = "application/json";
    struct Case {
        const char* what;
        QByteArray response;
        Result expected;
    };
    // The cases fix the rules: success needs success true or status 1, given as text, integer or
    // 1.0, and success given as text "true" does not count; the number may sit in data or at the
    // top, a numeric one becomes its digits and null counts as missing. A failure takes message,
    // then error when message is empty or blank, then a fixed text that carries the HTTP status
    // for server errors. The token is replaced with [hidden] in every returned field, including
    // those of a success.
    const Case cases[] = {
        {"data with a numeric number, date at the top",
         RawServer::reply(200, json,
                          R"({"success":true,"data":{"ewayBillNumber":123456789012,"validUpto":"06/03/2025 23:59"},)"
                          R"("ewayBillDate":"05/03/2025 10:00"})"),
         ok("123456789012", "05/03/2025 10:00", "06/03/2025 23:59")},
        {"status text 1", RawServer::reply(200, json, R"({"status":"1","ewayBillNo":"EWB-1"})"), ok("EWB-1", {}, {})},
        {"status 1.0, null counts as absent",
         RawServer::reply(200, json, R"({"status":1.0,"data":{"ewayBillNo":null,"ewayBillNumber":"X9"}})"),
         ok("X9", {}, {})},
        {"success as text", RawServer::reply(200, json, R"({"success":"true","ewayBillNo":"1"})"),
         Result::failure("E-Way Bill generation failed.")},
        {"status 0 with a message", RawServer::reply(200, json, R"({"status":0,"message":"GSTIN invalid"})"),
         Result::failure("GSTIN invalid")},
        {"failure with an empty message", RawServer::reply(200, json, R"({"success":false,"message":""})"),
         Result::failure("E-Way Bill generation failed.")},
        {"failure with a blank message, an error beside it",
         RawServer::reply(200, json, R"({"success":false,"message":"  ","error":"Bad GSTIN"})"), Result::failure("Bad GSTIN")},
        {"500 with an empty message", RawServer::reply(500, json, R"({"message":""})"),
         Result::failure("E-Way Bill server error (500).")},
        {"empty body", RawServer::reply(200, json, ""), Result::failure("Invalid response received from E-Way Bill server.")},
        {"a list", RawServer::reply(200, json, "[1,2]"), Result::failure("Invalid response received from E-Way Bill server.")},
        {"500 empty", RawServer::reply(500, json, ""), Result::failure("E-Way Bill server error (500).")},
        {"401 with an error", RawServer::reply(401, json, R"({"message":null,"error":"Token expired"})"),
         Result::failure("Token expired")},
        {"a reason that echoes the token", RawServer::reply(401, json, R"({"error":"Token tok-123 has expired"})"),
         Result::failure("Token [hidden] has expired")},
        {"a success that echoes the token",
         RawServer::reply(200, json,
                          R"({"success":true,"data":{"ewayBillNo":"E1 tok-123","validUpto":"tok-123"},)"
                          R"("ewayBillDate":"05/03/2025 tok-123"})"),
         ok("E1 [hidden]", "05/03/2025 [hidden]", "[hidden]")},
        {"404 with a number as message", RawServer::reply(404, json, R"({"message":404})"), Result::failure("404")},
        {"502 HTML page", RawServer::reply(502, "text/html", "<html><body>Bad gateway</body></html>"),
         Result::failure("Invalid JSON response from E-Way Bill server.")},
        {"Latin-1 named", RawServer::reply(200, "text/plain; charset=ISO-8859-1", "{\"status\":1,\"ewayBillNo\":\"N\xe9\"}"),
         ok("N\xc3\xa9", {}, {})},
        {"JSON without charset is UTF-8",
         RawServer::reply(200, json, "{\"status\":0,\"message\":\"\xe2\x82\xb9 limit\"}"), Result::failure("\xe2\x82\xb9 limit")},
        {"JSON without charset, not UTF-8", RawServer::reply(200, json, "{\"status\":0,\"message\":\"\xe9\"}"),
         Result::failure("Invalid JSON response from E-Way Bill server.")},
        {"other type without charset is Latin-1",
         RawServer::reply(200, "text/plain", "{\"status\":0,\"message\":\"\xc3\xa9\"}"), Result::failure("\xc3\x83\xc2\xa9")},
        {"ASCII named, byte above 127",
         RawServer::reply(200, "application/json; charset=us-ascii", "{\"status\":0,\"message\":\"\xe9\"}"),
         Result::failure("Invalid JSON response from E-Way Bill server.")},
        {"nested too deeply", RawServer::reply(200, json, QByteArray(100, '[') + QByteArray(100, ']')),
         Result::failure("Invalid JSON response from E-Way Bill server.")},
        {"redirect not followed",
         RawServer::reply(302, "text/html", "", "Location: http://127.0.0.1:1/elsewhere\r\n"),
         Result::failure("Unable to connect to E-Way Bill server: The server redirected the request elsewhere (HTTP 302).")},
        {"reply over 1 MiB",
         RawServer::reply(200, json, "{\"message\":\"" + QByteArray(EwayBillApiService::kMaxReplyBytes, 'a') + "\"}"),
         Result::failure("E-Way Bill request failed: The server's reply was larger than 1048576 bytes.")},
    };
    // Decoding follows the reply's charset: JSON without one must be valid UTF-8, other types
    // without one are read as Latin-1, so two UTF-8 bytes become two characters, and us-ascii
    // refuses any byte above 127.
    EwayBillApiService client(server.url());
    for (const auto& c : cases) {
        server.response = c.response;
        server.requests.clear();
        // One request per case shows that no reply, not even the 302, makes the client retry or
        // follow a redirect.
        EXPECT_EQ(generate(client), c.expected) << c.what;
        EXPECT_EQ(server.requests.size(), 1) << c.what;
    }
}

TEST_F(EwayBillClientTest, PostsThePayloadWithTheTokenToTheEndpoint) {
    server.response = RawServer::reply(200, "application/json", R"({"success":true})");
    // The endpoint's path and query appear unchanged in the request line, as the head check below
    // shows.
    EwayBillApiService client(server.url(QStringLiteral("/v1/eway?x=1")));
    // The token is sent as given, leading space included, so the header holds two spaces after
    // Bearer; only a token that is entirely blank is refused.
    EXPECT_EQ(generate(client, QStringLiteral(" tok-123")), ok({}, {}, {}));
    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.front();
    EXPECT_TRUE(request.head.startsWith("POST /v1/eway?x=1 HTTP/1.1\r\n")) << request.head.toStdString();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer  tok-123");  // the token as it is
    const auto names = request.headerNames();
    // Header order is part of the contract: Content-Type, then Accept, then Authorization.
    EXPECT_LT(names.indexOf("Content-Type"), names.indexOf("Accept"));
    EXPECT_LT(names.indexOf("Accept"), names.indexOf("Authorization"));
    // A byte-for-byte match, so key order, spacing and number formatting are all checked.
    EXPECT_EQ(request.body.toStdString(), testing::golden("intra_state.json"));
}

// The body that goes out is the request's own JSON form, not the ordinary writer's: numbers that
// the shortest form writes with an exponent go in plain notation, an unpaired surrogate half as its
// escape.
TEST_F(EwayBillClientTest, PostsEachFormAsItsGoldenRequest) {
    struct Case {
        const char* golden;
        eway::EwayBillForm form;
    };
    const Case cases[] = {
        {"extremes.json", testing::extremesForm()},
        {"inter_state.json", testing::interStateForm()},
    };
    // The reply does not change between forms, so it is set once; only the recorded requests are
    // cleared per case.
    server.response = RawServer::reply(200, "application/json", R"({"success":true})");
    EwayBillApiService client(server.url());
    for (const auto& c : cases) {
        server.requests.clear();
        EXPECT_EQ(generate(client, QStringLiteral("tok-123"), c.form), ok({}, {}, {})) << c.golden;
        ASSERT_EQ(server.requests.size(), 1) << c.golden;
        EXPECT_EQ(server.requests.front().body.toStdString(), testing::golden(c.golden)) << c.golden;
    }
}

TEST_F(EwayBillClientTest, RefusedBeforeAnyRequest) {
    struct Case {
        const char* what;
        QString endpoint;
        QString token;
        std::string message;
    };
    const QString url = server.url();
    // Every case fails before a connection is made: an empty or blank endpoint means not
    // connected, a blank token means missing, a CR LF in the token or the endpoint is refused
    // rather than written into the request head, and plain http is allowed only to this computer.
    // No message may contain the token text.
    const Case cases[] = {
        {"no endpoint, as shipped", "", "", eway::kNotConnectedMessage},
        {"blank endpoint", "   ", "tok", eway::kNotConnectedMessage},
        {"blank token", url, "  \t", eway::kTokenMissingMessage},
        {"token with a line break", url, "s3cr3t\r\nX-Evil: 1", "E-Way Bill request failed: the authentication token is malformed."},
        {"endpoint with a line break", url + "\r\nX-Evil: 1", "tok",
         "E-Way Bill request failed: the E-Way Bill endpoint setting is malformed."},
        {"not a URL", "http://[::1", "tok", "Invalid JSON response from E-Way Bill server."},
        {"plain http to another host", "http://192.0.2.1/eway", "tok",
         "E-Way Bill request failed: Refusing to send a request over an insecure or invalid address (only https, or "
         "http to this computer, is allowed)."},
    };
    for (const auto& c : cases) {
        // A new client per case, because the endpoint is fixed by the constructor.
        EwayBillApiService client(c.endpoint);
        const Result result = generate(client, c.token);
        EXPECT_EQ(result, Result::failure(c.message)) << c.what;
        EXPECT_EQ(result.message->find("s3cr3t"), std::string::npos) << c.what;
    }
    // Across all cases the server received nothing.
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(EwayBillClientTest, RefusedPortIsAConnectionFailure) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    // Closing right after listening on port 0 leaves a port with no listener, so the connection
    // attempt is refused.
    closed.close();
    EwayBillApiService client(QStringLiteral("http://127.0.0.1:%1/eway").arg(port));
    EXPECT_EQ(generate(client), Result::failure("Unable to connect to E-Way Bill server: The server could not be "
                                                "reached (connection refused)."));
}

TEST_F(EwayBillClientTest, ReplyNotInTimeIsAbortedAndReported) {
    // Both modes must end at the 300 ms deadline given as the constructor's second argument, with
    // the same message.
    for (const auto mode : {RawServer::Mode::hang, RawServer::Mode::trickle}) {
        server.mode = mode;
        // Reset per mode so that the wait below counts only this mode's closed connection.
        server.closedByClient = 0;
        EwayBillApiService client(server.url(), 300);
        EXPECT_EQ(generate(client), Result::failure("E-Way Bill request failed: The server did not answer within 300 ms."));
        // The request is aborted, not left running: the client closes its connection.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedByClient == 1; }, 5000));
    }
}

}  // namespace
}  // namespace quorvane
