/*
 * Builds the admin document path for a uid and decides admin status from that document's isAdmin
 * field.
 */
#include "services/admin_status.h"

namespace quorvane {

QString adminUserDocumentPath(const QString& uid) { return "admin_users/" + uid; }

bool isAdministrator(const std::optional<nestra::Value::Map>& adminUserDocument) {
    if (!adminUserDocument) return false;
    const nestra::Value& flag = adminUserDocument->get("isAdmin");
    return flag.isBool() && flag.asBool();
}

}  // namespace quorvane
