/*
 * Runs GoogleDriveService against FakeGoogle on the loopback address and checks browser sign-in,
 * stored credentials, silent reconnection, disconnection, token renewal and stalled requests. Each
 * test builds its services through the fixture's make(), which points the consent, token and Drive
 * endpoints at the fake, hands over the fake's browser callback and shares one in-memory
 * credential store, so a second service made in a test reads what the first one stored. The
 * fixture collects every log line, so tests can check that no token, code or client secret was
 * written out. Coroutines are run to completion with await, and failures are read as text with
 * errorOf.
 */
#include "services/drive_backup/google_drive_service.h"

#include <QCryptographicHash>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "drive_backup/fake_google.h"
#include "cloud/credential_store.h"
#include "services/drive_backup/google_drive_api.h"
#include "support/run_task.h"
#include "util/log.h"

namespace quorvane {
namespace {

using testing::await;
using testing::errorOf;
using testing::FakeGoogle;

// All three endpoints point at the fake; with withClient false the googleDrive client is left at
// its default, which is the case the failure test checks through isConfigured().
cloud::Config configFor(const FakeGoogle& google, bool withClient = true) {
    cloud::Config config;
    if (withClient) config.googleDrive = {FakeGoogle::kClientId, FakeGoogle::kClientSecret};
    config.endpoints.googleOAuth = google.consentUrl();
    config.endpoints.googleToken = google.tokenUrl();
    config.endpoints.googleDrive = google.baseUrl();
    return config;
}

// Port 0 lets the sign-in listener take any free port, so the redirect address is only known once
// connect runs and the test checks only its prefix; the 2000 ms call deadline is what ends the
// stalled-request test.
GoogleDriveOptions fastOptions(int signInTimeoutMs = 10000) {
    GoogleDriveOptions options;
    options.loopbackPort = 0;
    options.signInTimeoutMs = signInTimeoutMs;
    options.limits.callDeadlineMs = 2000;
    return options;
}

class GoogleDriveServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every line goes into logged for the whole test; TearDown clears the sink so no later
        // logging reaches a destroyed fixture.
        log::setSink([this](std::string_view line) { logged += std::string(line) + "\n"; });
    }
    void TearDown() override { log::setSink({}); }

    // signInTimeoutMs bounds how long connect waits for a redirect; the sign-in failure cases pass
    // 600 ms so their time-outs end quickly.
    std::unique_ptr<GoogleDriveService> make(bool withClient = true, int signInTimeoutMs = 10000) {
        return std::make_unique<GoogleDriveService>(configFor(google, withClient), store, google.browser(),
                                                    fastOptions(signInTimeoutMs));
    }

    FakeGoogle google;
    // Shared by every service a test makes, which is how silent reconnection and disconnection are
    // observed across instances.
    std::shared_ptr<cloud::CredentialStore> store = cloud::makeMemoryCredentialStore();
    std::string logged;
};

TEST_F(GoogleDriveServiceTest, BrowserSignInWithPkceStoresCredentialsAndLaterConnectsSilently) {
    auto drive = make();
    const auto credentials = await(drive->connect());
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->accessToken, "access-1");
    EXPECT_EQ(credentials->refreshToken, "refresh-1");
    EXPECT_EQ(google.browserOpens, 1);
    // The browser stand-in reads the listener's answer page after the sign-in has completed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return google.lastRedirectStatus != 0; }, 30000));
    EXPECT_EQ(google.lastRedirectStatus, 200);

    // The consent request: our client, the loopback redirect, offline access, S256, Drive's
    // per-file scope and a state that is not guessable.
    const QUrlQuery consent(google.lastConsent);
    EXPECT_EQ(google.lastConsent.toString(QUrl::RemoveQuery), google.consentUrl());
    EXPECT_EQ(consent.queryItemValue("client_id", QUrl::FullyDecoded), FakeGoogle::kClientId);
    EXPECT_TRUE(consent.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
    EXPECT_EQ(consent.queryItemValue("response_type"), "code");
    EXPECT_EQ(consent.queryItemValue("access_type"), "offline");
    EXPECT_EQ(consent.queryItemValue("code_challenge_method"), "S256");
    // A SHA-256 digest in unpadded base64url is 43 characters, so the length shows the challenge
    // has the S256 form.
    EXPECT_EQ(consent.queryItemValue("code_challenge").size(), 43);
    EXPECT_GE(consent.queryItemValue("state").size(), 32);
    // FullyDecoded restores the separating spaces, so the scope splits into its four entries in
    // order.
    EXPECT_EQ(consent.queryItemValue("scope", QUrl::FullyDecoded).split(' '),
              QStringList({"openid", "profile", "email", "https://www.googleapis.com/auth/drive.file"}));
    // The fake's token endpoint checked code, client, redirect and verifier; one exchange.
    EXPECT_EQ(google.tokenRequests, 1);

    // The credentials live in the credential store: a new service connects without a browser.
    const auto stored = await(store->read(GoogleDriveService::kCredentialKey));
    ASSERT_TRUE(stored);
    auto again = make();
    // restoreConnection reads only the store; browserOpens staying at 1 shows neither it nor the
    // following connect opened the consent page.
    EXPECT_TRUE(await(again->restoreConnection()));
    EXPECT_TRUE(await(again->connect()));
    EXPECT_EQ(google.browserOpens, 1);

    // A second sign-in gets another state and another challenge.
    const QUrlQuery first = consent;
    // Disconnecting first forces the next connect through a new browser sign-in, which replaces
    // lastConsent.
    await(drive->disconnect());
    ASSERT_TRUE(await(drive->connect()));
    const QUrlQuery second(google.lastConsent);
    EXPECT_NE(first.queryItemValue("state"), second.queryItemValue("state"));
    EXPECT_NE(first.queryItemValue("code_challenge"), second.queryItemValue("code_challenge"));

    // Nothing secret reached the log.
    for (const char* secret : {"access-1", "refresh-1", "code/with", "TEST-secret"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

TEST_F(GoogleDriveServiceTest, SignInWithoutAValidRedirectEndsWithNone) {
    struct Case {
        const char* name;
        FakeGoogle::BrowserAction action;
        int redirectStatus;  // what the listener answered the stand-in
    };
    // In every case no code is exchanged and nothing is stored; redirectStatus 0 means the
    // listener never got a redirect, so the wait below is skipped.
    const Case cases[] = {
        {"redirect with another state is refused, then the time-out", FakeGoogle::BrowserAction::WrongState, 400},
        {"consent declined", FakeGoogle::BrowserAction::Decline, 200},
        {"browser closed: the time-out", FakeGoogle::BrowserAction::Ignore, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        google.browserAction = c.action;
        // The counters live on the fixture's single FakeGoogle, so they are reset for each case to
        // see only that case's requests.
        google.lastRedirectStatus = 0;
        google.tokenRequests = 0;
        auto drive = make(true, 600);
        EXPECT_FALSE(await(drive->connect()));
        if (c.redirectStatus != 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return google.lastRedirectStatus != 0; }, 30000));
        }
        EXPECT_EQ(google.lastRedirectStatus, c.redirectStatus);
        EXPECT_EQ(google.tokenRequests, 0);  // no code was exchanged
        EXPECT_FALSE(await(store->read(GoogleDriveService::kCredentialKey)));
        EXPECT_FALSE(await(drive->restoreConnection()));
    }
}

TEST_F(GoogleDriveServiceTest, FailuresAreReportedWithTheirCauseAndNoSecrets) {
    // No OAuth client in the config: no browser, a message that says so.
    auto unconfigured = make(false);
    EXPECT_FALSE(unconfigured->isConfigured());
    // rfind with position 0 yields 0 only when the message starts with the given text, so this is
    // a prefix check.
    EXPECT_EQ(errorOf(unconfigured->connect()).rfind("Google Drive connection failed: Google Drive backup is not configured", 0), 0u);
    EXPECT_EQ(google.browserOpens, 0);

    // The token endpoint refuses the code: its text without the code it echoes.
    google.issuedCode = "code-A";
    auto drive = make();
    google.browserAction = FakeGoogle::BrowserAction::Redirect;
    // The stand-in redirects with code-A, but the endpoint now wants another one.
    const auto connectTask = [&]() -> QCoro::Task<std::optional<DriveCredentials>> {
        co_return co_await drive->connect();
    };
    // Every token request now gets a 400 whose description repeats the code; the reported error
    // must keep invalid_grant but drop code-A. Other paths get 404.
    google.server.setHandler([&](const testing::RecordedRequest& r) {
        if (r.path() == "/token") {
            return testing::FakeReply::json(400, R"({"error":"invalid_grant","error_description":"Bad code code-A"})");
        }
        return testing::FakeReply::json(404, "{}");
    });
    const std::string error = errorOf(connectTask());
    EXPECT_EQ(error.rfind("Google Drive connection failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("invalid_grant"), std::string::npos) << error;
    EXPECT_EQ(error.find("code-A"), std::string::npos) << error;
}

TEST_F(GoogleDriveServiceTest, DisconnectForgetsTheCredentials) {
    auto drive = make();
    // With an empty store there is nothing to restore, and no browser is opened to get something.
    EXPECT_FALSE(await(drive->restoreConnection()));  // nothing stored: none, no browser
    EXPECT_EQ(google.browserOpens, 0);
    EXPECT_EQ(errorOf(drive->getAuthenticatedClient()), "Google Drive is not connected.");
    ASSERT_TRUE(await(drive->connect()));
    EXPECT_NO_THROW(await(drive->getAuthenticatedClient()));
    await(drive->disconnect());
    EXPECT_FALSE(await(drive->restoreConnection()));
    EXPECT_EQ(errorOf(drive->getAuthenticatedClient()), "Google Drive is not connected.");
    EXPECT_FALSE(await(store->read(GoogleDriveService::kCredentialKey)));
}

TEST_F(GoogleDriveServiceTest, ExpiredAccessTokenIsRenewedBeforeTheRequest) {
    // An expiry of 30 s is already treated as expired, so the first Drive call refreshes before
    // sending.
    google.expiresIn = 30;  // inside the renewal margin: expired for the client at once
    auto drive = make();
    ASSERT_TRUE(await(drive->connect()));
    DriveApi api(await(drive->getAuthenticatedClient()), google.baseUrl());
    const cloud::Json about = await(api.about("user(displayName,emailAddress)"));
    EXPECT_EQ(about["user"]["emailAddress"], "asha@example.com");
    // Exactly one refresh came from the about call, and the stored entry then holds the renewed
    // access token next to the original refresh token.
    EXPECT_EQ(google.refreshRequests, 1);
    // The renewed token was stored with the refresh token kept.
    auto again = make();
    const auto stored = await(again->restoreConnection());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "access-2");
    EXPECT_EQ(stored->refreshToken, "refresh-1");

    // A revoked refresh token: the Drive request fails with the endpoint's word.
    google.refreshToken = "other";
    const std::string error = errorOf(api.about("user(displayName,emailAddress)"));
    EXPECT_NE(error.find("invalid_grant"), std::string::npos) << error;
    EXPECT_EQ(error.find("refresh-1"), std::string::npos) << error;
}

TEST_F(GoogleDriveServiceTest, ExpiredTokenWithoutRefreshTokenIsNotConnected) {
    // The expiry of 1000 ms after the epoch is long past and the refresh token is empty, so
    // nothing can renew it and the service must report itself not connected.
    await(store->write(GoogleDriveService::kCredentialKey,
                       R"({"accessToken":"old","refreshToken":"","idToken":"","expiresAtMs":1000})"));
    auto drive = make();
    EXPECT_FALSE(await(drive->restoreConnection()));
    EXPECT_EQ(errorOf(drive->getAuthenticatedClient()), "Google Drive is not connected.");
}

TEST_F(GoogleDriveServiceTest, AStalledDriveRequestTimesOut) {
    auto drive = make();
    ASSERT_TRUE(await(drive->connect()));
    DriveApi api(await(drive->getAuthenticatedClient()), google.baseUrl());
    testing::FakeReply hang;
    hang.hang = true;
    // The next about request is never answered, so only the 2000 ms call deadline ends it; the
    // error must not carry the access token.
    google.overrides["/drive/v3/about"] = hang;
    const std::string error = errorOf(api.about("user(displayName,emailAddress)"));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("access-1"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvane
