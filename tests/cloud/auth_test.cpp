// The identity client's request shapes and error mapping against a scripted server; the real
// service's behaviour is covered against its emulator (tools/auth_emulator_test.cpp).
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "cloud/auth.h"
#include "cloud/json_support.h"
#include "cloud_test_support.h"
#include "util/errors.h"

namespace quorvane::cloud {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using test::failure;
using test::run;

// A complete sign-in reply for user u1. signIn() and several tests enqueue it, and refresh-1 is
// the refresh token that later requests are expected to carry. It is well over 100 bytes long,
// which the drip case below relies on.
const QByteArray kSignedIn = R"({"localId": "u1", "email": "a@b.in", "idToken": "id-token-1",
                                 "refreshToken": "refresh-1", "expiresIn": "3600"})";

// Builds the service's error body with `message` pasted in verbatim, without escaping, so a
// message must not contain a double quote or backslash.
QByteArray restError(const char* message) {
    return QByteArray(R"({"error": {"code": 400, "message": ")") + message + R"(", "errors": []}})";
}

// Each test gets its own fake server, a config pointing at it, an in-memory credential store and
// an Auth over the two. Members initialise in declaration order, so server must come before
// config, and config and store before auth.
class AuthTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    Config config = test::fakeConfig(server);
    std::shared_ptr<CredentialStore> store = makeMemoryCredentialStore();
    Auth auth{config, store};

    // Leaves `auth` signed in as u1, with refresh-1 kept in `store`, as the starting point for the
    // refresh and sign-out tests.
    void signIn() {
        server.enqueue(FakeReply::json(kSignedIn));
        run(auth.signInWithEmailAndPassword("a@b.in", "secret1"));
    }
};

// The password carries an @ and a space to show it reaches the JSON body unchanged; the key query
// value comes from the fake config.
TEST_F(AuthTest, SignInSendsTheDocumentedRequest) {
    server.enqueue(FakeReply::json(kSignedIn));
    const auto user = run(auth.signInWithEmailAndPassword("a@b.in", "p@ss word"));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->uid, "u1");
    EXPECT_EQ(user->email, "a@b.in");
    EXPECT_EQ(auth.currentUser(), user);

    const auto& request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/v1/accounts:signInWithPassword");
    EXPECT_EQ(request.query().queryItemValue("key"), "test-api-key");
    EXPECT_EQ(Json::parse(request.body.toStdString()),
              Json::parse(R"({"email": "a@b.in", "password": "p@ss word", "returnSecureToken": true})"));
}

// The sign-up reply has no email field, so the user's email is empty rather than taken from the
// request.
TEST_F(AuthTest, SignUpAndResetUseTheirEndpoints) {
    server.enqueue(FakeReply::json(R"({"localId": "u2", "idToken": "t", "refreshToken": "r"})"));
    const auto user = run(auth.createUserWithEmailAndPassword("new@b.in", "secret1"));
    EXPECT_EQ(server.lastRequest().path(), "/v1/accounts:signUp");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->email, std::nullopt);  // the service named no address

    server.enqueue(FakeReply::json(R"({"email": "new@b.in"})"));
    run(auth.sendPasswordResetEmail("new@b.in"));
    EXPECT_EQ(server.lastRequest().path(), "/v1/accounts:sendOobCode");
    EXPECT_EQ(Json::parse(server.lastRequest().body.toStdString()),
              Json::parse(R"({"requestType": "PASSWORD_RESET", "email": "new@b.in"})"));
}

// Each service message maps to the code the screens use, including messages that carry a " :
// detail" suffix. Two names share one code, and an unknown name falls back to internal-error.
TEST_F(AuthTest, ServiceRefusalsMapToTheScreensCodes) {
    const struct {
        const char* rest;
        const char* code;
    } cases[] = {
        {"EMAIL_NOT_FOUND", "user-not-found"},
        {"INVALID_PASSWORD", "wrong-password"},
        {"INVALID_LOGIN_CREDENTIALS", "invalid-credential"},
        {"INVALID_EMAIL", "invalid-email"},
        {"USER_DISABLED", "user-disabled"},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled", "too-many-requests"},
        {"EMAIL_EXISTS", "email-already-in-use"},
        {"WEAK_PASSWORD : Password should be at least 6 characters", "weak-password"},
        {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
        {"PASSWORD_LOGIN_DISABLED", "operation-not-allowed"},
        {"MISSING_PASSWORD", "missing-password"},
        {"EXPIRED_OOB_CODE", "expired-action-code"},
        {"INVALID_OOB_CODE", "invalid-action-code"},
        {"API key not valid. Please pass a valid API key.", "invalid-api-key"},
        {"SOMETHING_NEW", "internal-error"},
    };
    // SCOPED_TRACE names the failing service message. Every refusal must also leave nobody signed
    // in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        server.enqueue(FakeReply::json(400, restError(c.rest)));
        const AuthError e = failure<AuthError>(auth.signInWithEmailAndPassword("a@b.in", "secret1"));
        EXPECT_EQ(e.code(), c.code);
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_EQ(auth.currentUser(), std::nullopt);
    }
    // The detail after " : " is the message; unknown names keep the service's text.
    server.enqueue(FakeReply::json(400, restError("WEAK_PASSWORD : Password should be at least 6 characters")));
    // The text after " : " becomes the whole message, which is checked exactly.
    EXPECT_EQ(failure<AuthError>(auth.createUserWithEmailAndPassword("a@b.in", "1")).message(),
              "Password should be at least 6 characters");
    server.enqueue(FakeReply::json(400, restError("SOMETHING_NEW")));
    EXPECT_TRUE(failure<AuthError>(auth.sendPasswordResetEmail("a@b.in")).message().contains("SOMETHING_NEW"));
}

// The cases are a body that is not JSON, JSON without the token fields, and a JSON array. All are
// internal-error and none signs anyone in. A 500 with a non-JSON body is internal-error too.
TEST_F(AuthTest, UnreadableOrIncompleteRepliesAreErrors) {
    for (const QByteArray& reply : {QByteArray("<html>"), QByteArray(R"({"localId": "u1"})"), QByteArray("[]")}) {
        SCOPED_TRACE(reply.toStdString());
        server.enqueue(FakeReply::json(reply));
        EXPECT_EQ(failure<AuthError>(auth.signInWithEmailAndPassword("a@b.in", "secret1")).code(), "internal-error");
        EXPECT_EQ(auth.currentUser(), std::nullopt);
    }
    server.enqueue(FakeReply::json(500, "busy"));
    EXPECT_EQ(failure<AuthError>(auth.signInWithEmailAndPassword("a@b.in", "secret1")).code(), "internal-error");
}

// A reply that drips in, stops half-way or is cut off fails as a network failure within the
// limit: nobody is signed in or signed up by an answer that came too late.
TEST_F(AuthTest, SlowOrBrokenRepliesAreNetworkFailures) {
    // The first limit is the deadline in milliseconds, as the expected "300 ms" texts show.
    Auth limited(config, store, HttpLimits{300, 200, 1024});
    // The reply cut off must fail on its own whatever the load, not by the deadline.
    Auth patient(config, store, HttpLimits{60'000, 200, 1024});
    // One byte every 20 ms: kSignedIn's 100-plus bytes would need over two seconds, far past the
    // 300 ms deadline.
    FakeReply drip = FakeReply::json(kSignedIn);
    drip.dripBytes = 1;
    drip.dripIntervalMs = 20;  // the whole reply would take seconds
    // Sends the first 40 bytes and then neither finishes nor closes, so only the deadline can end
    // it.
    FakeReply stalled = FakeReply::json(kSignedIn);
    stalled.partial = 40;
    stalled.hang = true;
    // Sends 40 bytes without hanging, so the connection ends early. It runs on `patient` to prove
    // that the break, not the deadline, ends it.
    FakeReply cut = FakeReply::json(kSignedIn);
    cut.partial = 40;
    // `client` is a reference, so the table picks which Auth each case runs on without copying it.
    const struct {
        const char* name;
        Auth& client;
        FakeReply reply;
        bool signUp;
        const char* text;
    } cases[] = {
        {"sign-in answered a byte at a time", limited, drip, false, "did not answer within 300 ms"},
        {"sign-up answered a byte at a time", limited, drip, true, "did not answer within 300 ms"},
        {"sign-in reply stops half-way", limited, stalled, false, "did not answer within 300 ms"},
        {"sign-up reply cut off", patient, cut, true, "broke before the whole reply arrived"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const AuthError e = failure<AuthError>(c.signUp ? c.client.createUserWithEmailAndPassword("a@b.in", "secret1")
                                                        : c.client.signInWithEmailAndPassword("a@b.in", "secret1"));
        EXPECT_EQ(e.code(), "network-request-failed");
        EXPECT_TRUE(e.message().contains(QLatin1String(c.text))) << e.message().toStdString();
        // A truncated body must be reported as a network failure, not as a JSON parse error.
        EXPECT_FALSE(e.message().contains(QLatin1String("JSON"))) << e.message().toStdString();
        EXPECT_EQ(c.client.currentUser(), std::nullopt);
    }
}

// With the server closed no connection is made, which is network-request-failed rather than
// internal-error.
TEST_F(AuthTest, NoConnectionIsANetworkFailure) {
    server.close();
    const AuthError e = failure<AuthError>(auth.signInWithEmailAndPassword("a@b.in", "secret1"));
    EXPECT_EQ(e.code(), "network-request-failed");
}

// A forced refresh posts a form, not JSON, to /v1/token with the refresh token from sign-in. The
// reply uses snake_case field names, unlike the sign-in reply.
TEST_F(AuthTest, ForcedRefreshUsesTheSecureTokenEndpoint) {
    signIn();
    server.enqueue(FakeReply::json(R"({"id_token": "id-token-2", "refresh_token": "refresh-2",
                                       "expires_in": "3600", "user_id": "u1"})"));
    EXPECT_EQ(run(auth.getIdToken(true)), "id-token-2");
    const auto& request = server.lastRequest();
    EXPECT_EQ(request.path(), "/v1/token");
    EXPECT_EQ(request.query().queryItemValue("key"), "test-api-key");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromUtf8(request.body));
    EXPECT_EQ(form.queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(form.queryItemValue("refresh_token"), "refresh-1");

    // The new refresh token is the one kept for the next start.
    Auth restarted(config, store);
    run(restarted.restoreSession());
    server.enqueue(FakeReply::json(R"({"id_token": "id-token-3", "refresh_token": "refresh-2"})"));
    EXPECT_EQ(run(restarted.getIdToken(false)), "id-token-3");
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(server.lastRequest().body)).queryItemValue("refresh_token"), "refresh-2");
}

// A 60-second token is treated as due, so even an unforced call refreshes. The 3600-second t2 is
// then reused, and the request count stays the same.
TEST_F(AuthTest, ShortLivedTokensAreRefreshedAhead) {
    server.enqueue(FakeReply::json(R"({"localId": "u1", "idToken": "t1", "refreshToken": "r1", "expiresIn": "60"})"));
    run(auth.signInWithEmailAndPassword("a@b.in", "secret1"));
    server.enqueue(FakeReply::json(R"({"id_token": "t2", "expires_in": "3600"})"));
    EXPECT_EQ(run(auth.getIdToken(false)), "t2");
    const auto requests = server.requests().size();
    EXPECT_EQ(run(auth.getIdToken(false)), "t2");
    EXPECT_EQ(server.requests().size(), requests);
}

// TOKEN_EXPIRED ends the session and deletes the stored entry. A 500 or a closed server leaves the
// user signed in, since the session may still be valid.
TEST_F(AuthTest, RevokedSessionsSignOutButNetworkFailuresDoNot) {
    signIn();
    server.enqueue(FakeReply::json(400, restError("TOKEN_EXPIRED")));
    EXPECT_EQ(failure<AuthError>(auth.getIdToken(true)).code(), "user-token-expired");
    EXPECT_EQ(auth.currentUser(), std::nullopt);
    EXPECT_EQ(run(store->read("identity-session:demo-quorvane")), std::nullopt);

    signIn();
    server.enqueue(FakeReply::json(500, "{}"));
    EXPECT_EQ(failure<AuthError>(auth.getIdToken(true)).code(), "internal-error");
    EXPECT_TRUE(auth.currentUser().has_value());
    server.close();
    EXPECT_EQ(failure<AuthError>(auth.getIdToken(true)).code(), "network-request-failed");
    EXPECT_TRUE(auth.currentUser().has_value());
}

// The store's removal fails while `refuse` is set, as a keyring that refuses to delete.
class RefusingStore : public CredentialStore {
public:
    explicit RefusingStore(std::shared_ptr<CredentialStore> inner) : _inner(std::move(inner)) {}
    // Starts out refusing. The test clears it to show that sign-out then completes.
    bool refuse = true;
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await _inner->read(key); }
    QCoro::Task<void> write(QString key, QString secret) override { co_await _inner->write(key, secret); }
    QCoro::Task<void> remove(QString key) override {
        if (refuse) throw AppError("The keyring did not delete the stored credentials: denied");
        co_await _inner->remove(key);
    }

private:
    std::shared_ptr<CredentialStore> _inner;
};

// `restartedUser` restores through the plain store, showing whether the session would survive a
// restart of the program.
TEST_F(AuthTest, ASessionTheStoreCannotRemoveIsNotSignedOutQuietly) {
    const auto refusing = std::make_shared<RefusingStore>(store);
    Auth refused(config, refusing);
    const auto restartedUser = [&] {
        Auth restarted(config, store);
        run(restarted.restoreSession());
        return restarted.currentUser();
    };
    server.enqueue(FakeReply::json(kSignedIn));
    run(refused.signInWithEmailAndPassword("a@b.in", "secret1"));

    // Logout: the caller sees the failure, and the user stays signed in here as at the next start.
    EXPECT_EQ(std::string(failure<AppError>(refused.signOut()).what()),
              "The keyring did not delete the stored credentials: denied");
    EXPECT_TRUE(refused.currentUser().has_value());
    EXPECT_TRUE(restartedUser().has_value());

    // A session the service ended ends here all the same, with the service's error.
    server.enqueue(FakeReply::json(400, restError("TOKEN_EXPIRED")));
    EXPECT_EQ(failure<AuthError>(refused.getIdToken(true)).code(), "user-token-expired");
    EXPECT_EQ(refused.currentUser(), std::nullopt);

    // Once removal is allowed, sign-out clears both the current user and what a restart would
    // restore.
    refusing->refuse = false;
    server.enqueue(FakeReply::json(kSignedIn));
    run(refused.signInWithEmailAndPassword("a@b.in", "secret1"));
    run(refused.signOut());
    EXPECT_EQ(refused.currentUser(), std::nullopt);
    EXPECT_EQ(restartedUser(), std::nullopt);
}

// The handler answers every request by hanging, so the refresh stays pending.
TEST_F(AuthTest, SignOutDuringARefreshWins) {
    signIn();
    server.setHandler([](const testing::RecordedRequest&) {
        FakeReply hang;
        hang.hang = true;
        return hang;
    });
    // Waits up to 10 s for the refresh request to be recorded, so the sign-out below happens while
    // the refresh is in flight and not before it.
    const auto before = server.requests().size();
    auto refresh = auth.getIdToken(true);
    // The refresh is at the server, waiting for an answer, when the user signs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, 10000))
        << "the refresh request never reached the server";
    EXPECT_EQ(server.lastRequest().path(), "/v1/token");
    run(auth.signOut());
    server.close();  // the refresh now fails
    // The interrupted refresh yields no token rather than an error, and does not sign the user
    // back in.
    EXPECT_EQ(run(std::move(refresh)), std::nullopt);
    EXPECT_EQ(auth.currentUser(), std::nullopt);
}

// Not JSON, no refreshToken, no uid, and an empty uid are each ignored on restore, leaving nobody
// signed in.
TEST_F(AuthTest, RestoreIgnoresDamagedSessions) {
    for (const char* stored : {"not json", R"({"uid": "u1"})", R"({"refreshToken": "r"})", R"({"uid": "", "refreshToken": "r"})"}) {
        SCOPED_TRACE(stored);
        run(store->write("identity-session:demo-quorvane", stored));
        Auth restarted(config, store);
        run(restarted.restoreSession());
        EXPECT_EQ(restarted.currentUser(), std::nullopt);
    }
    // A stored uid with a refresh token is enough to restore; the email stays empty, and describe
    // prints it as null.
    run(store->write("identity-session:demo-quorvane", R"({"uid": "u9", "refreshToken": "r"})"));
    Auth restarted(config, store);
    run(restarted.restoreSession());
    EXPECT_EQ(restarted.currentUser(), (CloudUser{"u9", std::nullopt}));
    EXPECT_EQ(describe(restarted.currentUser()), "CloudUser(uid: u9, email: null)");
    EXPECT_EQ(describe(std::nullopt), "null");
}

}  // namespace
}  // namespace quorvane::cloud
