// Where secrets that must outlive the process are kept: the desktop keyring, or memory for the
// session when no keyring answers (a headless machine without a D-Bus session).
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvane::cloud {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret under the key, or none.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// Keeps secrets in memory only.
std::shared_ptr<CredentialStore> makeMemoryCredentialStore();

// The desktop keyring under the given service name. When the keyring fails (no keyring daemon,
// no D-Bus session), the store falls back to memory for the rest of the session; secrets are then
// forgotten at exit.
std::shared_ptr<CredentialStore> makeKeyringCredentialStore(QString serviceName);

}  // namespace quorvane::cloud
