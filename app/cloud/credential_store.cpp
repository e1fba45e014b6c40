/*
 * Keeps secrets either in a process-local hash or in the desktop keyring, which is reached through
 * QtKeychain jobs. A third store prefers the keyring but switches to the hash for the rest of the
 * session once the keyring fails to answer. DesktopKeyring turns each job's outcome into a
 * Keyring::Reply. KeyringCredentialStore reads those replies and keeps two flags across calls: one
 * routes every later request to memory, and one records that the keyring has answered at least
 * once.
 */
#include "cloud/credential_store.h"

#include <QHash>
#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "util/errors.h"
#include "util/log.h"

namespace quorvane::cloud {

namespace {

// Each operation finishes before its task first suspends. Reading an unknown key yields none,
// writing over an existing key replaces its secret, and removing an absent key does nothing.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        const auto it = _secrets.constFind(key);
        if (it == _secrets.constEnd()) co_return std::nullopt;
        co_return std::optional<QString>(*it);
    }
    QCoro::Task<void> write(QString key, QString secret) override {
        _secrets.insert(key, secret);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        _secrets.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> _secrets;
};

class DesktopKeyring : public Keyring {
public:
    explicit DesktopKeyring(QString service) : _service(std::move(service)) {}

    QCoro::Task<Reply> read(QString key) override {
        auto job = makeJob<QKeychain::ReadPasswordJob>(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        Reply reply = replyOf(*job);
        // The secret is copied only for a done answer, so a not-found or failed read leaves it
        // empty.
        if (reply.answer == Answer::done) reply.secret = job->textData();
        co_return reply;
    }

    QCoro::Task<Reply> write(QString key, QString secret) override {
        auto job = makeJob<QKeychain::WritePasswordJob>(key);
        job->setTextData(secret);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        co_return replyOf(*job);
    }

    QCoro::Task<Reply> remove(QString key) override {
        auto job = makeJob<QKeychain::DeletePasswordJob>(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        co_return replyOf(*job);
    }

private:
    template <class Job>
    std::unique_ptr<Job, void (*)(Job*)> makeJob(const QString& key) {
        // setAutoDelete(false) stops QtKeychain from deleting the job when it finishes, so this
        // pointer is its only owner and the caller can still read textData and the error after the
        // wait. The deleter hands the job to deleteLater, so the event loop destroys it.
        std::unique_ptr<Job, void (*)(Job*)> job(new Job(_service), [](Job* j) { j->deleteLater(); });
        job->setAutoDelete(false);
        job->setKey(key);
        return job;
    }

    // NoError and EntryNotFound return with an empty error text; only refused and failed answers
    // carry the job's errorString.
    static Reply replyOf(const QKeychain::Job& job) {
        Reply reply;
        switch (job.error()) {
            case QKeychain::NoError: return reply;
            case QKeychain::EntryNotFound: reply.answer = Answer::notFound; return reply;
            case QKeychain::CouldNotDeleteEntry:
            case QKeychain::AccessDeniedByUser:
            case QKeychain::AccessDenied: reply.answer = Answer::refused; break;
            // Without a D-Bus session QtKeychain answers OtherError ("Unknown error").
            default: reply.answer = Answer::failed; break;
        }
        reply.error = job.errorString();
        return reply;
    }

    QString _service;
};

class KeyringCredentialStore : public CredentialStore {
public:
    explicit KeyringCredentialStore(std::shared_ptr<Keyring> keyring) : _keyring(std::move(keyring)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!_fallback) {
            // A refused read also counts as no answer here, so it switches the store to memory
            // too.
            const Keyring::Reply reply = co_await _keyring->read(key);
            if (answered(reply)) {
                if (reply.answer == Keyring::Answer::notFound) co_return std::nullopt;
                co_return reply.secret;
            }
            fallBack(reply.error);
        }
        // After a fallback this reads only what was written in this session; a secret the keyring
        // held from earlier is not seen.
        co_return co_await _memory.read(key);
    }

    QCoro::Task<void> write(QString key, QString secret) override {
        if (!_fallback) {
            const Keyring::Reply reply = co_await _keyring->write(key, secret);
            // A secret written to the keyring is not also copied to memory, so it is lost to this
            // session if a later read falls back.
            if (answered(reply)) co_return;
            fallBack(reply.error);
        }
        co_await _memory.write(key, secret);
    }

    // Memory alone is enough while no keyring has answered in this session (a fallback after a
    // failed write still leaves an earlier copy in the keyring). A failed delete is checked by
    // reading the key back: gone is success; still there, a refusal, or no answer from a keyring
    // that answered before is an error, so that a logout or a disconnect never reports success
    // while the secret stays stored.
    QCoro::Task<void> remove(QString key) override {
        // Memory is cleared first in every case, so a copy held since a fallback cannot survive a
        // keyring error below.
        co_await _memory.remove(key);
        if (_fallback && !_keyringAnswered) co_return;
        const Keyring::Reply deleted = co_await _keyring->remove(key);
        if (answered(deleted)) co_return;
        // Trace: if the delete fails and this read finds nothing, the key is gone and removal
        // succeeds. If both fail on a keyring that never answered, the store falls back and
        // reports success.
        const Keyring::Reply check = co_await _keyring->read(key);
        // Called only for its side effect: a done or not-found check marks the keyring as present.
        answered(check);
        if (check.answer == Keyring::Answer::notFound) co_return;
        if (check.answer == Keyring::Answer::done || deleted.answer == Keyring::Answer::refused || _keyringAnswered) {
            throw AppError(("The keyring did not delete the stored credentials: " + deleted.error).toStdString());
        }
        fallBack(deleted.error);
    }

private:
    // Whether the keyring carried the request out (found nothing counts); notes that it is there.
    bool answered(const Keyring::Reply& reply) {
        // Refused is left out, so read and write fall back on a refusal just as on a failure.
        const bool ok = reply.answer == Keyring::Answer::done || reply.answer == Keyring::Answer::notFound;
        if (ok) _keyringAnswered = true;
        return ok;
    }

    void fallBack(const QString& why) {
        _fallback = true;
        log::line(("Keyring unavailable (" + why + "); credentials are kept in memory for this session.")
                      .toStdString());
    }

    std::shared_ptr<Keyring> _keyring;
    bool _fallback = false;
    // Set by the first done or not-found reply and never cleared. Once set, a later failed delete
    // is an error rather than a fallback.
    bool _keyringAnswered = false;
    MemoryCredentialStore _memory;
};

}  // namespace

std::shared_ptr<CredentialStore> makeMemoryCredentialStore() {
    return std::make_shared<MemoryCredentialStore>();
}

std::shared_ptr<Keyring> makeDesktopKeyring(QString serviceName) {
    return std::make_shared<DesktopKeyring>(std::move(serviceName));
}

std::shared_ptr<CredentialStore> makeKeyringCredentialStore(std::shared_ptr<Keyring> keyring) {
    return std::make_shared<KeyringCredentialStore>(std::move(keyring));
}

std::shared_ptr<CredentialStore> makeKeyringCredentialStore(QString serviceName) {
    return makeKeyringCredentialStore(makeDesktopKeyring(std::move(serviceName)));
}

}  // namespace quorvane::cloud
