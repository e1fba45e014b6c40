/*
 * Builds every cloud client from one config and hands the identity client's pointer to the
 * document, storage and function clients.
 */
#include "cloud/cloud_app.h"

#include "cloud/auth.h"
#include "cloud/firestore.h"
#include "cloud/functions.h"
#include "cloud/messaging.h"
#include "cloud/storage.h"

namespace quorvane::cloud {

// Members initialise in declaration order, so _config is filled before any client copies it.
CloudApp::CloudApp(Config config, std::shared_ptr<CredentialStore> credentials)
    : _config(std::move(config)),
      _auth(std::make_unique<Auth>(_config, std::move(credentials))),
      _firestore(std::make_unique<Firestore>(_config, _auth.get())),
      _storage(std::make_unique<Storage>(_config, _auth.get())),
      _functions(std::make_unique<Functions>(_config, _auth.get())),
      _messaging(std::make_unique<Messaging>()) {}

CloudApp::~CloudApp() = default;

QCoro::Task<void> CloudApp::restoreSession() { co_await _auth->restoreSession(); }

}  // namespace quorvane::cloud
