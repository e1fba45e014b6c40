/*
 * Implements the application context, plus the two adapters that put the cloud app's auth and
 * Firestore clients behind the Identity and CloudDocuments interfaces. Each adapter method moves
 * its arguments on and passes results and exceptions through. The constructor builds every owned
 * service in its initialiser list, where later services take references to earlier ones. It then
 * points the public identity and documents pointers at the adapters and fills the LAN sync
 * entries. Several services get lambdas that ask the context for the signed-in user at each call,
 * so sign-in and sign-out reach them without rewiring.
 */
#include "app_context.h"

#include "cloud/cloud_app.h"
#include "cloud/firestore.h"
#include "nestra_ui/engine.h"
#include "platform/preferences.h"
#include "services/company_service.h"
#include "services/billing/invoice_service.h"
#include "services/notification_inbox.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/product_service.h"
#include "services/stock/stock_service.h"
#include "util/log.h"

namespace quorvane {

std::optional<cloud::CloudUser> CloudIdentity::currentUser() const { return _auth.currentUser(); }

QCoro::Task<std::optional<cloud::CloudUser>> CloudIdentity::signIn(QString email, QString password) {
    co_return co_await _auth.signInWithEmailAndPassword(std::move(email), std::move(password));
}

QCoro::Task<std::optional<cloud::CloudUser>> CloudIdentity::createUser(QString email, QString password) {
    co_return co_await _auth.createUserWithEmailAndPassword(std::move(email), std::move(password));
}

QCoro::Task<void> CloudIdentity::sendPasswordResetEmail(QString email) {
    co_await _auth.sendPasswordResetEmail(std::move(email));
}

QCoro::Task<void> CloudIdentity::signOut() { co_await _auth.signOut(); }

QCoro::Task<std::optional<nestra::Value::Map>> FirestoreDocuments::getDocument(QString path) {
    co_return co_await _firestore.getDocument(std::move(path));
}

QCoro::Task<void> FirestoreDocuments::setDocument(QString path, nestra::Value::Map fields, bool merge,
                                                  QStringList serverTimestampFields) {
    co_await _firestore.setDocument(std::move(path), std::move(fields), merge, std::move(serverTimestampFields));
}

// supportEmail is copied out of config before _cloud moves config away. That works only because
// supportEmail is declared before _cloud, and members are built in declaration order whatever the
// list says.
AppContext::AppContext(cloud::Config config, std::shared_ptr<cloud::CredentialStore> credentials,
                       std::unique_ptr<platform::Preferences> preferences, std::shared_ptr<nestra::FileSystem> files,
                       LocalSyncService::Options localSync)
    : supportEmail(config.supportEmail),
      _preferences(std::move(preferences)),
      _store(std::make_unique<nestra_ui::QtEngine>([](std::string_view line) { log::line(line); }, std::move(files))),
      _cloud(std::make_unique<cloud::CloudApp>(std::move(config), std::move(credentials))),
      _cloudIdentity(std::make_unique<CloudIdentity>(_cloud->auth())),
      _cloudDocuments(std::make_unique<FirestoreDocuments>(_cloud->firestore())),
      _stock(std::make_unique<StockService>(_store->nestra())),
      _products(std::make_unique<ProductService>(_store->nestra(), *_stock)),
      _companies(std::make_unique<CompanyService>(_store->nestra())),
      _invoices(std::make_unique<InvoiceService>(_store->nestra(), InvoiceStock::of(*_stock))),
      _notifications(std::make_unique<NotificationInbox>(_store->nestra(), *_preferences, _cloud->firestore(),
                                                         _cloud->messaging(), [this] { return signedInUid(); })),
      _localSyncData(std::make_unique<LocalNestraSyncService>(_store->nestra(), [this] { return _currentUserId(); })),
      _localSyncMerge(std::make_unique<LocalSyncMerge>(_store->nestra(), *_stock, [this] { return _currentUserId(); })),
      _desktopExchange(std::make_unique<LocalDesktopExchange>(_store->nestra(), *_localSyncMerge, *_localSyncData)),
      _lanBoxWatchers(std::make_unique<LanBoxWatchers>(
          _store->nestra(), [merge = _localSyncMerge.get()] { return merge->remoteApplyDepth(); })),
      _localSync(std::make_unique<LocalSyncService>(std::move(localSync))) {
    // Set in the body rather than by fixed wiring, so tests can overwrite them with fakes
    // afterwards.
    identity = _cloudIdentity.get();
    documents = _cloudDocuments.get();
    stopLocalSync = [this] { return _stopLocalSync(); };
    requestLocalSync = [this] { _localSync->requestSync(); };
}

// Gives an empty string when nobody is signed in, because the sync services take a plain
// std::string.
std::string AppContext::_currentUserId() const {
    const std::optional<QString> uid = signedInUid();
    return uid ? uid->toStdString() : std::string();
}

// The client is disconnected synchronously first; only then is the desktop server's stop awaited.
QCoro::Task<void> AppContext::_stopLocalSync() {
    _localSync->disconnectClient();
    co_await _localSync->stopDesktopServer();
}

// Defaulted here, where the owned classes are complete types, so the unique_ptrs to classes that
// the header only forward-declares can be destroyed.
AppContext::~AppContext() = default;

// Gives none both when no identity is set and when no user is signed in.
std::optional<QString> AppContext::signedInUid() const {
    if (!identity) return std::nullopt;
    auto user = identity->currentUser();
    if (!user) return std::nullopt;
    return user->uid;
}

}  // namespace quorvane
