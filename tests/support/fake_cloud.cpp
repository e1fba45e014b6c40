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

namespace {

void installClients(const cloud::Config& config) {
    cloud::Functions::install(nullptr);
    cloud::Storage::install(nullptr);
    cloud::Firestore::install(nullptr);
    cloud::Config::setCurrent(config);
    cloud::Auth::install(std::make_unique<cloud::Auth>(config, cloud::makeMemoryCredentialStore()));
    cloud::Auth* auth = &cloud::Auth::instance();
    cloud::Firestore::install(std::make_unique<cloud::Firestore>(config, auth));
    cloud::Storage::install(std::make_unique<cloud::Storage>(config, auth));
    cloud::Functions::install(std::make_unique<cloud::Functions>(config, auth));
}

}  // namespace

cloud::Config fakeConfig(const FakeHttpServer& server) {
    cloud::Config config;
    config.project.apiKey = QStringLiteral("test-api-key");
    config.project.projectId = QStringLiteral("demo-quorvane");
    config.project.storageBucket = QStringLiteral("demo-quorvane.appspot.com");
    config.endpoints.identityToolkit = server.baseUrl();
    config.endpoints.secureToken = server.baseUrl();
    config.endpoints.firestore = server.baseUrl();
    config.endpoints.storage = server.baseUrl();
    config.endpoints.functions = server.baseUrl() + "/functions";
    return config;
}

FakeCloud::FakeCloud() {
    _config = fakeConfig(_server);
    installClients(_config);
}

FakeCloud::~FakeCloud() {
    cloud::Functions::install(nullptr);
    cloud::Storage::install(nullptr);
    cloud::Firestore::install(nullptr);
    cloud::Auth::install(std::make_unique<cloud::Auth>(cloud::Config(), cloud::makeMemoryCredentialStore()));
    cloud::Config::setCurrent(cloud::Config());
}

void FakeCloud::signIn(const QString& uid, const std::optional<QString>& email) {
    QJsonObject reply{{"localId", uid}, {"idToken", "fake-id-token-" + uid},
                      {"refreshToken", "fake-refresh-token-" + uid}, {"expiresIn", "3600"}};
    if (email) reply.insert(QStringLiteral("email"), *email);
    _server.enqueue(FakeReply::json(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    runTask(cloud::Auth::instance().signInWithEmailAndPassword(email.value_or(QStringLiteral("user@example.in")),
                                                               QStringLiteral("password")));
}

void FakeCloud::signOut() { runTask(cloud::Auth::instance().signOut()); }

}  // namespace quorvane::testing
