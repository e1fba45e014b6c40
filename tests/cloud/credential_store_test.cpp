// The keyring store over a scripted keyring: memory stands in only where no keyring answers,
// and a removal that leaves the secret in a keyring that is there is an error, never a success.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "cloud/credential_store.h"
#include "cloud_test_support.h"
#include "support/scripted_keyring.h"

namespace quorvane::cloud {
namespace {

using test::run;
using testing::errorOf;
using testing::ScriptedKeyring;

const Keyring::Reply kNoAnswer{Keyring::Answer::failed, {}, "Unknown error"};
const Keyring::Reply kRefused{Keyring::Answer::refused, {}, "Access to the keyring was denied"};

TEST(KeyringCredentialStore, ARemovalSucceedsOnlyWhenNoKeyringStillHoldsTheSecret) {
    const struct {
        const char* name;
        bool heldBefore;   // an earlier run stored the secret in the keyring
        bool readFirst;    // this run read it before (the keyring answered)
        bool writeNew;     // this run stored a new secret
        std::optional<Keyring::Reply> readAnswer, writeAnswer, removeAnswer;
        const char* error;  // a part of the removal's error text; null: it succeeds
        bool heldAfter;
    } cases[] = {
        {"the keyring deletes", true, true, false, {}, {}, {}, nullptr, false},
        {"nothing was stored", false, false, false, {}, {}, {}, nullptr, false},
        {"no keyring on this machine", false, false, true, kNoAnswer, kNoAnswer, kNoAnswer, nullptr, false},
        {"the keyring refuses the delete", true, true, false, {}, {}, kRefused, "Access to the keyring was denied", true},
        {"a refusal at the first request", true, false, false, {}, {}, kRefused, "Access to the keyring was denied", true},
        // The delete names no cause, but the keyring still shows the secret.
        {"an unnamed failure that left the secret", true, false, false, {}, {}, kNoAnswer, "Unknown error", true},
        {"an unnamed failure after which the secret is gone", false, true, false, {}, {}, kNoAnswer, nullptr, false},
        {"the keyring stops answering after it was used", true, true, false, kNoAnswer, {}, kNoAnswer, "Unknown error", true},
        // A write that fell back to memory leaves the earlier run's copy in the keyring: the
        // removal still goes to the keyring for it.
        {"a new secret kept in memory", true, true, true, {}, kNoAnswer, {}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keyring = std::make_shared<ScriptedKeyring>();
        if (c.heldBefore) keyring->held["session"] = "old";
        const auto store = makeKeyringCredentialStore(keyring);
        keyring->writeAnswer = c.writeAnswer;
        if (c.readFirst) run(store->read("session"));
        if (c.writeNew) run(store->write("session", "new"));
        // A failed delete is followed by a look at what the keyring still holds.
        keyring->readAnswer = c.readAnswer;
        keyring->removeAnswer = c.removeAnswer;

        const std::string error = errorOf(store->remove("session"));
        if (c.error) EXPECT_NE(error.find(c.error), std::string::npos) << "expected an error with: " << c.error << "; got: " << error;
        else EXPECT_EQ(error, "");
        EXPECT_EQ(keyring->held.contains("session"), c.heldAfter);
        if (!c.error) {
            keyring->removeAnswer.reset();
            EXPECT_EQ(run(store->read("session")), std::nullopt) << "the store still gives the secret";
        }
    }
}

}  // namespace
}  // namespace quorvane::cloud
