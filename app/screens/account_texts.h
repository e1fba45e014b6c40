// The fixed texts of the account screens: identity-service error codes to messages, and the
// validators of the sign-up form.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane::screens {

// Sign-in failure: the text for the code, else the service's message, else the fallback.
QString signInErrorText(const QString& code, const QString& message);
// Password-reset failure.
QString passwordResetErrorText(const QString& code, const QString& message);
// Sign-up failure.
QString signUpErrorText(const QString& code, const QString& message);

// Whether an e-mail address has the shape name@domain.tld (no blanks, one "@").
bool looksLikeEmail(const QString& email);

// Sign-up validators: an error text, or none.
std::optional<QString> requiredNameError(const QString& text);
std::optional<QString> mobileNumberError(const QString& text);
std::optional<QString> pinCodeError(const QString& text);
std::optional<QString> emailError(const QString& text);
std::optional<QString> passwordError(const QString& text);
std::optional<QString> stateError(const QString& selected);

// The states and union territories of India, in the order offered.
const QStringList& indianStateNames();

}  // namespace quorvane::screens
