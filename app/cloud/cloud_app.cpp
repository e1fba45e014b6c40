#include "cloud/cloud_app.h"

#include "cloud/auth.h"
#include "cloud/firestore.h"
#include "cloud/functions.h"
#include "cloud/storage.h"

namespace quorvane::cloud {

namespace {
bool& initialized() {
    static bool value = false;
    return value;
}
}  // namespace

QCoro::Task<void> initializeApp() {
    if (initialized()) co_return;
    Config config = Config::load(Config::defaultPath());
    co_await initializeApp(std::move(config), makeKeyringCredentialStore(QString::fromUtf8("Quorvane")));
}

QCoro::Task<void> initializeApp(Config config, std::shared_ptr<CredentialStore> store) {
    // The clients that use the identity client go first, the identity client last.
    Functions::install(nullptr);
    Storage::install(nullptr);
    Firestore::install(nullptr);
    Config::setCurrent(config);
    Auth::install(std::make_unique<Auth>(config, std::move(store)));
    Auth& auth = Auth::instance();
    Firestore::install(std::make_unique<Firestore>(config, &auth));
    Storage::install(std::make_unique<Storage>(config, &auth));
    Functions::install(std::make_unique<Functions>(config, &auth));
    initialized() = true;
    co_await auth.restoreSession();
}

bool isAppInitialized() { return initialized(); }

}  // namespace quorvane::cloud
