// A cloud app whose clients all talk to one fake server on loopback, for tests of code that uses
// the cloud clients. Script the service replies on server(); signIn() gives the identity client
// a current user.
#pragma once

#include <QString>
#include <optional>

#include "cloud/cloud_app.h"
#include "cloud/config.h"
#include "support/fake_http_server.h"

#include <memory>

namespace quorvane::testing {

// A config whose every service address is the fake server (project "demo-quorvane").
cloud::Config fakeConfig(const FakeHttpServer& server);

class FakeCloud {
public:
    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    FakeHttpServer& server() { return _server; }
    const cloud::Config& config() const { return _config; }
    cloud::CloudApp& app() { return *_app; }
    cloud::Auth& auth() { return _app->auth(); }
    cloud::Firestore& firestore() { return _app->firestore(); }
    cloud::Storage& storage() { return _app->storage(); }
    cloud::Functions& functions() { return _app->functions(); }

    // Signs the user in through a scripted identity reply (call it while no handler is set on
    // the server, or answer "/v1/accounts:signInWithPassword" from the handler).
    void signIn(const QString& uid, const std::optional<QString>& email = std::nullopt);
    void signOut();

private:
    FakeHttpServer _server;
    cloud::Config _config;
    std::unique_ptr<cloud::CloudApp> _app;
};

}  // namespace quorvane::testing
