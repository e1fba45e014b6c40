/*
 * Provides Identity and CloudDocuments adapters over the cloud clients' application-wide
 * instances, plus a process-wide AppServices pointer that start-up or a test sets. current()
 * throws when nothing has been set. The free signedInUid() answers none in that case, so it can be
 * called before set-up.
 */
#include "app_services.h"

#include "cloud/firestore.h"
#include "util/errors.h"

namespace quorvane {

std::optional<cloud::CloudUser> CloudIdentity::currentUser() const {
    return cloud::Auth::instance().currentUser();
}

QCoro::Task<std::optional<cloud::CloudUser>> CloudIdentity::signIn(QString email, QString password) {
    co_return co_await cloud::Auth::instance().signInWithEmailAndPassword(std::move(email),
                                                                           std::move(password));
}

QCoro::Task<std::optional<cloud::CloudUser>> CloudIdentity::createUser(QString email, QString password) {
    co_return co_await cloud::Auth::instance().createUserWithEmailAndPassword(std::move(email),
                                                                               std::move(password));
}

QCoro::Task<void> CloudIdentity::sendPasswordResetEmail(QString email) {
    co_await cloud::Auth::instance().sendPasswordResetEmail(std::move(email));
}

QCoro::Task<void> CloudIdentity::signOut() { co_await cloud::Auth::instance().signOut(); }

QCoro::Task<std::optional<nestra::Value::Map>> FirestoreDocuments::getDocument(QString path) {
    co_return co_await cloud::Firestore::instance().getDocument(std::move(path));
}

QCoro::Task<void> FirestoreDocuments::setDocument(QString path, nestra::Value::Map fields, bool merge,
                                                  QStringList serverTimestampFields) {
    co_await cloud::Firestore::instance().setDocument(std::move(path), std::move(fields), merge,
                                                      std::move(serverTimestampFields));
}

namespace {
// A function-local static, so the pointer starts as null on first use. setCurrent(nullptr) clears
// it again.
AppServices*& currentServices() {
    static AppServices* s = nullptr;
    return s;
}
}  // namespace

AppServices& AppServices::current() {
    // Throws a StateError instead of dereferencing null when setCurrent has not run.
    if (!currentServices()) throw StateError("The application's services are not set up.");
    return *currentServices();
}

void AppServices::setCurrent(AppServices* services) { currentServices() = services; }

// Reads the pointer directly instead of calling current(), so a missing services object or
// identity gives none rather than an exception.
std::optional<QString> signedInUid() {
    auto* s = currentServices();
    if (!s || !s->identity) return std::nullopt;
    auto user = s->identity->currentUser();
    if (!user) return std::nullopt;
    return user->uid;
}

}  // namespace quorvane
