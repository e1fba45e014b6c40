/*
 * Shows the signed-in user's companies and lets them pick one, add one, open it, view
 * notifications or log out. A LayoutBuilder is given classify and build; build picks either a
 * side-panel layout or an app-bar layout, and buildContent fills the scrolling column with the
 * LAN-sync entry, the company dropdown, the selected name and two action tiles. State lives in
 * _companies and _selected. loadCompanies reloads the list from CompanyService and keeps the
 * selection by id, and each user action changes that state and then rebuilds the whole widget
 * tree. The notification bell rebuilds itself separately from the shared unread count.
 */
#include "dashboard_screen.h"

#include "app_context.h"
#include "platform/preferences.h"
#include "services/company_service.h"
#include "screens/company_screen.h"
#include "screens/lan_sync_card.h"
#include "screens/login_screen.h"
#include "screens/screen_support.h"
#include "ui/app_bar.h"
#include "ui/breakpoints.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/listenable.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace quorvane {

using screens::logLine;

// Example: 0 or a negative count gives no badge, 7 gives "7", 99 gives "99", and anything from 100
// up gives "99+" so the badge stays short.
std::optional<QString> bellBadgeText(int unreadCount) {
    if (unreadCount <= 0) return std::nullopt;
    if (unreadCount >= 100) return QString("99+");
    return QString::number(unreadCount);
}

namespace {

enum LayoutClass { narrowTwo = 0, narrowFour = 1, wide = 2 };

// At or above the wide breakpoint the side-panel layout is used. Below it, the fourColumns
// breakpoint decides between the four- and two-column tile grids.
int classify(int width) {
    if (width >= ui::breakpoints::wide) return wide;
    return width >= ui::breakpoints::fourColumns ? narrowFour : narrowTwo;
}

QLabel* label(const QString& text, int size, QFont::Weight weight, QWidget* parent,
              const QColor& color = QColor()) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // company names are shown as typed, never as markup
    l->setWordWrap(true);
    ui::setTextStyle(l, size, weight, color);
    return l;
}

// An action tile: tinted, an icon over the label, at least 112 high.
QPushButton* actionCard(const QString& text, ui::Icon ic, const QColor& tint, QWidget* parent) {
    auto* b = new QPushButton(parent);
    // The tile's text doubles as its object name, so the tile can be looked up by that text.
    b->setObjectName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(112);
    // All three colours are the tint at different alphas: 28 for the fill, 90 for the border and
    // 48 when hovered.
    const auto rgba = [&tint](int alpha) {
        return QString("rgba(%1,%2,%3,%4)").arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(alpha);
    };
    b->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 14px; }"
                             "QPushButton:hover { background: %3; }")
                         .arg(rgba(28), rgba(90), rgba(48)));
    auto* col = new QVBoxLayout(b);
    auto* iconLabel = new QLabel(b);
    iconLabel->setPixmap(ui::iconPixmap(ic, tint, 32));
    iconLabel->setAlignment(Qt::AlignCenter);
    // Both labels let mouse events through, so a click anywhere on the tile reaches the button.
    iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* textLabel = new QLabel(text, b);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The text uses the tint darkened, so it stands out against the pale fill of the same hue.
    ui::setTextStyle(textLabel, 15, QFont::Bold, tint.darker(130));
    // Stretches above and below centre the icon and text vertically in the tile, which is at least
    // 112 pixels high.
    col->addStretch(1);
    col->addWidget(iconLabel);
    col->addWidget(textLabel);
    col->addStretch(1);
    return b;
}

}  // namespace

DashboardScreen::DashboardScreen(AppContext& context) : _context(context) {
    setObjectName("DashboardScreen");
    // The automatic sync handler, the LAN server's exchange handler and the box watchers live
    // as long as the card.
    _lanSync = new LanSyncCard(context, this, [this] { loadCompanies(); });
    _layout = new ui::LayoutBuilder(classify, [this](int width) { return build(width); }, this);
    setBody(_layout);
    // The first build runs with an empty company list; afterFirstFrame later loads the real one.
    _layout->rebuild();
}

DashboardScreen::~DashboardScreen() = default;

void DashboardScreen::afterFirstFrame() {
    loadCompanies();
    // refreshUnreadCount is optional in the context and is only called when set.
    if (auto& refreshCount = _context.refreshUnreadCount) refreshCount();
    // loadCompanies rebuilds only after a successful load, so this rebuild also covers its early
    // returns (nobody signed in, list not readable).
    rebuild();
}

bool DashboardScreen::isWide() const { return _layout->layoutClass() == wide; }

void DashboardScreen::rebuild() { _layout->rebuild(); }

// Same steps as afterFirstFrame; this is what the pull-to-refresh in eventFilter queues.
void DashboardScreen::refresh() {
    loadCompanies();
    if (auto& refreshCount = _context.refreshUnreadCount) refreshCount();
    rebuild();
}

void DashboardScreen::loadCompanies() {
    const std::optional<QString> uid = _context.signedInUid();
    if (!uid) {
        logLine("Dashboard: User not logged in.");
        return;
    }
    const std::string user = uid->toStdString();
    CompanyService& service = _context.companies();
    logLine("CURRENT USER UID: " + *uid);
    logLine("COMPANY KEY: " + QString::fromStdString(companyListKey(user)));
    std::vector<CompanyModel> companies;
    try {
        logLine("COMPANY DATA: " + QString::fromStdString(service.storedText(user)));
        companies = service.list(user, "Dashboard company load error: ");
    } catch (const std::exception& e) {
        // The company box is not open (start-up did not finish): nothing to show, nothing lost.
        logLine("Dashboard company load error: " + screens::errorText(e));
        return;
    }
    // Skips the update when the screen is no longer mounted.
    if (!isMounted()) return;
    _companies = std::move(companies);
    std::optional<CompanyModel> next;
    // Keeps the previous choice by id, and the reloaded entry with that id replaces the old copy
    // with its current fields.
    if (_selected) {
        for (const auto& c : _companies) {
            if (c.id == _selected->id) {
                next = c;
                break;
            }
        }
    }
    // If the old selection is gone, or there was none, the first company is chosen; an empty list
    // leaves nothing selected.
    if (!next && !_companies.empty()) next = _companies.front();
    _selected = std::move(next);
    rebuild();
}

void DashboardScreen::selectCompany(int index) {
    // Out-of-range indices such as -1 are ignored and leave the selection unchanged.
    if (index < 0 || index >= static_cast<int>(_companies.size())) return;
    _selected = _companies[static_cast<size_t>(index)];
    rebuild();
}

void DashboardScreen::openCompany() {
    if (!_selected) {
        ui::SnackBar::error(this, "Please select a company first.", 4000);
        return;
    }
    // Nothing happens when the context has no home-screen factory.
    if (_context.homeScreen) navigator()->push(_context.homeScreen(*_selected));
}

QCoro::Task<void> DashboardScreen::addCompany() {
    // The screen can be destroyed while the pushed screen is open, so after the await it is
    // touched only if this pointer is still alive.
    QPointer<DashboardScreen> self(this);
    co_await navigator()->push(new screens::CompanyScreen(_context));
    // The list is read again when the company screen closes, whether or not a company was added.
    if (ui::alive(self)) loadCompanies();
}

QCoro::Task<void> DashboardScreen::openNotifications() {
    AppContext& services = _context;
    if (!services.notificationScreen) co_return;
    co_await navigator()->push(services.notificationScreen());
    // The unread count is refreshed once the notification screen has been closed.
    if (services.refreshUnreadCount) services.refreshUnreadCount();
}

QCoro::Task<void> DashboardScreen::backToLogin() {
    QPointer<DashboardScreen> self(this);
    AppContext& services = _context;
    // Logout order: drop the LAN server info, stop local sync, sign out and clear the stored
    // login, then show the login screen.
    _lanSync->forgetServerInfo();
    try {
        if (services.stopLocalSync) co_await services.stopLocalSync();
    } catch (const std::exception& e) {
        logLine("Local Sync cleanup before logout error: " + screens::errorText(e));
    }
    try {
        co_await services.identity->signOut();
        auto& prefs = services.preferences();
        // The stored login entries are cleared only after signOut returns normally; if it throws,
        // they stay as they were.
        prefs.setBool(platform::prefs::isLoggedIn, false);
        prefs.remove(platform::prefs::loggedInUserUid);
        prefs.remove(platform::prefs::loggedInUserEmail);
    } catch (const std::exception& e) {
        logLine("Dashboard back/logout error: " + screens::errorText(e));
    }
    // The login screen replaces the whole navigation stack even when signing out failed, as long
    // as this screen still exists.
    if (ui::alive(self)) navigator()->pushAndRemoveAll(new screens::LoginScreen(_context));
}

QWidget* DashboardScreen::buildBell(QWidget* parent) {
    AppContext& services = _context;
    auto* view = new ui::RebuildView(
        [this, &services]() -> QWidget* {
            // With no unread-count source the bell counts 0, showing the outline icon and no
            // badge.
            const int count = services.unreadCount ? services.unreadCount->value() : 0;
            auto* holder = new QWidget();
            holder->setFixedSize(44, 40);
            auto* bell = new QToolButton(holder);
            bell->setObjectName("notificationBell");
            bell->setIcon(ui::icon(count < 1 ? ui::Icon("notifications_none") : ui::Icon("notifications"), QColor(0x42, 0x42, 0x42), 28));
            bell->setIconSize(QSize(28, 28));
            bell->setToolTip("Notifications");
            bell->setAutoRaise(true);
            bell->setGeometry(2, 2, 36, 36);
            connect(bell, &QToolButton::clicked, this, [this] { openNotifications(); });
            if (auto text = bellBadgeText(count)) {
                auto* badge = new QLabel(*text, holder);
                badge->setObjectName("bellBadge");
                badge->setAlignment(Qt::AlignCenter);
                badge->setStyleSheet("background: #D32F2F; color: white; border: 1.5px solid white;"
                                     "border-radius: 9px; font-size: 10px; font-weight: bold; padding: 0 4px;");
                badge->adjustSize();
                badge->setMinimumSize(18, 18);
                // The badge sits at the top-right corner of the 44-pixel-wide holder, overlapping
                // the bell.
                badge->move(holder->width() - badge->width(), 0);
                badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            return holder;
        },
        parent);
    // Listening makes the view run the builder above again when the count notifies a change.
    if (services.unreadCount) view->listenTo(services.unreadCount);
    return view;
}

QWidget* DashboardScreen::build(int width) {
    auto* root = new QWidget();
    // Wide layout: a fixed 250-pixel blue side panel holding the logout button, beside a main
    // column with a top bar and the content.
    if (classify(width) == wide) {
        auto* row = new QHBoxLayout(root);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* side = new QWidget(root);
        side->setObjectName("sidePanel");
        side->setFixedWidth(250);
        side->setAttribute(Qt::WA_StyledBackground);
        side->setStyleSheet("QWidget#sidePanel { background: #0D47A1; }");
        auto* sideCol = new QVBoxLayout(side);
        sideCol->setContentsMargins(16, 24, 16, 16);
        sideCol->addWidget(label("Quorvane Pro", 22, QFont::Bold, side, Qt::white));
        sideCol->addWidget(label("Invoicing • Estimate • Stock", 13, QFont::Normal, side, QColor(0xBB, 0xDE, 0xFB)));
        sideCol->addSpacing(24);
        auto* item = label("  Dashboard", 15, QFont::DemiBold, side, Qt::white);
        item->setStyleSheet("background: rgba(255,255,255,0.18); border-radius: 8px; padding: 10px;");
        sideCol->addWidget(item);
        sideCol->addStretch(1);
        auto* logout = new QPushButton(ui::icon("logout", Qt::white), "Logout", side);
        logout->setObjectName("logoutButton");
        logout->setStyleSheet("QPushButton { color: white; border: 1px solid white; border-radius: 6px; padding: 10px; }");
        logout->setCursor(Qt::PointingHandCursor);
        connect(logout, &QPushButton::clicked, this, [this] { backToLogin(); });
        sideCol->addWidget(logout);
        row->addWidget(side);

        auto* main = new QWidget(root);
        auto* mainCol = new QVBoxLayout(main);
        mainCol->setContentsMargins(0, 0, 0, 0);
        mainCol->setSpacing(0);
        auto* top = new QWidget(main);
        top->setFixedHeight(48);
        top->setObjectName("topBar");
        top->setAttribute(Qt::WA_StyledBackground);
        top->setStyleSheet("QWidget#topBar { background: white; border-bottom: 1px solid #e0e0e0; }");
        auto* topRow = new QHBoxLayout(top);
        topRow->setContentsMargins(16, 0, 8, 0);
        topRow->addWidget(label("Quorvane Pro", 18, QFont::DemiBold, top));
        topRow->addStretch(1);
        topRow->addWidget(buildBell(top));
        mainCol->addWidget(top);
        // The content gets the width minus the side panel's 250 pixels.
        mainCol->addWidget(buildContent(width - 250, true), 1);
        row->addWidget(main, 1);
    } else {
        // The narrow layouts put the back-to-login action in the app bar instead of a side panel.
        auto* col = new QVBoxLayout(root);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto* bar = new ui::AppBar("Quorvane Pro");
        bar->setAutomaticallyImplyLeading(false);
        // The leading button runs the same logout path as the side panel's Logout button.
        bar->setLeading(ui::icon("arrow_back", Qt::white), "Back to Login", [this] { backToLogin(); });
        auto* bell = buildBell(bar);
        bell->setStyleSheet("QToolButton { background: white; border-radius: 18px; }");
        bar->addActionWidget(bell);
        col->addWidget(bar);
        col->addWidget(buildContent(width, false), 1);
    }
    return root;
}

QWidget* DashboardScreen::buildContent(int width, bool isWideLayout) {
    const ui::ScrollPage page = ui::scrollPage(nullptr, QMargins(20, 20, 20, 24), 16, ui::breakpoints::maxContent);
    QScrollArea* scroll = page.scroll;
    scroll->setObjectName("dashboardScroll");
    // The screen filters the viewport's wheel events for pull-to-refresh; eventFilter reaches the
    // scroll area as the viewport's parent.
    scroll->viewport()->installEventFilter(this);
    QWidget* content = page.column;
    QVBoxLayout* col = page.layout;

    col->addWidget(label("Company Dashboard", isWideLayout ? 28 : 22, QFont::Bold, content));
    col->addWidget(label("Select a company to continue billing, estimates and stock management",
                         isWideLayout ? 16 : 14, QFont::Normal, content, ui::colors::grey));
    // The LAN-sync entry comes right after the header.
    col->addWidget(_lanSync->buildEntry(content));

    // Company selection.
    auto* selection = ui::card(content);
    selection->layout()->addWidget(label("Select Your Company", 17, QFont::Bold, selection));
    selection->layout()->addWidget(
        label("Choose a company from the list to continue", 13, QFont::Normal, selection, ui::colors::grey));
    auto* combo = new QComboBox(selection);
    combo->setObjectName("companyDropdown");
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->view()->setTextElideMode(Qt::ElideRight);  // long names: one line, cut with an ellipsis
    for (const auto& c : _companies) {
        const QString name = QString::fromStdString(c.name);
        // The name is both the shown text and the item data, and the tooltip shows it in full when
        // the list elides it.
        combo->addItem(name, name);
        combo->setItemData(combo->count() - 1, name, Qt::ToolTipRole);
    }
    combo->setPlaceholderText(_companies.empty() ? "No company available" : "Select Company");
    // The selection is matched by equality against _companies; when nothing matches, index -1
    // leaves the placeholder showing.
    int current = -1;
    if (_selected) {
        for (size_t i = 0; i < _companies.size(); ++i)
            if (_companies[i] == *_selected) {
                current = static_cast<int>(i);
                break;
            }
    }
    combo->setCurrentIndex(current);
    // An empty list disables the dropdown.
    combo->setEnabled(!_companies.empty());
    // activated fires only on a user's choice, not on the setCurrentIndex above, so building the
    // screen does not loop through selectCompany and another rebuild.
    connect(combo, &QComboBox::activated, this, [this](int i) { selectCompany(i); });
    selection->layout()->addWidget(combo);
    col->addWidget(selection);

    auto* selected = ui::card(content);
    selected->layout()->addWidget(label("Selected Company", 17, QFont::Bold, selected));
    // The selected name takes at most two lines, cut with an ellipsis (the whole name in its tooltip).
    auto* selectedName = new ui::ElidedLabel(_selected ? QString::fromStdString(_selected->name)
                                                       : QString("No company selected. Add a company to get started."),
                                             2, selected);
    // A real name is shown larger and heavier than the placeholder text.
    ui::setTextStyle(selectedName, _selected ? 16 : 13, _selected ? QFont::DemiBold : QFont::Normal);
    selectedName->setObjectName("selectedCompanyName");
    selected->layout()->addWidget(selectedName);
    col->addWidget(selected);

    auto* add = actionCard("Add Company", "add_business", QColor(0x1E, 0x88, 0xE5), content);
    auto* open = actionCard("Open Company", "business", QColor(0x43, 0xA0, 0x47), content);
    connect(add, &QPushButton::clicked, this, [this] { addCompany(); });
    connect(open, &QPushButton::clicked, this, [this] { openCompany(); });
    // Wide: the two tiles share one row equally.
    if (isWideLayout) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(add, 1);
        row->addWidget(open, 1);
        col->addLayout(row);
    } else {
        // Narrow: two or four grid columns, chosen by the fourColumns breakpoint.
        const int columns = width >= ui::breakpoints::fourColumns ? 4 : 2;
        auto* grid = new QGridLayout();
        grid->setSpacing(12);
        // Tile height is the usable width, minus the 40 pixels of side margins and the 12-pixel
        // gaps, divided per column and then by 1.35, never under 112. Example with 2 columns and
        // min(width, maxContent) = 500: 500 − 40 − 12 = 448, and 448 / 2 / 1.35 ≈ 165.
        const int available = std::min(width, ui::breakpoints::maxContent) - 40 - 12 * (columns - 1);
        const int tileHeight = std::max(112, static_cast<int>(available / columns / 1.35));
        for (QPushButton* b : {add, open}) b->setFixedHeight(tileHeight);
        // Only the first two cells are filled. In the four-column grid the other two stay empty
        // but stretched, so each tile takes a quarter of the row.
        grid->addWidget(add, 0, 0);
        grid->addWidget(open, 0, 1);
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
        col->addLayout(grid);
    }

    if (_companies.empty()) {
        col->addWidget(label("No company saved yet.", 15, QFont::DemiBold, content));
        col->addWidget(label("Select Add Company to create your first company.", 13, QFont::Normal, content,
                             ui::colors::grey));
    } else {
        auto* total = label("Total Companies: " + QString::number(_companies.size()), 14, QFont::DemiBold, content);
        total->setObjectName("totalCompanies");
        col->addWidget(total);
    }
    col->addStretch(1);
    return scroll;
}

bool DashboardScreen::eventFilter(QObject* watched, QEvent* e) {
    // Pull to refresh: scrolling up past the top of the content reads the list again.
    if (e->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(e);
        // The watched object is the viewport, whose parent is the scroll area.
        auto* scroll = qobject_cast<QScrollArea*>(watched->parent());
        if (scroll && wheel->angleDelta().y() > 0 &&
            scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->minimum()) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // At most one refresh per 1000 ms, however many upward wheel events arrive at the top.
            if (now - _lastPullMs > 1000) {
                _lastPullMs = now;
                // Queued so the refresh and its rebuild run after this event has been handled, not
                // inside it.
                QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
            }
        }
    }
    // The event is passed on to the base class's filter whether or not a refresh was queued.
    return ui::Screen::eventFilter(watched, e);
}

}  // namespace quorvane
