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
    // Once it has completed, the secret is stored nowhere; raises when it may still be stored.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// Keeps secrets in memory only.
std::shared_ptr<CredentialStore> makeMemoryCredentialStore();

// The desktop keyring's three requests, each answered as the keyring answered it: QtKeychain in
// the program, a scripted twin in tests.
class Keyring {
public:
    enum class Answer {
        done,
        notFound,
        refused,  // the keyring is there and said no (access denied, could not delete)
        failed,   // no answer: no keyring, no D-Bus session, or an error it does not name
    };
    struct Reply {
        Answer answer = Answer::done;
        QString secret;  // what a read found
        QString error;   // the keyring's text when it was not done
    };
    virtual ~Keyring() = default;
    virtual QCoro::Task<Reply> read(QString key) = 0;
    virtual QCoro::Task<Reply> write(QString key, QString secret) = 0;
    virtual QCoro::Task<Reply> remove(QString key) = 0;
};

// The desktop keyring under the given service name.
std::shared_ptr<Keyring> makeDesktopKeyring(QString serviceName);

// Secrets in the keyring. When a read or a write gets no answer, the store falls back to memory
// for the rest of the session; secrets are then forgotten at exit.
std::shared_ptr<CredentialStore> makeKeyringCredentialStore(std::shared_ptr<Keyring> keyring);
// The same over the desktop keyring under the given service name.
std::shared_ptr<CredentialStore> makeKeyringCredentialStore(QString serviceName);

}  // namespace quorvane::cloud
