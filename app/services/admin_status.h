// Who is an administrator: the user whose document admin_users/<uid> in the cloud document store
// has `isAdmin` set to the boolean true. The menu and the admin panel read that document and ask
// here, so both apply the same rule.
#pragma once

#include <QString>

#include <optional>

#include "object/value.h"

namespace quorvane {

// "admin_users/<uid>"
QString adminUserDocumentPath(const QString& uid);

// Whether the admin_users document (none: missing) makes its user an administrator: only the
// boolean true does (not the text "true", not the number 1).
bool isAdministrator(const std::optional<nestra::Value::Map>& adminUserDocument);

}  // namespace quorvane
