/*
 * Builds the menu as a scrolling column of tappable tiles, each of which opens a screen, opens a
 * dialog or starts the logout flow. Two tiles depend on checks that finish later: the e-way bill
 * tile and the admin panel tile. Each is added into an empty slot widget reserved at a fixed place
 * in the column, so a late result still lands in the right order. Each check decrements
 * _pendingChecks from a scope guard on every path out, early returns and errors included, which is
 * what optionalTilesChecked reports. hasTile finds tiles through the object name and the "title"
 * property that tile() sets on each of them.
 */
#include "screens/menu_screen.h"

#include "app_context.h"
#include "platform/preferences.h"
#include "screens/company_screen.h"
#include "screens/login_screen.h"
#include "screens/screen_support.h"
#include "services/admin_status.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quorvane::screens {

namespace {

// Holds Devanagari as well as Latin text, so showAbout reads it with QString::fromUtf8.
const char* kAboutText =
    "QuorvaneApp ek simple aur modern billing aur business management application hai.\n\n"
    "Iske madhyam se aap Estimate, Invoice aur Tax Invoice aasani se bana sakte hain, PDF generate kar "
    "sakte hain aur apni multiple companies ko manage kar sakte hain.\n\n"
    "QuorvaneApp ka उद्देश्य billing process ko simple, fast aur व्यवस्थित banana hai, taaki aap apne "
    "business par zyada dhyan de saken.\n\n"
    "Aapke business ki billing ko ek hi jagah manage karne ke liye QuorvaneApp ko design kiya gaya hai.";

// A tile that runs its action on a click anywhere on it.
class Tile : public ui::TapArea {
public:
    // WA_StyledBackground makes the style sheet's white rounded background paint on this plain
    // widget subclass; the QWidget#tile selector matches because tile() names every tile "tile".
    explicit Tile(std::function<void()> onTap) : ui::TapArea(std::move(onTap)) {
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet("Tile, QWidget#tile { background: white; border-radius: 14px; }");
    }
};

}  // namespace

// The two slot widgets must be in the column before the checks at the end run, because the checks
// add their tiles into those slots.
MenuScreen::MenuScreen(AppContext& context) : _context(context) {
    setObjectName("MenuScreen");
    setAppBar(new ui::AppBar("Menu"));
    AppContext& services = _context;

    const ui::ScrollPage scrollPage = ui::scrollPage(this, QMargins(16, 16, 16, 16), 10);
    QWidget* page = scrollPage.column;
    _tiles = scrollPage.layout;

    // The backup tile appears only when a backup screen factory is set. The factory is called on
    // each tap, so every push gets a new screen.
    if (services.backupScreen) {
        _tiles->addWidget(tile("Google Drive Backup", "Backup & restore your Quorvane data",
                               "cloud_upload", QColor(0x1E, 0x88, 0xE5), [this] {
                                   navigator()->push(_context.backupScreen());
                               }));
    }
    // Reserved between the backup and help tiles; addEwayBillTileWhenAvailable fills it only if
    // e-way bills turn out to be available, otherwise it stays empty.
    _ewayBillSlot = new QWidget(page);
    new QVBoxLayout(_ewayBillSlot);
    _ewayBillSlot->layout()->setContentsMargins(0, 0, 0, 0);
    _tiles->addWidget(_ewayBillSlot);

    QString helpSubtitle = "Get help and support for QuorvaneApp";
    // The support address becomes a second subtitle line only when one is configured.
    if (!services.supportEmail.isEmpty()) helpSubtitle += "\n" + services.supportEmail;
    _tiles->addWidget(tile("Help & Support", helpSubtitle, "support_agent",
                           QColor(0x8E, 0x24, 0xAA), [this] { showHelp(); }));

    auto* section = new QLabel("Company Management", page);
    ui::setTextStyle(section, 14, QFont::Bold, ui::colors::grey);
    section->setContentsMargins(4, 8, 0, 0);
    _tiles->addWidget(section);
    _tiles->addWidget(tile("Manage Companies", "Add / Delete / Update company details & logo",
                           "business", QColor(0x43, 0xA0, 0x47),
                           [this] { navigator()->push(new CompanyScreen(_context)); }));
    _tiles->addWidget(tile("About QuorvaneApp", "About the application", "info",
                           QColor(0x00, 0x89, 0x7B), [this] { showAbout(); }));

    // Reserved between About and Log Out for the admin tile that addAdminTileWhenAdmin may add.
    _adminSlot = new QWidget(page);
    new QVBoxLayout(_adminSlot);
    _adminSlot->layout()->setContentsMargins(0, 0, 0, 0);
    _tiles->addWidget(_adminSlot);

    // The final true draws the title and chevron in the error colour.
    _tiles->addWidget(tile("Log Out", "Sign out from your account", "logout",
                           ui::colors::error, [this] { confirmLogout(); }, true));
    _tiles->addStretch(1);
    setBody(scrollPage.scroll);

    // Neither task is awaited, since a constructor cannot co_await; _pendingChecks starts at 2 to
    // match these two calls.
    addEwayBillTileWhenAvailable();
    addAdminTileWhenAdmin();
}

QWidget* MenuScreen::tile(const QString& title, const QString& subtitle, ui::Icon ic, const QColor& tint,
                          std::function<void()> onTap, bool red) {
    // The tile owns the callback and runs it on a tap anywhere on it.
    auto* t = new Tile(std::move(onTap));
    // hasTile searches for this object name and compares the property below.
    t->setObjectName("tile");
    t->setProperty("title", title);
    auto* row = new QHBoxLayout(t);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    auto* iconBox = new QLabel(t);
    iconBox->setFixedSize(44, 44);
    iconBox->setAlignment(Qt::AlignCenter);
    // The icon sits on a much lighter shade of its own tint, with the glyph drawn in the full
    // tint.
    iconBox->setStyleSheet(QString("background: %1; border-radius: 10px;").arg(tint.lighter(180).name()));
    iconBox->setPixmap(ui::iconPixmap(ic, tint, 24));
    row->addWidget(iconBox);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* titleLabel = new QLabel(title, t);
    ui::setTextStyle(titleLabel, 16, QFont::Bold, red ? ui::colors::error : QColor());
    text->addWidget(titleLabel);
    auto* sub = new QLabel(subtitle, t);
    ui::setTextStyle(sub, 13, QFont::Normal, ui::colors::grey);
    text->addWidget(sub);
    // Stretch 1 lets the text take the free width, which keeps the chevron at the right edge.
    row->addLayout(text, 1);
    auto* arrow = new QLabel(t);
    arrow->setPixmap(ui::iconPixmap("chevron_right", red ? ui::colors::error : ui::colors::grey, 20));
    row->addWidget(arrow);
    return t;
}

bool MenuScreen::hasTile(const QString& title) const {
    // findChildren searches recursively, so tiles inside the two slot widgets are found too. For
    // example, hasTile("Admin Panel") stays false until the admin check has added that tile.
    for (auto* w : findChildren<QWidget*>("tile"))
        if (w->property("title").toString() == title) return true;
    return false;
}

QCoro::Task<void> MenuScreen::addEwayBillTileWhenAvailable() {
    // The screen may be destroyed while the check is awaited; self turns null then, so the guard
    // and the code after the await do not touch a freed object.
    QPointer<MenuScreen> self(this);
    const auto checked = qScopeGuard([self] {
        if (self) --self->_pendingChecks;
    });
    AppContext& services = _context;
    // Both a checker and a screen factory are needed. Without either, no tile is added, and the
    // guard still counts the check as done.
    if (!services.canUseEwayBill || !services.ewayBillScreen) co_return;
    bool available = false;
    try {
        // A thrown check is logged and treated as "not available".
        available = co_await services.canUseEwayBill();
    } catch (const std::exception& e) {
        logLine("E-way bill availability error: " + errorText(e));
    }
    // self is tested after the await and before _ewayBillSlot is used.
    if (!available || !self) co_return;
    _ewayBillSlot->layout()->addWidget(tile("E-Way Bill Generation", "Generate E-Way Bill",
                                            "local_shipping", QColor(0xF5, 0x7C, 0x00), [this] {
                                                navigator()->push(_context.ewayBillScreen());
                                            }));
}

QCoro::Task<bool> MenuScreen::checkAdminStatus() {
    // The uid is needed to build the path of the user's admin document.
    const std::optional<QString> uid = _context.signedInUid();
    if (!uid) throw AppError("No logged-in user");
    // The fetched document alone decides the answer, through isAdministrator.
    co_return isAdministrator(co_await _context.documents->getDocument(adminUserDocumentPath(*uid)));
}

QCoro::Task<void> MenuScreen::addAdminTileWhenAdmin() {
    QPointer<MenuScreen> self(this);
    const auto checked = qScopeGuard([self] {
        if (self) --self->_pendingChecks;
    });
    AppContext& services = _context;
    // Without an admin panel factory, checkAdminStatus is never called.
    if (!services.adminPanelScreen) co_return;
    bool isAdmin = false;
    try {
        // Any exception, including the one for no signed-in user, is logged and leaves isAdmin
        // false.
        isAdmin = co_await checkAdminStatus();
    } catch (const std::exception& e) {
        logLine("Admin status error: " + errorText(e));
    }
    if (!isAdmin || !self) co_return;
    _adminSlot->layout()->addWidget(tile("Admin Panel", "Broadcasts and feature switches",
                                         "admin_panel_settings", QColor(0x37, 0x47, 0x4F), [this] {
                                             navigator()->push(_context.adminPanelScreen());
                                         }));
}

QCoro::Task<void> MenuScreen::showHelp() {
    // If no address is configured, the text below ends with an empty "Email: ".
    const QString email = _context.supportEmail;
    auto* d = new ui::Dialog("Help & Support");
    auto* titleRow = new QWidget(d->panel());
    auto* row = new QHBoxLayout(titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* ic = new QLabel(titleRow);
    ic->setPixmap(ui::iconPixmap("support_agent", ui::colors::primary, 24));
    row->addWidget(ic);
    auto* title = new QLabel("Help & Support", titleRow);
    ui::setTextStyle(title, 20, QFont::DemiBold);
    row->addWidget(title, 1);
    // Replaces the plain title with a row that puts the support icon before the title text.
    d->setTitleWidget(titleRow);
    d->addText("If you have any problem with QuorvaneApp, its estimates, invoices, tax invoices or PDFs, "
               "please contact our support team.\n\nEmail: " + email);
    // Using d as the connection context drops the connection together with the dialog.
    QObject::connect(d->addAction("Close"), &QPushButton::clicked, d, [d] { d->close(); });
    co_await d->open(this);
}

QCoro::Task<void> MenuScreen::showAbout() {
    auto* d = new ui::Dialog("About QuorvaneApp");
    ui::setTextStyle(d->titleLabel(), 20, QFont::Bold);
    // Scrollable text of size 14 with one and a half times the line height.
    auto* text = new QTextBrowser(d->panel());
    text->setObjectName("aboutText");
    text->setFrameShape(QFrame::NoFrame);
    text->setStyleSheet("QTextBrowser { background: transparent; }");
    text->document()->setDefaultFont(ui::font(14));
    // setPlainText rebuilds the document's blocks, so the line spacing below must be applied after
    // it.
    text->setPlainText(QString::fromUtf8(kAboutText));
    // Selecting the whole document and merging the format sets 150% proportional line height on
    // every paragraph at once.
    QTextCursor all(text->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(spacing);
    // Keeps enough height for several paragraphs inside the dialog.
    text->setMinimumHeight(260);
    d->contentLayout()->addWidget(text);
    QObject::connect(d->addAction("Close"), &QPushButton::clicked, d, [d] { d->close(); });
    co_await d->open(this);
}

QCoro::Task<void> MenuScreen::confirmLogout() {
    QPointer<MenuScreen> self(this);
    const bool yes = co_await ui::confirm(this, "Log Out", "Kya aap sach mein logout karna chahte hain?", "Cancel",
                                          "Log Out", true);
    // The confirmation dialog may outlive the screen, so logout runs only on "Log Out" and only
    // while the screen still exists.
    if (yes && ui::alive(self)) co_await logout();
}

QCoro::Task<void> MenuScreen::logout() {
    QPointer<MenuScreen> self(this);
    AppContext& services = _context;
    // The local sync stop and the Drive disconnect each run only when provided; a failure is
    // logged and the logout goes on.
    if (services.stopLocalSync) {
        try {
            co_await services.stopLocalSync();
            logLine("LOCAL SYNC CLEANUP SUCCESS");
        } catch (const std::exception& e) {
            logLine("Local Sync cleanup error: " + errorText(e));
        }
    }
    if (services.disconnectGoogleDrive) {
        try {
            co_await services.disconnectGoogleDrive();
            logLine("GOOGLE DRIVE DISCONNECTED");
        } catch (const std::exception& e) {
            logLine("Google Drive disconnect error: " + errorText(e));
        }
    }
    // From the sign-out on, a failed step ends the logout where it happened: the user stays on
    // the menu, still signed in, with the sign-in markers still stored.
    try {
        // If the sign-out throws, the catch below skips the removal of the stored markers and the
        // navigation.
        co_await services.identity->signOut();
        logLine("LOGOUT SUCCESS - Firebase currentUser: " + cloud::describe(services.identity->currentUser()));
        auto& prefs = services.preferences();
        // Clears the logged-in flag and the stored uid and email entries, so the next start does
        // not treat the user as signed in.
        prefs.setBool(platform::prefs::isLoggedIn, false);
        prefs.remove(platform::prefs::loggedInUserUid);
        prefs.remove(platform::prefs::loggedInUserEmail);
        prefs.remove(platform::prefs::userEmail);
        // Clears the whole navigation stack so that going back cannot return to the menu. If the
        // screen is already gone, the markers are still cleared but no navigation happens.
        if (ui::alive(self)) navigator()->pushAndRemoveAll(new LoginScreen(services));
    } catch (const std::exception& e) {
        logLine("Logout error: " + errorText(e));
    }
}

}  // namespace quorvane::screens
