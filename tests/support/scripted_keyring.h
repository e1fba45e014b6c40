// A keyring that holds its secrets in a map and answers each kind of request as a test says.
#pragma once

#include <QString>

#include <map>
#include <optional>

#include "cloud/credential_store.h"

namespace quorvane::testing {

class ScriptedKeyring : public cloud::Keyring {
public:
    std::map<QString, QString> held;
    // A request of that kind answers this instead of being carried out.
    std::optional<Reply> readAnswer, writeAnswer, removeAnswer;

    QCoro::Task<Reply> read(QString key) override {
        if (readAnswer) co_return *readAnswer;
        const auto it = held.find(key);
        if (it == held.end()) co_return Reply{Answer::notFound, {}, {}};
        co_return Reply{Answer::done, it->second, {}};
    }
    QCoro::Task<Reply> write(QString key, QString secret) override {
        if (writeAnswer) co_return *writeAnswer;
        held[key] = secret;
        co_return Reply{};
    }
    QCoro::Task<Reply> remove(QString key) override {
        if (removeAnswer) co_return *removeAnswer;
        co_return Reply{held.erase(key) ? Answer::done : Answer::notFound, {}, {}};
    }
};

}  // namespace quorvane::testing
