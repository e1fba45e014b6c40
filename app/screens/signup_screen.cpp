/*
 * Builds the sign-up form, checks it, then runs registration as a coroutine: create the identity
 * account, write the profile document under the new uid, sign out and replace this screen with the
 * login screen. While the coroutine runs, _busy (set through setBusy) locks the register and login
 * buttons and the state drop-down. Failures are reported according to how far the sequence got,
 * which accountCreated and profileSaved track.
 */
#include "screens/signup_screen.h"

#include "app_context.h"
#include "screens/account_texts.h"
#include "screens/login_screen.h"
#include "screens/screen_support.h"
#include "ui/app_bar.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane::screens {

SignupScreen::SignupScreen(AppContext& context) : _context(context) {
    setObjectName("SignupScreen");
    setAppBar(new ui::AppBar("Sign Up - Quorvane"));

    const ui::ScrollPage page = ui::scrollPage(this, QMargins(20, 20, 20, 24), 12, 560);
    QWidget* column = page.column;
    QVBoxLayout* col = page.layout;

    auto* heading = new QLabel("Create New Account", column);
    ui::setTextStyle(heading, 24, QFont::Bold, ui::colors::primary);
    col->addWidget(heading, 0, Qt::AlignHCenter);
    auto* intro = new QLabel("Enter your details once. They will be saved with your account.", column);
    intro->setAlignment(Qt::AlignCenter);
    intro->setWordWrap(true);
    ui::setTextStyle(intro, 14, QFont::Normal, ui::colors::grey);
    col->addWidget(intro);

    _name = new ui::TextField({.label = "Name", .icon = ui::Icon("person")}, column);
    _name->setValidator(requiredNameError);
    _mobile = new ui::TextField({.label = "Mobile Number", .icon = ui::Icon("phone"), .maxLength = 10}, column);
    _mobile->setValidator(mobileNumberError);
    _pin = new ui::TextField({.label = "PIN Code", .icon = ui::Icon("pin_drop"), .maxLength = 6}, column);
    _pin->setValidator(pinCodeError);
    _state = new ui::DropdownField("State", indianStateNames(), column);
    _state->setHint("State");
    _state->setLeadingIcon("map");
    _state->setValidator(stateError);
    _email = new ui::TextField({.label = "E-mail", .icon = ui::Icon("email")}, column);
    _email->setValidator(emailError);
    _password = new ui::TextField({.label = "Password", .icon = ui::Icon("lock"), .obscure = true}, column);
    _password->setValidator(passwordError);
    // Words start with capitals in the name field.
    connect(_name->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) {
        QString out = t;
        for (qsizetype i = 0; i < out.size(); ++i)
            if ((i == 0 || out[i - 1].isSpace()) && out[i].isLower()) out[i] = out[i].toUpper();
        if (out != t) {
            const int pos = _name->lineEdit()->cursorPosition();
            _name->lineEdit()->setText(out);
            _name->lineEdit()->setCursorPosition(pos);
        }
    });
    for (QWidget* w : std::initializer_list<QWidget*>{_name, _mobile, _pin, _state, _email, _password})
        col->addWidget(w);

    _register = new ui::BusyButton("REGISTER", "primary", column);
    _register->setFixedHeight(50);
    _register->setFont(ui::font(18, QFont::Bold));
    col->addWidget(_register);
    connect(_register, &QPushButton::clicked, this, [this] { registerUser(); });

    _login = new QPushButton("Already have an account? Login here", column);
    _login->setProperty("kind", "text");
    col->addWidget(_login, 0, Qt::AlignHCenter);
    connect(_login, &QPushButton::clicked, this, [this] {
        // Ignored while a registration runs, so the running coroutine's screen is not replaced by
        // this button.
        if (!_busy && navigator()) navigator()->pushReplacement(new LoginScreen(_context));
    });
    col->addStretch(1);
    setBody(page.scroll);
}

// Among the inputs only the state drop-down's combo box is disabled; the text fields stay
// editable.
void SignupScreen::setBusy(bool busy) {
    _busy = busy;
    _register->setBusy(busy);
    _login->setEnabled(!busy);
    _state->comboBox()->setEnabled(!busy);
}

bool SignupScreen::validateForm() {
    bool ok = true;
    // Each validate() is called before the && so every field runs and shows its own message even
    // after an earlier one failed; the order follows the form's layout.
    for (ui::TextField* f : {_name, _mobile, _pin}) ok = f->validate() && ok;
    ok = _state->validate() && ok;
    for (ui::TextField* f : {_email, _password}) ok = f->validate() && ok;
    return ok;
}

QCoro::Task<void> SignupScreen::registerUser() {
    if (!validateForm()) co_return;
    // A second check on the state: an empty or absent selection stops registration with its own
    // message.
    const QString state = _state->currentText().value_or(QString());
    if (state.isEmpty()) {
        ui::SnackBar::error(this, "Please select your State.", 4000);
        co_return;
    }
    setBusy(true);
    // The field texts and the context reference are taken into locals before the first co_await,
    // because the screen may be destroyed after it; self is checked before the screen is touched
    // again.
    QPointer<SignupScreen> self(this);
    AppContext& services = _context;
    const QString name = _name->text().trimmed();
    const QString mobile = _mobile->text().trimmed();
    const QString pin = _pin->text().trimmed();
    const QString email = _email->text().trimmed();
    const QString password = _password->text().trimmed();
    bool accountCreated = false;
    bool profileSaved = false;
    std::optional<QString> profileError;
    try {
        auto user = co_await services.identity->createUser(email, password);
        if (!user) throw AppError("Account creation failed.");
        accountCreated = true;
        nestra::Value::Map profile;
        profile.set("uid", nestra::Value(user->uid.toStdString()));
        profile.set("name", nestra::Value(name.toStdString()));
        profile.set("mobileNumber", nestra::Value(mobile.toStdString()));
        // Stores the address the identity service returns when it has one, otherwise the one
        // typed.
        profile.set("email", nestra::Value(user->email.value_or(email).toStdString()));
        profile.set("pinCode", nestra::Value(pin.toStdString()));
        profile.set("state", nestra::Value(state.toStdString()));
        const QString path = "users/" + user->uid + "/profile/details";
        QStringList stamped;
        stamped << QStringLiteral("createdAt") << QStringLiteral("updatedAt");
        co_await services.documents->setDocument(path, std::move(profile), true, stamped);
        profileSaved = true;
        co_await services.identity->signOut();
        // On success the busy state is left on, because the screen is replaced straight away.
        if (!ui::alive(self)) co_return;
        ui::SnackBar::success(this, "Account created successfully. Please login with your Email and Password.", 4000);
        navigator()->pushReplacement(new LoginScreen(_context));
        co_return;
    } catch (const cloud::AuthError& e) {
        if (accountCreated) {
            // The account exists but its set-up did not finish (the sign-out failed).
            logLine("Sign-up completion error: " + errorText(e));
            if (ui::alive(self))
                ui::SnackBar::error(this, "Your account was created, but setting it up failed: " + errorText(e) +
                                              " Please login with your Email and Password.");
        } else if (ui::alive(self)) {
            ui::SnackBar::error(this, signUpErrorText(e.code(), e.message()));
        }
    } catch (const std::exception& e) {
        if (profileSaved) {
            // The profile is stored; only the sign-out failed.
            logLine("Sign-up completion error: " + errorText(e));
            if (ui::alive(self))
                ui::SnackBar::error(this, "Your account was created, but setting it up failed: " + errorText(e) +
                                              " Please login with your Email and Password.");
        } else if (accountCreated) {
            // Only recorded here: a coroutine cannot co_await inside a catch handler, so the
            // sign-out for this case runs after the try block.
            profileError = errorText(e);
        } else if (ui::alive(self)) {
            ui::SnackBar::error(this, "Unable to create account: " + errorText(e));
        }
    }
    if (profileError) {
        // The profile write failed after the account was made: do not leave the new user
        // signed in behind the sign-up screen, and say that the account exists.
        logLine("Sign-up profile error: " + *profileError);
        // A failure of this sign-out is only logged, so the user still sees the profile message
        // below.
        try {
            co_await services.identity->signOut();
        } catch (const std::exception& signOutError) {
            logLine("Sign-up sign-out error: " + errorText(signOutError));
        }
        if (ui::alive(self))
            ui::SnackBar::error(this, "Your account was created, but saving your profile failed: " + *profileError +
                                          " Please login with your Email and Password.");
    }
    // Reached by every failure path; the button and fields come back only while the screen still
    // exists.
    if (ui::alive(self)) setBusy(false);
}

}  // namespace quorvane::screens
