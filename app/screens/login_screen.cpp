/*
 * Drives the sign-in screen: it checks the e-mail and password fields, signs in through the
 * context's identity service, stores the signed-in user in the preferences and replaces itself
 * with the dashboard. It also sends password-reset mail, opening a small dialog when the e-mail
 * field is empty, and pushes the sign-up screen. setBusy keeps the login button's busy look and
 * the other buttons in step with _busy while a request runs.
 */
#include "screens/login_screen.h"

#include "app_context.h"
#include "platform/preferences.h"
#include "screens/account_texts.h"
#include "screens/screen_support.h"
#include "screens/signup_screen.h"
#include "ui/app_bar.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane::screens {

namespace {

// The reset dialog: completes with the trimmed address, or none when cancelled.
QCoro::Task<std::optional<QString>> askResetAddress(QWidget* context) {
    // The dialog returns its value through close(); closing without a value yields an invalid
    // QVariant, which becomes nullopt.
    auto* dialog = new ui::Dialog("Forgot Password");
    dialog->setObjectName("resetDialog");
    auto* field = new ui::TextField(
        {.label = "Registered Email", .icon = ui::Icon("email"), .hint = "Enter your registered email"},
        dialog->panel());
    field->setObjectName("resetEmail");
    dialog->contentLayout()->addWidget(field);
    QObject::connect(field, &ui::TextField::submitted, dialog,
                     [dialog, field] { dialog->close(field->text().trimmed()); });
    QObject::connect(dialog->addAction("CANCEL"), &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(dialog->addAction("SEND LINK", "text"), &QPushButton::clicked, dialog, [dialog, field] {
        const QString text = field->text().trimmed();
        // An empty field keeps the dialog open and shows an error on the dialog itself.
        if (text.isEmpty()) {
            ui::SnackBar::error(dialog, "Please enter your email address.", 4000);
            return;
        }
        dialog->close(text);
    });
    field->lineEdit()->setFocus();
    const QVariant r = co_await dialog->open(context);
    if (!r.isValid()) co_return std::nullopt;
    co_return r.toString();
}

}  // namespace

LoginScreen::LoginScreen(AppContext& context) : _context(context) {
    setObjectName("LoginScreen");
    setAppBar(new ui::AppBar("QuorvaneApp"));

    const ui::ScrollPage page = ui::scrollPage(this, QMargins(20, 24, 20, 24), 16, 500);
    QWidget* column = page.column;
    QVBoxLayout* col = page.layout;

    col->addWidget(makeLogo(150, column), 0, Qt::AlignHCenter);
    auto* welcome = new QLabel("Welcome to QuorvaneApp", column);
    welcome->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(welcome, 25, QFont::Bold);
    col->addWidget(welcome);

    _email = new ui::TextField({.label = "Email", .icon = ui::Icon("email")}, column);
    _email->setObjectName("email");
    col->addWidget(_email);
    _password = new ui::TextField({.label = "Password", .icon = ui::Icon("lock"), .obscure = true}, column);
    _password->setObjectName("password");
    col->addWidget(_password);
    // Enter in the e-mail field moves focus to the password field.
    connect(_email, &ui::TextField::submitted, this, [this] { _password->lineEdit()->setFocus(); });
    connect(_password, &ui::TextField::submitted, this, [this] {
        // Enter in the password field does nothing while a request runs, so it cannot start a
        // second sign-in.
        if (!_busy) login();
    });

    _forgotButton = new QPushButton("Forgot Password?", column);
    _forgotButton->setProperty("kind", "text");
    _forgotButton->setFont(ui::font(14, QFont::DemiBold));
    col->addWidget(_forgotButton, 0, Qt::AlignRight);
    connect(_forgotButton, &QPushButton::clicked, this, [this] { forgotPassword(); });

    _loginButton = new ui::BusyButton("Login", "primary", column);
    _loginButton->setFixedHeight(48);
    _loginButton->setFont(ui::font(16, QFont::Bold));
    _loginButton->setStyleSheet("border-radius: 24px;");
    col->addWidget(_loginButton);
    connect(_loginButton, &QPushButton::clicked, this, [this] { login(); });

    _signUpButton = new QPushButton("Don't have an account? Sign Up", column);
    _signUpButton->setProperty("kind", "text");
    col->addWidget(_signUpButton, 0, Qt::AlignHCenter);
    connect(_signUpButton, &QPushButton::clicked, this, [this] {
        if (navigator()) navigator()->push(new SignupScreen(_context));
    });
    col->addStretch(1);

    setBody(page.scroll);
}

// Only the login button changes its look; the forgot and sign-up buttons are disabled so no other
// action starts mid-request.
void LoginScreen::setBusy(bool busy) {
    _busy = busy;
    _loginButton->setBusy(busy);
    _forgotButton->setEnabled(!busy);
    _signUpButton->setEnabled(!busy);
}

// Both fields are trimmed, so a password made only of spaces counts as empty and is rejected
// before the busy state is set.
QCoro::Task<void> LoginScreen::login() {
    const QString email = _email->text().trimmed();
    const QString password = _password->text().trimmed();
    if (email.isEmpty()) {
        ui::SnackBar::error(this, "Please enter your email.", 4000);
        co_return;
    }
    if (password.isEmpty()) {
        ui::SnackBar::error(this, "Please enter your password.", 4000);
        co_return;
    }
    setBusy(true);
    QPointer<LoginScreen> self(this);
    AppContext& services = _context;
    try {
        auto user = co_await services.identity->signIn(email, password);
        // A null user from signIn is turned into an error, so it reaches the generic handler
        // below.
        if (!user) throw AppError("User login failed.");
        logLine("Firebase login successful.");
        logLine("User UID: " + user->uid);
        logLine("User Email: " + user->email.value_or("null"));
        auto& prefs = services.preferences();
        // The preferences are written before the screen check, so a successful sign-in is recorded
        // even if the screen closed during the request.
        prefs.setBool(platform::prefs::isLoggedIn, true);
        prefs.setString(platform::prefs::loggedInUserUid, user->uid);
        prefs.setString(platform::prefs::loggedInUserEmail, user->email.value_or(QString()));
        if (!ui::alive(self)) co_return;
        navigator()->pushReplacement(_context.dashboardScreen());
        // On success the busy state is never cleared, because the screen is being replaced.
        co_return;
    } catch (const cloud::AuthError& e) {
        logLine("Firebase Error Code: " + e.code());
        logLine("Firebase Error Message: " + e.message());
        if (ui::alive(self)) ui::SnackBar::error(this, signInErrorText(e.code(), e.message()));
    } catch (const std::exception& e) {
        logLine("Unknown Error: " + errorText(e));
        if (ui::alive(self)) ui::SnackBar::error(this, "Something went wrong: " + errorText(e));
    }
    if (ui::alive(self)) setBusy(false);
}

QCoro::Task<void> LoginScreen::forgotPassword() {
    QPointer<LoginScreen> self(this);
    QString email = _email->text().trimmed();
    if (email.isEmpty()) {
        // Only an empty e-mail field opens the dialog; the entered address is written back into
        // the field so it is kept for the login.
        const std::optional<QString> entered = co_await askResetAddress(this);
        if (!entered || entered->trimmed().isEmpty() || !ui::alive(self)) co_return;
        email = entered->trimmed();
        _email->setText(email);
    }
    // An invalid address is rejected before any request is sent; this applies both to the field's
    // text and to the dialog's answer.
    if (!looksLikeEmail(email)) {
        if (ui::alive(self)) ui::SnackBar::error(this, "Please enter a valid email address.", 4000);
        co_return;
    }
    // The busy check comes after the dialog, so the dialog can open during a sign-in, but no mail
    // is sent until that request is done.
    if (_busy) co_return;
    setBusy(true);
    try {
        logLine("Sending Firebase password reset email to: " + email);
        co_await _context.identity->sendPasswordResetEmail(email);
        logLine("Firebase password reset request completed successfully.");
        if (ui::alive(self))
            ui::SnackBar::success(this, "Password reset email sent. Please check Inbox and Spam/Junk folder.", 5000);
    } catch (const cloud::AuthError& e) {
        logLine("Password Reset Error Code: " + e.code());
        logLine("Password Reset Error Message: " + e.message());
        if (ui::alive(self)) ui::SnackBar::error(this, passwordResetErrorText(e.code(), e.message()), 5000);
    } catch (const std::exception& e) {
        logLine("Unknown Password Reset Error: " + errorText(e));
        if (ui::alive(self))
            ui::SnackBar::error(this, "Something went wrong while sending reset email: " + errorText(e), 5000);
    }
    if (ui::alive(self)) setBusy(false);
}

}  // namespace quorvane::screens
