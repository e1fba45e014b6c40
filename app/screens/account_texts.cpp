/*
 * Turns the error codes of sign-in, password reset and sign-up into texts for the user, and checks
 * the fields of the account forms. Each error function looks the code up in its own fixed table;
 * when the code is not there it uses the service's message, and when that is empty a fixed
 * fallback text. Each field check gives an error text, or none when the field is acceptable. The
 * pattern checks go through fullMatch, which only accepts a pattern that covers the whole text.
 */
#include "screens/account_texts.h"

#include <QHash>
#include <QRegularExpression>

namespace quorvane::screens {

namespace {
QString lookup(const QHash<QString, QString>& table, const QString& code, const QString& message,
               const char* fallback) {
    // The table wins over the message: "user-disabled" gives the table's text whatever message
    // came with it, while an unknown code with an empty message gives the fallback.
    if (auto it = table.find(code); it != table.end()) return *it;
    return message.isEmpty() ? QString(fallback) : message;
}

bool fullMatch(const char* pattern, const QString& text) {
    // \A and \z anchor both ends, and the non-capturing group keeps any alternation inside the
    // anchors, so a pattern such as "a|b" cannot match just a prefix or a suffix. The expression
    // is compiled anew on every call.
    const QRegularExpression re(QString("\\A(?:") + pattern + ")\\z");
    return re.match(text).hasMatch();
}
}  // namespace

QString signInErrorText(const QString& code, const QString& message) {
    // Each table is built once, on the first call. The same code can map to different texts in
    // different tables: "invalid-email" has a separate wording in each of the three.
    static const QHash<QString, QString> table{
        {"invalid-email", "Invalid email address."},
        {"user-not-found", "No account found with this email."},
        {"wrong-password", "Email or password is incorrect."},
        {"invalid-credential", "Email or password is incorrect."},
        {"user-disabled", "This account has been disabled."},
        {"too-many-requests", "Too many attempts. Please try again later."},
        {"network-request-failed", "Internet connection problem."},
        {"operation-not-allowed", "Email/Password login is not enabled in Firebase."},
    };
    return lookup(table, code, message, "Login failed. Please try again.");
}

QString passwordResetErrorText(const QString& code, const QString& message) {
    static const QHash<QString, QString> table{
        {"invalid-email", "Invalid email address. Please check the email."},
        {"user-not-found", "No QuorvaneApp account found with this email."},
        {"user-disabled", "This account has been disabled."},
        {"too-many-requests", "Too many reset requests. Please wait and try again later."},
        {"network-request-failed", "Internet connection problem. Please check your internet."},
        {"operation-not-allowed", "Password reset is disabled in Firebase Authentication."},
        {"invalid-action-code", "The password reset request is invalid or expired."},
        {"expired-action-code", "The password reset link has expired. Please request a new one."},
    };
    return lookup(table, code, message, "Unable to send password reset email.");
}

QString signUpErrorText(const QString& code, const QString& message) {
    static const QHash<QString, QString> table{
        {"email-already-in-use", "This email is already registered. Please login."},
        {"invalid-email", "Please enter a valid email address."},
        {"weak-password", "Password is too weak. Use at least 6 characters."},
        {"operation-not-allowed", "Email/Password registration is not enabled in Firebase."},
        {"network-request-failed", "Internet connection problem. Please try again."},
    };
    return lookup(table, code, message, "Unable to create account.");
}

bool looksLikeEmail(const QString& email) { return fullMatch("[^@\\s]+@[^@\\s]+\\.[^@\\s]+", email); }

std::optional<QString> requiredNameError(const QString& text) {
    if (text.trimmed().isEmpty()) return QString("Name is required.");
    return std::nullopt;
}

std::optional<QString> mobileNumberError(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return QString("Mobile Number is required.");
    // The trimmed text must be exactly ten digits starting with 6 to 9: "9876543210" passes, while
    // "5876543210" and "98765 43210" fail.
    if (!fullMatch("[6-9][0-9]{9}", t)) return QString("Enter a valid 10-digit mobile number.");
    return std::nullopt;
}

std::optional<QString> pinCodeError(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return QString("PIN Code is required.");
    // Exactly six digits after trimming: "110001" passes, while "11000" and "11000a" fail.
    if (!fullMatch("[0-9]{6}", t)) return QString("Enter a valid 6-digit PIN Code.");
    return std::nullopt;
}

std::optional<QString> emailError(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return QString("E-mail is required.");
    // The trimmed text is checked, so spaces around an address do not make it fail.
    if (!looksLikeEmail(t)) return QString("Enter a valid E-mail address.");
    return std::nullopt;
}

std::optional<QString> passwordError(const QString& text) {
    // Not trimmed, unlike the other fields: spaces count as characters, and size counts UTF-16
    // code units, so six spaces pass the check.
    if (text.isEmpty()) return QString("Password is required.");
    if (text.size() < 6) return QString("Password must be at least 6 characters.");
    return std::nullopt;
}

std::optional<QString> stateError(const QString& selected) {
    // Checks only for emptiness: a non-empty selection is not compared with indianStateNames.
    if (selected.isEmpty()) return QString("State is required.");
    return std::nullopt;
}

const QStringList& indianStateNames() {
    static const QStringList names{
        "Andhra Pradesh", "Arunachal Pradesh", "Assam", "Bihar", "Chhattisgarh", "Goa", "Gujarat",
        "Haryana", "Himachal Pradesh", "Jharkhand", "Karnataka", "Kerala", "Madhya Pradesh",
        "Maharashtra", "Manipur", "Meghalaya", "Mizoram", "Nagaland", "Odisha", "Punjab",
        "Rajasthan", "Sikkim", "Tamil Nadu", "Telangana", "Tripura", "Uttar Pradesh",
        "Uttarakhand", "West Bengal", "Andaman and Nicobar Islands", "Chandigarh",
        "Dadra and Nagar Haveli and Daman and Diu", "Delhi", "Jammu and Kashmir", "Ladakh",
        "Lakshadweep", "Puducherry"};
    // Returns a reference to the same list every time; the list is built on the first call.
    return names;
}

}  // namespace quorvane::screens
