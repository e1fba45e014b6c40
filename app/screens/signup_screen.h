// The sign-up screen: registers an account, stores the user's profile document once, signs the
// new user out and returns to the sign-in screen.
#pragma once

#include "ui/screen.h"

#include <qcoro/qcorotask.h>

class QPushButton;

namespace quorvane::ui {
class BusyButton;
class DropdownField;
class TextField;
}  // namespace quorvane::ui

namespace quorvane {
class AppContext;
}

namespace quorvane::screens {

class SignupScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit SignupScreen(AppContext& context);

    // The "REGISTER" button.
    QCoro::Task<void> registerUser();
    bool isBusy() const { return _busy; }

    ui::TextField* nameField() const { return _name; }
    ui::TextField* mobileField() const { return _mobile; }
    ui::TextField* pinField() const { return _pin; }
    ui::DropdownField* stateField() const { return _state; }
    ui::TextField* emailField() const { return _email; }
    ui::TextField* passwordField() const { return _password; }
    ui::BusyButton* registerButton() const { return _register; }
    QPushButton* loginButton() const { return _login; }

private:
    AppContext& _context;
    void setBusy(bool busy);
    bool validateForm();

    ui::TextField* _name;
    ui::TextField* _mobile;
    ui::TextField* _pin;
    ui::DropdownField* _state;
    ui::TextField* _email;
    ui::TextField* _password;
    ui::BusyButton* _register;
    QPushButton* _login;
    bool _busy = false;
};

}  // namespace quorvane::screens
