// Secrets (the password, the API key, the identity and refresh tokens) never reach the log or an
// error's text, even when a server repeats its whole request in its error replies. The errors
// are logged the way the screens log them.
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

#include "cloud/auth.h"
#include "cloud/firestore.h"
#include "cloud/json_support.h"
#include "cloud/storage.h"
#include "cloud_test_support.h"
#include "util/log.h"

namespace quorvane::cloud {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using testing::RecordedRequest;
using test::run;

// Characters that a URL, a form and a JSON string each write differently.
const QString kPassword = QString::fromUtf8("pa ss\"wörd/+&=");
const QString kApiKey = QStringLiteral("api-key/+=");
const QString kIdToken = QStringLiteral("id.token/+=");
const QString kRefreshToken = QStringLiteral("refresh token+/=&");

// Each secret as sent, percent-encoded and JSON-escaped.
QStringList secretForms() {
    QStringList forms;
    for (const QString& secret : {kPassword, kApiKey, kIdToken, kRefreshToken}) {
        forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret));
        const std::string json = Json(secret.toStdString()).dump();
        forms << qstr(json.substr(1, json.size() - 2));
    }
    return forms;
}

// The request as a careless server repeats it: the request line, the headers and the body.
std::string echoOf(const RecordedRequest& request) {
    QByteArray text = request.method + ' ' + request.target + '\n';
    for (const auto& [name, value] : request.headers) text += name + ": " + value + '\n';
    text += request.body;
    return text.toStdString();
}

FakeReply errorReply(int status, const Json& body) {
    return FakeReply::json(status, QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.project.apiKey = kApiKey;
        server.setHandler([this](const RecordedRequest& request) { return answer(request); });
        log::setSink([this](std::string_view line) { lines << QString::fromUtf8(line.data(), qsizetype(line.size())); });
        // Proves that the capture works: without it every check below would pass on nothing.
        log::line("canary: the log reaches the test");
    }
    void TearDown() override { log::setSink({}); }

    FakeReply answer(const RecordedRequest& request) {
        const QByteArray path = request.path();
        if (!echoing) {
            Json signedIn{{"localId", "u1"}, {"email", "a@b.in"}, {"idToken", kIdToken.toStdString()},
                          {"refreshToken", kRefreshToken.toStdString()}, {"expiresIn", "3600"}};
            return errorReply(200, signedIn);
        }
        const std::string echo = echoOf(request);
        if (path.startsWith("/v1/accounts:")) {
            return errorReply(400, Json{{"error", {{"code", 400}, {"message", identityName + echo}}}});
        }
        if (path == "/v1/token") {
            return errorReply(400, Json{{"error", "invalid_grant"}, {"error_description", echo}});
        }
        const Json error{{"code", 403}, {"status", echo}, {"message", echo}};
        if (path.endsWith(":runQuery") && resultError) return errorReply(200, Json::array({Json{{"error", error}}}));
        return errorReply(403, Json{{"error", error}});
    }

    FakeHttpServer server;
    Config config = test::fakeConfig(server);
    bool echoing = false;
    std::string identityName;  // put before the echo in the identity service's message
    bool resultError = false;  // a query answers 200 with the error among its results
    QStringList lines;
};

TEST_F(SecretsTest, EchoedRequestsLeaveNoSecretInTheLogOrTheErrors) {
    // The keyring answers with an error here (no session bus): its fallback logs a line too.
    Auth auth(config, makeKeyringCredentialStore("quorvane-test"));
    Firestore firestore(config, &auth);
    Storage storage(config, &auth);
    run(auth.signInWithEmailAndPassword("a@b.in", kPassword));
    ASSERT_TRUE(auth.currentUser().has_value());
    echoing = true;

    nestra::Value::Map fields{{nestra::Value("name"), nestra::Value("Asha")}};
    const struct {
        const char* name;
        std::string identityName;
        bool resultError;
        std::function<QCoro::Task<void>()> operation;
    } cases[] = {
        {"sign-in, a known refusal", "INVALID_PASSWORD : ", false,
         [&]() -> QCoro::Task<void> { co_await auth.signInWithEmailAndPassword("a@b.in", kPassword); }},
        {"sign-in, an unknown refusal", "NEW_REFUSAL ", false,
         [&]() -> QCoro::Task<void> { co_await auth.signInWithEmailAndPassword("a@b.in", kPassword); }},
        {"sign-up", "WEAK_PASSWORD : ", false,
         [&]() -> QCoro::Task<void> { co_await auth.createUserWithEmailAndPassword("b@b.in", kPassword); }},
        {"password reset", "NEW_REFUSAL ", false,
         [&]() -> QCoro::Task<void> { co_await auth.sendPasswordResetEmail("a@b.in"); }},
        {"token refresh", "", false, [&]() -> QCoro::Task<void> { co_await auth.getIdToken(true); }},
        {"document read", "", false,
         [&]() -> QCoro::Task<void> { co_await firestore.getDocument("admin_users/u1"); }},
        {"document write", "", false,
         [&]() -> QCoro::Task<void> { co_await firestore.setDocument("users/u1/profile/details", fields, true); }},
        {"collection listing", "", false,
         [&]() -> QCoro::Task<void> { co_await firestore.listDocuments("users/u1/deleted_notifications"); }},
        {"query", "", false, [&]() -> QCoro::Task<void> {
             Query query("broadcast_notifications");
             co_await firestore.runQuery(query);
         }},
        {"query with a failed result", "", true, [&]() -> QCoro::Task<void> {
             Query query("broadcast_notifications");
             co_await firestore.runQuery(query);
         }},
        {"upload", "", false,
         [&]() -> QCoro::Task<void> { co_await storage.putBytes("a/b.jpg", "jpeg bytes", "image/jpeg"); }},
        {"download address", "", false, [&]() -> QCoro::Task<void> { co_await storage.downloadUrl("a/b.jpg"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identityName = c.identityName;
        resultError = c.resultError;
        const auto requests = server.requests().size();
        try {
            run(c.operation());
            ADD_FAILURE() << "no error";
        } catch (const CloudError& e) {
            // As the screens log a failure.
            log::line(("Error Code: " + e.code()).toStdString());
            log::line(("Error Message: " + e.message()).toStdString());
            log::line(std::string("Error: ") + e.what());
            // The server did echo the request, and the echo lost its secrets.
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("[hidden]"))) << e.what();
        }
        EXPECT_GT(server.requests().size(), requests);
        ASSERT_TRUE(auth.currentUser().has_value());  // every request was a signed-in one
    }
    run(auth.signOut());

    ASSERT_TRUE(lines.contains(QStringLiteral("canary: the log reaches the test")));
    EXPECT_GT(lines.size(), 3 * std::size(cases));
    for (const QString& line : lines) {
        for (const QString& secret : secretForms()) {
            EXPECT_FALSE(line.contains(secret)) << secret.toStdString() << " in: " << line.toStdString();
        }
    }
}

// The scrubbing itself: every form of every secret, overlapping secrets, and the cap.
TEST(WithoutSecrets, HidesEachFormAndCaps) {
    const QList<QString> secrets{QStringLiteral("a b\"c"), QStringLiteral("tok"), QStringLiteral("token-long"), {}};
    const struct {
        const char* text;
        qsizetype cap;
        const char* expected;
    } cases[] = {
        {"as sent: a b\"c.", 100, "as sent: [hidden]."},
        {"in a URL: a%20b%22c.", 100, "in a URL: [hidden]."},
        {"in JSON: {\"p\":\"a b\\\"c\"}", 100, "in JSON: {\"p\":\"[hidden]\"}"},
        {"token-long, tok, token", 100, "[hidden], [hidden], [hidden]en"},
        {"nothing secret", 100, "nothing secret"},
        {"cut: 0123456789", 9, "cut: 0123"},
        // A secret that begins before the cap is hidden whole, never left in part.
        {"cut: token-long", 9, "cut: [hid"},
        {"", 10, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutSecrets(QString::fromUtf8(c.text), secrets, c.cap), QString::fromUtf8(c.expected)) << c.text;
    }
}

}  // namespace
}  // namespace quorvane::cloud
