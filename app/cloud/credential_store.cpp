#include "cloud/credential_store.h"

#include <QHash>
#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "util/log.h"

namespace quorvane::cloud {

namespace {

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

class KeyringCredentialStore : public CredentialStore {
public:
    explicit KeyringCredentialStore(QString service) : _service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!_fallback) {
            auto job = makeJob<QKeychain::ReadPasswordJob>(key);
            job->start();
            co_await qCoro(job.get(), &QKeychain::Job::finished);
            if (job->error() == QKeychain::NoError) co_return job->textData();
            if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
            fallBack(job->errorString());
        }
        co_return co_await _memory.read(key);
    }

    QCoro::Task<void> write(QString key, QString secret) override {
        if (!_fallback) {
            auto job = makeJob<QKeychain::WritePasswordJob>(key);
            job->setTextData(secret);
            job->start();
            co_await qCoro(job.get(), &QKeychain::Job::finished);
            if (job->error() == QKeychain::NoError) co_return;
            fallBack(job->errorString());
        }
        co_await _memory.write(key, secret);
    }

    QCoro::Task<void> remove(QString key) override {
        co_await _memory.remove(key);
        if (_fallback) co_return;
        auto job = makeJob<QKeychain::DeletePasswordJob>(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
            fallBack(job->errorString());
        }
    }

private:
    template <class Job>
    std::unique_ptr<Job, void (*)(Job*)> makeJob(const QString& key) {
        std::unique_ptr<Job, void (*)(Job*)> job(new Job(_service), [](Job* j) { j->deleteLater(); });
        job->setAutoDelete(false);
        job->setKey(key);
        return job;
    }

    void fallBack(const QString& why) {
        _fallback = true;
        log::line(("Keyring unavailable (" + why + "); credentials are kept in memory for this session.")
                      .toStdString());
    }

    QString _service;
    bool _fallback = false;
    MemoryCredentialStore _memory;
};

}  // namespace

std::shared_ptr<CredentialStore> makeMemoryCredentialStore() {
    return std::make_shared<MemoryCredentialStore>();
}

std::shared_ptr<CredentialStore> makeKeyringCredentialStore(QString serviceName) {
    return std::make_shared<KeyringCredentialStore>(std::move(serviceName));
}

}  // namespace quorvane::cloud
