// The application context: made once at start-up and handed to every screen (tests make their
// own). It owns the store engine, the cloud clients, the preferences and the services, and holds
// what the screens reach besides them: the identity service and the document store (behind small
// interfaces, so that screens can be driven without a network), the image picker, the unread
// counter of the bell, and the entries into screens and services that other parts of the
// application provide. An entry left empty keeps its button or tile off the screen.
#pragma once

#include "cloud/auth.h"
#include "object/value.h"
#include "services/lan_sync/local_sync_service.h"
#include "ui/listenable.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nestra {
class FileSystem;
}
namespace nestra_ui {
class QtEngine;
}

namespace quorvane {

namespace cloud {
class CloudApp;
class CredentialStore;
class Firestore;
struct Config;
}  // namespace cloud
namespace platform {
class Preferences;
class ImagePicker;
class PrintingService;
}  // namespace platform
namespace ui {
class Screen;
}
struct CompanyModel;
class CompanyService;
class InvoiceService;
class NotificationInbox;
class ProductService;
class StockService;
class LocalNestraSyncService;
class LocalSyncMerge;
class LocalDesktopExchange;
class LanBoxWatchers;

// The identity service as the account screens use it. Failures of the service raise
// cloud::AuthError (with its code); anything else is an ordinary error.
class Identity {
public:
    virtual ~Identity() = default;
    virtual std::optional<cloud::CloudUser> currentUser() const = 0;
    virtual QCoro::Task<std::optional<cloud::CloudUser>> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<std::optional<cloud::CloudUser>> createUser(QString email, QString password) = 0;
    virtual QCoro::Task<void> sendPasswordResetEmail(QString email) = 0;
    virtual QCoro::Task<void> signOut() = 0;
};

// The cloud document store as the shell uses it.
class CloudDocuments {
public:
    virtual ~CloudDocuments() = default;
    // The document's fields, or none when it does not exist.
    virtual QCoro::Task<std::optional<nestra::Value::Map>> getDocument(QString path) = 0;
    // Fields named in serverTimestampFields get the service's time of the write.
    virtual QCoro::Task<void> setDocument(QString path, nestra::Value::Map fields, bool merge,
                                          QStringList serverTimestampFields) = 0;
};

// The real services: the cloud clients of a cloud app.
class CloudIdentity : public Identity {
public:
    explicit CloudIdentity(cloud::Auth& auth) : _auth(auth) {}
    std::optional<cloud::CloudUser> currentUser() const override;
    QCoro::Task<std::optional<cloud::CloudUser>> signIn(QString email, QString password) override;
    QCoro::Task<std::optional<cloud::CloudUser>> createUser(QString email, QString password) override;
    QCoro::Task<void> sendPasswordResetEmail(QString email) override;
    QCoro::Task<void> signOut() override;

private:
    cloud::Auth& _auth;
};

class FirestoreDocuments : public CloudDocuments {
public:
    explicit FirestoreDocuments(cloud::Firestore& firestore) : _firestore(firestore) {}
    QCoro::Task<std::optional<nestra::Value::Map>> getDocument(QString path) override;
    QCoro::Task<void> setDocument(QString path, nestra::Value::Map fields, bool merge,
                                  QStringList serverTimestampFields) override;

private:
    cloud::Firestore& _firestore;
};

class AppContext {
public:
    // Makes the store engine (over `files`; null: the real file system; not yet pointed at a
    // folder), the cloud clients from `config` with `credentials` keeping the session (null: in
    // memory), and the services. The support e-mail address is the config's. `localSync` sets up
    // the LAN sync facade: the defaults serve on every IPv4 interface at port 8765 with discovery
    // on 8766 and pair with desktops at 8765; tests bind 127.0.0.1 and port 0 instead.
    AppContext(cloud::Config config, std::shared_ptr<cloud::CredentialStore> credentials,
               std::unique_ptr<platform::Preferences> preferences,
               std::shared_ptr<nestra::FileSystem> files = nullptr, LocalSyncService::Options localSync = {});
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The store engine, with the application's boxes open once start-up has run.
    nestra_ui::QtEngine& store() { return *_store; }
    cloud::CloudApp& cloud() { return *_cloud; }
    platform::Preferences& preferences() { return *_preferences; }
    StockService& stock() { return *_stock; }
    ProductService& products() { return *_products; }
    CompanyService& companies() { return *_companies; }
    InvoiceService& invoices() { return *_invoices; }
    // The device's notification inbox (records, unread count, broadcast history copy).
    NotificationInbox& notifications() { return *_notifications; }
    // LAN sync: the facade (server, client, debounced runs), its data side over the boxes, the
    // merges, the desktop exchange (what the server hands every exchange to, once the dashboard
    // has given it to the facade) and the box watchers.
    LocalSyncService& localSync() { return *_localSync; }
    LocalNestraSyncService& localSyncData() { return *_localSyncData; }
    LocalSyncMerge& localSyncMerge() { return *_localSyncMerge; }
    LocalDesktopExchange& desktopExchange() { return *_desktopExchange; }
    LanBoxWatchers& lanBoxWatchers() { return *_lanBoxWatchers; }

    // The signed-in user's id, or none.
    std::optional<QString> signedInUid() const;

    // The cloud app's identity client and document store unless a test put others in place.
    Identity* identity = nullptr;
    CloudDocuments* documents = nullptr;
    platform::ImagePicker* imagePicker = nullptr;
    // Printing and sharing PDF documents (none: the print and share actions are left out).
    platform::PrintingService* printing = nullptr;

    // The number of unread inbox records that the dashboard's bell shows.
    ui::ValueNotifier<int>* unreadCount = nullptr;
    // Recounts the unread records (started without waiting).
    std::function<void()> refreshUnreadCount;
    // The support e-mail address shown by the menu (a setting).
    QString supportEmail;

    // Screens of other parts of the application.
    // The dashboard, which a sign-in replaces the sign-in screen with.
    std::function<ui::Screen*()> dashboardScreen;
    std::function<ui::Screen*(const CompanyModel&)> homeScreen;
    std::function<ui::Screen*()> notificationScreen;
    std::function<ui::Screen*()> backupScreen;
    std::function<ui::Screen*()> ewayBillScreen;
    std::function<ui::Screen*()> adminPanelScreen;
    // The e-way bill feature switch, opened from the admin panel.
    std::function<ui::Screen*()> ewayBillAdminScreen;
    // Whether the e-way bill feature is on for the signed-in user.
    std::function<QCoro::Task<bool>()> canUseEwayBill;
    // Stops the LAN server and disconnects the LAN client (logout).
    std::function<QCoro::Task<void>()> stopLocalSync;
    // Asks the LAN sync for a run after a local change of products or stock (started without
    // waiting): the facade's requestSync, as the context sets it.
    std::function<void()> requestLocalSync;
    // Ends the Google Drive connection (the menu's logout).
    std::function<QCoro::Task<void>()> disconnectGoogleDrive;

private:
    // Declared in the order of construction; destroyed the other way round.
    std::unique_ptr<platform::Preferences> _preferences;
    std::unique_ptr<nestra_ui::QtEngine> _store;
    std::unique_ptr<cloud::CloudApp> _cloud;
    std::unique_ptr<CloudIdentity> _cloudIdentity;
    std::unique_ptr<FirestoreDocuments> _cloudDocuments;
    std::unique_ptr<StockService> _stock;
    std::unique_ptr<ProductService> _products;
    std::unique_ptr<CompanyService> _companies;
    std::unique_ptr<InvoiceService> _invoices;
    std::unique_ptr<NotificationInbox> _notifications;
    std::unique_ptr<LocalNestraSyncService> _localSyncData;
    std::unique_ptr<LocalSyncMerge> _localSyncMerge;
    std::unique_ptr<LocalDesktopExchange> _desktopExchange;
    std::unique_ptr<LanBoxWatchers> _lanBoxWatchers;
    std::unique_ptr<LocalSyncService> _localSync;

    std::string _currentUserId() const;
    QCoro::Task<void> _stopLocalSync();
};

}  // namespace quorvane
