// Sign-in, password reset and sign-up: what reaches the identity service, what is stored, what
// the user reads, and where navigation ends.
#include "shell_fixture.h"

#include "dashboard_screen.h"
#include "screens/account_texts.h"
#include "screens/login_screen.h"
#include "screens/signup_screen.h"
#include "ui/app_bar.h"
#include "ui/modal.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

namespace quorvane::testing {
namespace {

using screens::LoginScreen;
using screens::SignupScreen;

// Each case pairs a mapping function with a service error code, its message and the text the user
// should see. The two quota cases show that a non-empty message passes through as it is, while an
// empty one falls back to the generic sign-in text.
TEST(AccountTexts, ErrorCodesMapToFixedTexts) {
    struct Case {
        QString (*map)(const QString&, const QString&);
        QString code, message, expected;
    };
    const Case cases[] = {
        {screens::signInErrorText, "wrong-password", "x", "Email or password is incorrect."},
        {screens::signInErrorText, "invalid-credential", "", "Email or password is incorrect."},
        {screens::signInErrorText, "network-request-failed", "", "Internet connection problem."},
        {screens::signInErrorText, "quota-exceeded", "Quota exceeded.", "Quota exceeded."},
        {screens::signInErrorText, "quota-exceeded", "", "Login failed. Please try again."},
        {screens::passwordResetErrorText, "user-not-found", "", "No QuorvaneApp account found with this email."},
        {screens::passwordResetErrorText, "expired-action-code", "",
         "The password reset link has expired. Please request a new one."},
        {screens::passwordResetErrorText, "other", "", "Unable to send password reset email."},
        {screens::signUpErrorText, "email-already-in-use", "", "This email is already registered. Please login."},
        {screens::signUpErrorText, "weak-password", "", "Password is too weak. Use at least 6 characters."},
        {screens::signUpErrorText, "other", "Service says no.", "Service says no."},
        {screens::signUpErrorText, "other", "", "Unable to create account."},
    };
    // The code is printed with a failure so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(c.map(c.code, c.message), c.expected) << c.code.toStdString();
}

// Each validator returns nullopt for valid input, else its error text. The padded valid inputs
// show that surrounding spaces are ignored for name, mobile, PIN and email. Six spaces pass the
// password rule because the length counts the text as typed. "5123456789" fails although it has
// ten digits, so length alone is not enough.
TEST(AccountTexts, SignUpValidators) {
    struct Case {
        std::optional<QString> (*validate)(const QString&);
        QString input;
        std::optional<QString> expected;
    };
    const std::optional<QString> ok;
    const Case cases[] = {
        {screens::requiredNameError, "   ", "Name is required."},
        {screens::requiredNameError, " Asha ", ok},
        {screens::mobileNumberError, "", "Mobile Number is required."},
        {screens::mobileNumberError, "5123456789", "Enter a valid 10-digit mobile number."},
        {screens::mobileNumberError, "912345678", "Enter a valid 10-digit mobile number."},
        {screens::mobileNumberError, " 9123456789 ", ok},
        {screens::pinCodeError, "", "PIN Code is required."},
        {screens::pinCodeError, "4110a1", "Enter a valid 6-digit PIN Code."},
        {screens::pinCodeError, " 411001 ", ok},
        {screens::emailError, "", "E-mail is required."},
        {screens::emailError, "a@b", "Enter a valid E-mail address."},
        {screens::emailError, "a b@c.de", "Enter a valid E-mail address."},
        {screens::emailError, "a@b@c.de", "Enter a valid E-mail address."},
        {screens::emailError, " a@b.de ", ok},
        {screens::passwordError, "", "Password is required."},
        {screens::passwordError, "12345", "Password must be at least 6 characters."},
        {screens::passwordError, "      ", ok},  // length counts the text as typed
        {screens::stateError, "", "State is required."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.validate(c.input), c.expected) << c.input.toStdString();
    // The state list must hold 36 names, including the long combined one used by the sign-up tests
    // below.
    EXPECT_EQ(screens::indianStateNames().size(), 36);
    EXPECT_TRUE(screens::indianStateNames().contains("Dadra and Nagar Haveli and Daman and Diu"));
}

// Makes the sign-in screen the navigator's first screen. type() sets both fields directly, without
// key events.
class LoginTest : public ShellTest {
protected:
    LoginScreen* open() {
        auto* screen = new LoginScreen(*context);
        nav->setInitialScreen(screen);
        return screen;
    }
    void type(LoginScreen* s, const QString& email, const QString& password) {
        s->emailField()->setText(email);
        s->passwordField()->setText(password);
    }
};

// The email is checked before the password. Whitespace-only text counts as missing. Both problems
// report through an error snack lasting 4000 ms, with no sign-in attempted and the screen not left
// busy.
TEST_F(LoginTest, MissingFieldsAreReportedBeforeAnythingIsSent) {
    auto* s = open();
    type(s, "  ", "secret");
    s->loginButton()->click();
    EXPECT_EQ(lastSnack(), "Please enter your email.");
    type(s, "a@b.co", "   ");
    s->loginButton()->click();
    EXPECT_EQ(lastSnack(), "Please enter your password.");
    ASSERT_FALSE(ui::SnackBar::recorded().empty());
    EXPECT_EQ(ui::SnackBar::recorded().back().kind, ui::SnackKind::error);
    EXPECT_EQ(ui::SnackBar::recorded().back().durationMs, 4000);
    EXPECT_TRUE(identity.signIns.empty());
    EXPECT_FALSE(s->isBusy());
}

TEST_F(LoginTest, SignInStoresMarkersAndReplacesItselfWithTheDashboard) {
    auto* s = open();
    type(s, " owner@shop.in ", "  pass word  ");
    s->loginButton()->click();
    // Sign-in finishes asynchronously, so the test waits for the dashboard to reach the top.
    ASSERT_TRUE(waitUntil([&] { return nav->topAs<DashboardScreen>() != nullptr; }));
    ASSERT_EQ(identity.signIns.size(), 1u);
    EXPECT_EQ(identity.signIns[0].first, "owner@shop.in");
    EXPECT_EQ(identity.signIns[0].second, "pass word");
    EXPECT_EQ(nav->screens().size(), 1u);  // the sign-in screen left the stack
    EXPECT_EQ(preferences->getBool("isLoggedIn"), true);
    EXPECT_EQ(preferences->getString("loggedInUserUid"), "uid-owner@shop.in");
    EXPECT_EQ(preferences->getString("loggedInUserEmail"), "owner@shop.in");
    EXPECT_GE(logIndex("Firebase login successful."), 0);
}

// The identity returns a user with no email. The key is still written, holding an empty string.
TEST_F(LoginTest, AnAccountWithoutEmailStoresAnEmptyText) {
    identity.onSignIn = [](const QString&, const QString&) { return cloud::CloudUser{"u9", std::nullopt}; };
    auto* s = open();
    type(s, "x@y.zz", "secret1");
    s->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return nav->topAs<DashboardScreen>() != nullptr; }));
    EXPECT_EQ(preferences->getString("loggedInUserEmail"), "");
}

// One failing sign-in: the name becomes the test's suffix, signIn is the identity's behaviour, and
// expected is the snack text.
struct LoginFailure {
    const char* name;
    std::function<std::optional<cloud::CloudUser>(const QString&, const QString&)> signIn;
    QString expected;
};

class LoginFailureTest : public LoginTest, public ::testing::WithParamInterface<LoginFailure> {};

// Waits for exactly one snack and for busy to clear. The screen then stays on top, and no
// logged-in marker is stored.
TEST_P(LoginFailureTest, ShowsItsTextClearsBusyAndStoresNothing) {
    identity.onSignIn = GetParam().signIn;
    auto* s = open();
    type(s, "a@b.co", "secret1");
    s->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return ui::SnackBar::recorded().size() == 1 && !s->isBusy(); }));
    EXPECT_EQ(lastSnack(), GetParam().expected);
    EXPECT_EQ(nav->top(), s);
    EXPECT_FALSE(preferences->containsKey("isLoggedIn"));
}

// An AuthError code is mapped through the sign-in texts. Any other AppError is shown after
// "Something went wrong: ". A sign-in that returns no user is reported the same way with "User
// login failed.".
INSTANTIATE_TEST_SUITE_P(
    Failures, LoginFailureTest,
    ::testing::Values(
        LoginFailure{"ServiceError",
                     [](auto&, auto&) -> std::optional<cloud::CloudUser> {
                         throw cloud::AuthError("user-disabled", "gone");
                     },
                     "This account has been disabled."},
        LoginFailure{"OtherError",
                     [](auto&, auto&) -> std::optional<cloud::CloudUser> { throw AppError("disk on fire"); },
                     "Something went wrong: disk on fire"},
        LoginFailure{"NoUser", [](auto&, auto&) -> std::optional<cloud::CloudUser> { return std::nullopt; },
                     "Something went wrong: User login failed."}),
    [](const ::testing::TestParamInfo<LoginFailure>& info) { return std::string(info.param.name); });

// A filled email field skips the dialog. The trimmed address is sent, no layer opens, and the
// success snack lasts 5000 ms.
TEST_F(LoginTest, ResetWithAFilledFieldSendsWithoutAsking) {
    auto* s = open();
    s->emailField()->setText(" me@shop.in ");
    s->forgotButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !identity.resets.empty() && !s->isBusy(); }));
    EXPECT_EQ(identity.resets, std::vector<QString>{"me@shop.in"});
    EXPECT_TRUE(nav->layers().empty());
    EXPECT_EQ(lastSnack(), "Password reset email sent. Please check Inbox and Spam/Junk folder.");
    ASSERT_FALSE(ui::SnackBar::recorded().empty());
    EXPECT_EQ(ui::SnackBar::recorded().back().durationMs, 5000);
}

// The address is checked locally before any request. The test waits on the snack because no reset
// call will ever happen.
TEST_F(LoginTest, ResetWithAnInvalidAddressSendsNothing) {
    auto* s = open();
    s->emailField()->setText("not-an-address");
    s->forgotButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !ui::SnackBar::recorded().empty(); }));
    EXPECT_EQ(lastSnack(), "Please enter a valid email address.");
    EXPECT_TRUE(identity.resets.empty());
}

// A failed reset is worded with the password-reset texts, not the sign-in ones.
TEST_F(LoginTest, ResetFailureShowsTheResetText) {
    identity.onReset = [](const QString&) { throw cloud::AuthError("too-many-requests", ""); };
    auto* s = open();
    s->emailField()->setText("me@shop.in");
    s->forgotButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !identity.resets.empty() && !s->isBusy(); }));
    EXPECT_EQ(lastSnack(), "Too many reset requests. Please wait and try again later.");
}

// An empty field opens a dialog as a navigator layer. Its field is found by the object name
// "resetEmail" and its send button by its text.
TEST_F(LoginTest, ResetDialogAsksForTheAddressAndFillsTheField) {
    auto* s = open();
    s->forgotButton()->click();
    ASSERT_TRUE(waitUntil([&] { return nav->layers().size() == 1; }));
    auto* dialog = nav->layers().front();
    auto* field = dialog->findChild<ui::TextField*>("resetEmail");
    QPushButton* send = nullptr;
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "SEND LINK") send = b;
    ASSERT_TRUE(field && send);

    send->click();  // empty: stays open
    EXPECT_EQ(lastSnack(), "Please enter your email address.");
    EXPECT_FALSE(dialog->isClosed());

    // A bad address is trimmed and copied into the screen's own email field before the check
    // fails, and nothing is sent.
    field->setText("  bad-address ");
    send->click();
    ASSERT_TRUE(waitUntil([&] { return s->emailField()->text() == "bad-address"; }));
    EXPECT_EQ(lastSnack(), "Please enter a valid email address.");
    EXPECT_TRUE(identity.resets.empty());
}

// forgotPassword() returns a task that is still waiting on the dialog. CANCEL is clicked while it
// waits, and the task is then run to completion.
TEST_F(LoginTest, CancelledResetDialogChangesNothing) {
    auto* s = open();
    auto reset = s->forgotPassword();
    ASSERT_TRUE(waitUntil([&] { return nav->layers().size() == 1; }));
    for (auto* b : nav->layers().front()->findChildren<QPushButton*>())
        if (b->text() == "CANCEL") b->click();
    // Runs the event loop until the reset task finishes, so the checks below see its final state.
    QCoro::waitFor(std::move(reset));
    EXPECT_TRUE(nav->layers().empty());
    EXPECT_EQ(s->emailField()->text(), "");
    EXPECT_TRUE(ui::SnackBar::recorded().empty());
    EXPECT_FALSE(s->isBusy());
}

// Sign-up is reached through the sign-in screen's button, so a sign-in screen always sits beneath
// it.
class SignupTest : public ShellTest {
protected:
    // The sign-in screen with the sign-up screen pushed on it.
    SignupScreen* open() {
        auto* login = new LoginScreen(*context);
        nav->setInitialScreen(login);
        login->signUpButton()->click();
        return nav->topAs<SignupScreen>();
    }
    // Valid values padded with spaces. The password " secret1 " is expected to reach the service
    // as "secret1".
    void fill(SignupScreen* s) {
        s->nameField()->setText(" Asha Rao ");
        s->mobileField()->setText("9876543210");
        s->pinField()->setText("411001");
        s->stateField()->setCurrentIndex(screens::indianStateNames().indexOf("Dadra and Nagar Haveli and Daman and Diu"));
        s->emailField()->setText(" asha@shop.in ");
        s->passwordField()->setText(" secret1 ");
    }
};

// Only an invalid mobile number is entered and registerUser() is awaited directly. The name,
// mobile and state errors all show at once, nothing reaches the identity service, and the mobile
// field accepts at most ten characters.
TEST_F(SignupTest, InvalidFormShowsFieldErrorsAndSendsNothing) {
    auto* s = open();
    ASSERT_NE(s, nullptr);
    s->mobileField()->setText("5123456789");
    QCoro::waitFor(s->registerUser());
    EXPECT_EQ(s->nameField()->errorText(), "Name is required.");
    EXPECT_EQ(s->mobileField()->errorText(), "Enter a valid 10-digit mobile number.");
    EXPECT_EQ(s->stateField()->errorText(), "State is required.");
    EXPECT_TRUE(identity.creates.empty());
    EXPECT_EQ(s->mobileField()->lineEdit()->maxLength(), 10);
}

// The expected order is: create the account with the trimmed email and password, merge the profile
// under users/<uid>/profile/details, sign out, then push a fresh sign-in screen. The profile
// fields are written in a fixed order, with createdAt and updatedAt stamped. No logged-in marker
// is stored.
TEST_F(SignupTest, RegisteringStoresTheProfileSignsOutAndReturnsToANewSignInScreen) {
    auto* s = open();
    fill(s);
    s->registerButton()->click();
    // Two screens are expected: the original sign-in screen and the new one on top of it.
    ASSERT_TRUE(waitUntil([&] { return nav->screens().size() == 2 && nav->topAs<LoginScreen>(); }));
    ASSERT_EQ(identity.creates.size(), 1u);
    EXPECT_EQ(identity.creates[0].first, "asha@shop.in");
    EXPECT_EQ(identity.creates[0].second, "secret1");
    ASSERT_EQ(documents.writes.size(), 1u);
    const auto& w = documents.writes[0];
    EXPECT_EQ(w.path, "users/new-uid/profile/details");
    EXPECT_TRUE(w.merge);
    EXPECT_EQ(w.stamped, (QStringList{"createdAt", "updatedAt"}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : w.fields) keys.push_back(k.asString());
    // The key order is checked as well as the values.
    EXPECT_EQ(keys, (std::vector<std::string>{"uid", "name", "mobileNumber", "email", "pinCode", "state"}));
    EXPECT_EQ(w.fields.get("name").asString(), "Asha Rao");
    EXPECT_EQ(w.fields.get("pinCode").asString(), "411001");
    EXPECT_EQ(w.fields.get("state").asString(), "Dadra and Nagar Haveli and Daman and Diu");
    EXPECT_EQ(identity.signOuts, 1);
    EXPECT_FALSE(identity.user.has_value());
    EXPECT_EQ(lastSnack(), "Account created successfully. Please login with your Email and Password.");
    // The first sign-in screen stays beneath the new one, whose app bar offers the way back.
    auto* top = nav->topAs<LoginScreen>();
    EXPECT_NE(top->appBar()->backButton(), nullptr);
    EXPECT_FALSE(preferences->containsKey("isLoggedIn"));
}

// A failed account creation is worded with the sign-up texts, and the sign-up screen stays on top.
TEST_F(SignupTest, ServiceErrorShowsItsText) {
    identity.onCreate = [](const QString&, const QString&) -> std::optional<cloud::CloudUser> {
        throw cloud::AuthError("email-already-in-use", "");
    };
    auto* s = open();
    fill(s);
    s->registerButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !identity.creates.empty() && !s->isBusy(); }));
    EXPECT_EQ(lastSnack(), "This email is already registered. Please login.");
    EXPECT_EQ(nav->top(), s);
}

// The account exists but the profile write fails. The new user is then signed out, and the snack
// says the account was created, followed by the write's error.
TEST_F(SignupTest, AFailedProfileWriteSignsTheNewUserOutAndSaysTheAccountExists) {
    documents.onSet = [] { throw AppError("permission-denied"); };
    auto* s = open();
    fill(s);
    s->registerButton()->click();
    ASSERT_TRUE(waitUntil([&] { return identity.signOuts == 1 && !s->isBusy(); }));
    EXPECT_FALSE(identity.user.has_value());
    EXPECT_TRUE(lastSnack().startsWith("Your account was created, but saving your profile failed: permission-denied"))
        << lastSnack().toStdString();
    EXPECT_EQ(nav->top(), s);
}

// The profile was stored but signing out throws. The snack blames setup rather than the profile,
// and its text is joined to the login instruction with a single space.
TEST_F(SignupTest, AFailedSignOutAfterTheProfileWasStoredDoesNotBlameTheProfile) {
    identity.onSignOut = [] { throw AppError("keyring locked"); };
    auto* s = open();
    fill(s);
    s->registerButton()->click();
    ASSERT_TRUE(waitUntil([&] { return identity.signOuts >= 1 && !s->isBusy(); }));
    EXPECT_EQ(documents.writes.size(), 1u);
    EXPECT_EQ(lastSnack(),
              "Your account was created, but setting it up failed: keyring locked Please login with your Email and "
              "Password.");
    EXPECT_EQ(nav->top(), s);
}

TEST_F(SignupTest, LoginLinkReplacesTheScreenUnlessBusy) {
    auto* s = open();
    // While a registration runs (its profile write held), the link does nothing.
    fill(s);
    // While holdSet is set, the documents fake holds the profile write, keeping the screen busy.
    documents.holdSet = Gate();
    auto registering = s->registerUser();
    ASSERT_TRUE(waitUntil([&] { return s->isBusy(); }));
    s->loginButton()->click();
    EXPECT_EQ(nav->topAs<SignupScreen>(), s);
    // Takes the gate out and clears holdSet before opening it. This lets the held write finish and
    // keeps later writes from being held.
    Gate held = *documents.holdSet;
    documents.holdSet.reset();
    held.open();
    // Lets the registration finish before the second part starts from a freshly opened screen.
    await(std::move(registering));

    s = open();
    // When not busy, the link replaces the sign-up screen with a sign-in screen, leaving two
    // screens on the stack.
    s->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return nav->topAs<LoginScreen>() != nullptr; }));
    EXPECT_EQ(nav->screens().size(), 2u);
}

}  // namespace
}  // namespace quorvane::testing
