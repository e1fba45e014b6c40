/*
 * Builds a cloud app for tests whose every service endpoint points at one fake server on loopback.
 * Users are signed in by queuing a scripted identity reply and then calling the app's own sign-in
 * method. `_server` is declared before `_config` and `_app`, so it is constructed first, because
 * fakeConfig reads its base URL.
 */
#include "support/fake_cloud.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cloud/auth.h"
#include "cloud/credential_store.h"
#include "cloud/firestore.h"
#include "cloud/functions.h"
#include "cloud/storage.h"
#include "support/run_task.h"

namespace quorvane::testing {

cloud::Config fakeConfig(const FakeHttpServer& server) {
    cloud::Config config;
    config.project.apiKey = QStringLiteral("test-api-key");
    config.project.projectId = QStringLiteral("demo-quorvane");
    config.project.storageBucket = QStringLiteral("demo-quorvane.appspot.com");
    config.endpoints.identityToolkit = server.baseUrl();
    config.endpoints.secureToken = server.baseUrl();
    config.endpoints.firestore = server.baseUrl();
    config.endpoints.storage = server.baseUrl();
    // Only the functions endpoint gets a "/functions" suffix, so its requests reach the server
    // under that path prefix.
    config.endpoints.functions = server.baseUrl() + "/functions";
    return config;
}

FakeCloud::FakeCloud()
    : _config(fakeConfig(_server)),
      _app(std::make_unique<cloud::CloudApp>(_config, cloud::makeMemoryCredentialStore())) {}

FakeCloud::~FakeCloud() = default;

void FakeCloud::signIn(const QString& uid, const std::optional<QString>& email) {
    // The tokens are built from the uid, so a test can tell which user's token a later request
    // carries.
    QJsonObject reply{{"localId", uid}, {"idToken", "fake-id-token-" + uid},
                      {"refreshToken", "fake-refresh-token-" + uid}, {"expiresIn", "3600"}};
    if (email) reply.insert(QStringLiteral("email"), *email);
    // Queued before the call, this reply is used only while no handler is set; a set handler
    // answers instead.
    _server.enqueue(FakeReply::json(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    // Without an email a placeholder address is sent; the queued reply answers whatever the
    // credentials are.
    runTask(auth().signInWithEmailAndPassword(email.value_or(QStringLiteral("user@example.in")),
                                                               QStringLiteral("password")));
}

void FakeCloud::signOut() { runTask(auth().signOut()); }

}  // namespace quorvane::testing
