/*
 * Builds the admin panel screen and decides which of its three pages to show. The constructor
 * stacks a spinner page, an access-denied page and the tile page, shows the spinner and starts
 * checkAdminAccess. That check reads the signed-in user's admin document and passes the outcome to
 * show, which swaps the page and rebuilds the app bar; the bar's refresh action runs the check
 * again. The tiles push the e-way bill admin screen, when the context supplies one, or the
 * broadcast screen onto the navigator.
 */
#include "admin/admin_panel_screen.h"

#include <QLabel>
#include <QScrollArea>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "admin/broadcast_screen.h"
#include "admin/broadcast_sending.h"
#include "app_context.h"
#include "screens/notification_cards.h"
#include "screens/screen_support.h"
#include "services/admin_status.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/widgets.h"

namespace quorvane::admin {

namespace {

// Purple colours the checking spinner and the admin bar; red colours the denied bar and the lock
// icon.
const QColor kPurple(0x6A, 0x1B, 0x9A), kRed(0xD3, 0x2F, 0x2F);

// A tappable white card holding a round icon badge, a title with a grey subtitle and a chevron;
// TapArea runs onTap when it is tapped.
class Tile : public ui::TapArea {
public:
    Tile(const QIcon& icon, const QColor& color, const QString& title, const QString& subtitle,
         std::function<void()> onTap, QWidget* parent)
        : ui::TapArea(std::move(onTap), parent) {
        setAttribute(Qt::WA_StyledBackground);
        // The stylesheet selects on this property, so only the tile itself gets the white rounded
        // background and its child labels do not; WA_StyledBackground lets a plain widget paint
        // it.
        setProperty("adminTile", true);
        setStyleSheet("[adminTile=\"true\"] { background: white; border-radius: 12px; }");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        auto* badge = new QLabel(this);
        badge->setFixedSize(44, 44);
        badge->setAlignment(Qt::AlignCenter);
        badge->setPixmap(icon.pixmap(26, 26));
        // lighter(185) gives a pale tint of the colour behind the icon, and the 22px radius is
        // half of the 44px size, which makes the badge a circle.
        badge->setStyleSheet(QString("background: %1; border-radius: 22px;").arg(color.lighter(185).name()));
        row->addWidget(badge);
        auto* texts = new QVBoxLayout;
        auto* t = new QLabel(title, this);
        t->setStyleSheet("font-weight: bold; font-size: 15px;");
        auto* s = new QLabel(subtitle, this);
        s->setStyleSheet("color: #757575;");
        texts->addWidget(t);
        texts->addWidget(s);
        row->addLayout(texts, 1);
        auto* arrow = new QLabel(this);
        arrow->setPixmap(ui::iconPixmap("chevron_right", QColor(0x9E, 0x9E, 0x9E), 20));
        row->addWidget(arrow);
        // The title doubles as the object name, so a tile can be found by its title.
        setObjectName(title);
    }
};

}  // namespace

AdminPanelScreen::AdminPanelScreen(AppContext& context, QWidget* parent) : ui::Screen(parent), _context(context) {
    setObjectName("AdminPanelScreen");
    // Pages are added in View order (checking 0, denied 1, admin 2) because show uses the enum
    // value as the stack index, so reordering them would show the wrong page.
    _pages = new QStackedWidget(this);
    auto* checking = new QWidget(_pages);
    auto* center = new QVBoxLayout(checking);
    center->addStretch(1);
    center->addWidget(new ui::Spinner(kPurple, 36, checking), 0, Qt::AlignCenter);
    center->addStretch(1);
    _pages->addWidget(checking);
    _pages->addWidget(deniedPage());
    _pages->addWidget(adminPage());
    setBody(_pages);
    show(View::checking);
    // The task is not awaited and runs synchronously until its first co_await, so if nobody is
    // signed in the denied page is already showing when the constructor returns.
    checkAdminAccess();
}

void AdminPanelScreen::show(View view) {
    _view = view;
    _pages->setCurrentIndex(static_cast<int>(view));
    // While checking only the progress shows; a red bar marks a refusal, a purple one the panel.
    if (view == View::checking) {
        setAppBar(nullptr);
        return;
    }
    auto* bar = new ui::AppBar("Admin Panel", view == View::denied ? kRed : kPurple, Qt::white);
    QFont title = bar->titleLabel()->font();
    title.setBold(view == View::admin);
    bar->titleLabel()->setFont(title);
    // Pulling the list down has no desktop gesture here: the refresh action checks again.
    bar->addAction(ui::icon("refresh", Qt::white), "Refresh", [this] { checkAdminAccess(); });
    setAppBar(bar);
}

QWidget* AdminPanelScreen::deniedPage() {
    auto* page = new QWidget(_pages);
    auto* col = new QVBoxLayout(page);
    col->addStretch(1);
    auto* lock = new QLabel(page);
    lock->setPixmap(ui::iconPixmap("lock", kRed, 72));
    lock->setAlignment(Qt::AlignCenter);
    col->addWidget(lock);
    auto* title = new QLabel("Access Denied", page);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("font-size: 20px; font-weight: bold;");
    col->addWidget(title);
    auto* text = new QLabel("Sirf authorized admin is panel ko access kar sakta hai.", page);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet("color: #616161;");
    col->addWidget(text);
    col->addStretch(1);
    return page;
}

QWidget* AdminPanelScreen::adminPage() {
    const ui::ScrollPage page = ui::scrollPage(_pages, QMargins(16, 16, 16, 16), 12, 720);
    auto* header = ui::card(page.column, 20);
    header->setStyleSheet("background: #6A1B9A; border-radius: 12px;");
    auto* title = new QLabel("Admin Panel", header);
    title->setStyleSheet("color: white; font-size: 22px; font-weight: bold; background: transparent;");
    auto* sub = new QLabel("Quorvane administration", header);
    sub->setStyleSheet("color: #E1BEE7; background: transparent;");
    header->layout()->addWidget(title);
    header->layout()->addWidget(sub);
    page.layout->addWidget(header);
    page.layout->addWidget(new Tile(ui::icon("local_shipping", QColor(0x2E, 0x7D, 0x32)), QColor(0x2E, 0x7D, 0x32),
                                    "E-Way Bill Management", "Enable or disable E-Way Bill feature",
                                    [this] { openEwayBillManagement(); }, page.column));
    page.layout->addWidget(new Tile(ui::icon("campaign", kPurple), kPurple,
                                    "Send Notification", "Send an announcement to all Android users",
                                    [this] { openNotificationManagement(); }, page.column));
    page.layout->addStretch(1);
    return page.scroll;
}

QCoro::Task<void> AdminPanelScreen::checkAdminAccess() {
    // The screen may be closed while the document read is pending, and this guard tells the code
    // after the await whether members may still be touched.
    QPointer<AdminPanelScreen> self(this);
    const std::optional<QString> uid = _context.signedInUid();
    if (!uid) {
        _checking = false;
        _isAdmin = false;
        show(View::denied);
        co_return;
    }
    bool admin = false;
    try {
        admin = isAdministrator(co_await _context.documents->getDocument(adminUserDocumentPath(*uid)));
    } catch (const std::exception& e) {
        screens::logLine("Admin access check error: " + screens::errorText(e));
        admin = false;
    }
    if (!self) co_return;
    _checking = false;
    _isAdmin = admin;
    show(admin ? View::admin : View::denied);
}

void AdminPanelScreen::openEwayBillManagement() {
    // ewayBillAdminScreen is a factory the context may leave empty, and navigator() is null off a
    // navigator stack; in either case the tap does nothing.
    if (!_context.ewayBillAdminScreen || !navigator()) return;
    navigator()->push(_context.ewayBillAdminScreen());
}

void AdminPanelScreen::openNotificationManagement() {
    if (!navigator()) return;
    // The broadcast screen is built with its default history poll interval.
    navigator()->push(new AdminNotificationScreen(_context));
}

}  // namespace quorvane::admin
