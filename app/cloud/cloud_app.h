// The cloud app: reads the settings and brings up the identity client before any other cloud
// call (start-up, the background push handler).
#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "cloud/config.h"
#include "cloud/credential_store.h"

namespace quorvane::cloud {

// Loads Config::defaultPath(), installs the application's cloud clients and restores the session
// of the last run from the keyring. A config file that cannot be read or parsed throws
// FormatError, which ends start-up; a missing file or empty options let the application start,
// and each cloud operation then fails with AuthError/FirestoreError/... "not-configured".
// Calling it again once it has succeeded does nothing.
QCoro::Task<void> initializeApp();

// The same with a given config and credential store (tests, tools).
QCoro::Task<void> initializeApp(Config config, std::shared_ptr<CredentialStore> store);

bool isAppInitialized();

}  // namespace quorvane::cloud
