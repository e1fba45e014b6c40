// The application's cloud clients pointed at one fake server on loopback, for tests of code that
// uses Auth::instance(), Firestore::instance(), Storage::instance() and Functions::instance().
// Script the service replies on server(); signIn() gives the identity client a current user.
#pragma once

#include <QString>
#include <optional>

#include "cloud/config.h"
#include "support/fake_http_server.h"

namespace quorvane::testing {

// A config whose every service address is the fake server (project "demo-quorvane").
cloud::Config fakeConfig(const FakeHttpServer& server);

class FakeCloud {
public:
    FakeCloud();
    ~FakeCloud();  // the application's clients go back to an empty config
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    FakeHttpServer& server() { return _server; }
    const cloud::Config& config() const { return _config; }

    // Signs the user in through a scripted identity reply (call it while no handler is set on
    // the server, or answer "/v1/accounts:signInWithPassword" from the handler).
    void signIn(const QString& uid, const std::optional<QString>& email = std::nullopt);
    void signOut();

private:
    FakeHttpServer _server;
    cloud::Config _config;
};

}  // namespace quorvane::testing
