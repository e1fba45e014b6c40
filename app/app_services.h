// What the application shell's screens reach besides the store: the identity service and the
// document store (behind small interfaces, so that screens can be driven without a network),
// the preferences, the image picker, the unread counter of the bell, and the entries into
// screens and services that other parts of the application provide. An entry left empty keeps
// its button or tile off the screen.
#pragma once

#include "cloud/auth.h"
#include "object/value.h"
#include "ui/listenable.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace nestra {
class Nestra;
}

namespace quorvane {

namespace platform {
class Preferences;
class ImagePicker;
}  // namespace platform
namespace ui {
class Screen;
}
struct CompanyModel;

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

// The real services: the cloud clients' application instances.
class CloudIdentity : public Identity {
public:
    std::optional<cloud::CloudUser> currentUser() const override;
    QCoro::Task<std::optional<cloud::CloudUser>> signIn(QString email, QString password) override;
    QCoro::Task<std::optional<cloud::CloudUser>> createUser(QString email, QString password) override;
    QCoro::Task<void> sendPasswordResetEmail(QString email) override;
    QCoro::Task<void> signOut() override;
};

class FirestoreDocuments : public CloudDocuments {
public:
    QCoro::Task<std::optional<nestra::Value::Map>> getDocument(QString path) override;
    QCoro::Task<void> setDocument(QString path, nestra::Value::Map fields, bool merge,
                                  QStringList serverTimestampFields) override;
};

struct AppServices {
    // The store engine, with the application's boxes open.
    nestra::Nestra* store = nullptr;
    Identity* identity = nullptr;
    CloudDocuments* documents = nullptr;
    platform::Preferences* preferences = nullptr;
    platform::ImagePicker* imagePicker = nullptr;

    // The number of unread inbox records that the dashboard's bell shows.
    ui::ValueNotifier<int>* unreadCount = nullptr;
    // Recounts the unread records (started without waiting).
    std::function<void()> refreshUnreadCount;
    // The support e-mail address shown by the menu (a setting).
    QString supportEmail;

    // Screens of other parts of the application.
    std::function<ui::Screen*(const CompanyModel&)> homeScreen;
    std::function<ui::Screen*()> notificationScreen;
    std::function<ui::Screen*()> backupScreen;
    std::function<ui::Screen*()> ewayBillScreen;
    std::function<ui::Screen*()> adminPanelScreen;
    // Whether the e-way bill feature is on for the signed-in user.
    std::function<QCoro::Task<bool>()> canUseEwayBill;
    // Stops the LAN server and disconnects the LAN client (logout).
    std::function<QCoro::Task<void>()> stopLocalSync;
    // Ends the Google Drive connection (the menu's logout).
    std::function<QCoro::Task<void>()> disconnectGoogleDrive;

    // The application's services. Set once by start-up (tests set their own).
    static AppServices& current();
    static void setCurrent(AppServices* services);
};

// The signed-in user's id, or none.
std::optional<QString> signedInUid();

}  // namespace quorvane
