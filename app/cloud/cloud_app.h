// The cloud app: the application's cloud clients, made together from one config. The identity
// client comes first; the document, storage and function clients take their tokens from it, so
// it must outlive them (it does: they are destroyed in the reverse order).
//
// The application context holds the one cloud app of the program; tests make their own,
// pointed at a fake server. With an empty config every cloud operation fails with
// AuthError/FirestoreError/... "not-configured".
#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "cloud/config.h"
#include "cloud/credential_store.h"

namespace quorvane::cloud {

class Auth;
class Firestore;
class Functions;
class Messaging;
class Storage;

class CloudApp {
public:
    // `credentials` keeps the session between runs (null: kept in memory only).
    CloudApp(Config config, std::shared_ptr<CredentialStore> credentials);
    ~CloudApp();
    CloudApp(const CloudApp&) = delete;
    CloudApp& operator=(const CloudApp&) = delete;

    const Config& config() const { return _config; }
    Auth& auth() { return *_auth; }
    Firestore& firestore() { return *_firestore; }
    Storage& storage() { return *_storage; }
    Functions& functions() { return *_functions; }
    Messaging& messaging() { return *_messaging; }

    // Restores the session of the last run from the credential store; afterwards the identity
    // client answers with its user. Never throws.
    QCoro::Task<void> restoreSession();

private:
    Config _config;
    std::unique_ptr<Auth> _auth;
    std::unique_ptr<Firestore> _firestore;
    std::unique_ptr<Storage> _storage;
    std::unique_ptr<Functions> _functions;
    std::unique_ptr<Messaging> _messaging;
};

}  // namespace quorvane::cloud
