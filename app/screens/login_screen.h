// The sign-in screen: e-mail and password, the password-reset mail, the way to sign-up.
#pragma once

#include "ui/screen.h"

#include <qcoro/qcorotask.h>

class QPushButton;

namespace quorvane::ui {
class BusyButton;
class TextField;
}  // namespace quorvane::ui

namespace quorvane {
class AppContext;
}

namespace quorvane::screens {

class LoginScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit LoginScreen(AppContext& context);

    // Signs in and replaces this screen with the dashboard, the context's dashboardScreen (the
    // "Login" button, and the password field's done action while not busy).
    QCoro::Task<void> login();
    // Sends the password-reset mail, asking for the address when the field is empty.
    QCoro::Task<void> forgotPassword();
    bool isBusy() const { return _busy; }

    ui::TextField* emailField() const { return _email; }
    ui::TextField* passwordField() const { return _password; }
    ui::BusyButton* loginButton() const { return _loginButton; }
    QPushButton* forgotButton() const { return _forgotButton; }
    QPushButton* signUpButton() const { return _signUpButton; }

private:
    AppContext& _context;
    void setBusy(bool busy);

    ui::TextField* _email;
    ui::TextField* _password;
    ui::BusyButton* _loginButton;
    QPushButton* _forgotButton;
    QPushButton* _signUpButton;
    bool _busy = false;
};

}  // namespace quorvane::screens
