/*
 * Shows the notification inbox as a list of cards. InboxListModel copies the inbox's cards on each
 * reload and serves them as card_role values to NotificationCardDelegate. The screen shows either
 * the list or an empty page, depending on the row count. Every user action goes through run(),
 * which awaits the inbox operation, shows any error in a snack bar and reloads. A watch registered
 * in the constructor and removed in the destructor rebuilds the list on inbox changes, and the
 * "Mark all as read" action follows the inbox's unread count signal.
 */
#include "screens/notification_screen.h"

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app_context.h"
#include "models/notification_record.h"
#include "screens/notification_cards.h"
#include "screens/remote_image.h"
#include "screens/screen_support.h"
#include "services/notification_inbox.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

namespace quorvane::screens {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Page 1 of the stack, shown whenever the model has no rows.
QWidget* emptyState(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* col = new QVBoxLayout(page);
    col->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(ui::icon("notifications_none", QColor(0xBD, 0xBD, 0xBD), 80).pixmap(80, 80));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto* title = new QLabel("No notifications", page);
    title->setObjectName("emptyTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("font-size: 18px; font-weight: bold; color: #616161;");
    col->addWidget(title);
    auto* hint = new QLabel("New notifications will appear here.", page);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet("color: #9E9E9E;");
    col->addWidget(hint);
    col->addStretch(1);
    return page;
}

}  // namespace

InboxListModel::InboxListModel(NotificationInbox& inbox, QObject* parent) : QAbstractListModel(parent), _inbox(inbox) {}

// The reset replaces the whole snapshot, so row numbers stay valid only until the next reload.
void InboxListModel::reload() {
    beginResetModel();
    _cards = _inbox.getNotificationCards();
    endResetModel();
}

int InboxListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_cards.size());
}

QString InboxListModel::idAt(int row) const { return qs(_cards.at(row).id); }

bool InboxListModel::readAt(int row) const { return _cards.at(row).read; }

QVariant InboxListModel::data(const QModelIndex& index, int role) const {
    // Out-of-range or invalid indexes return an empty QVariant instead of reading past the
    // snapshot.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const notification::NotificationCard& card = _cards[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case card_role::Title: return qs(card.title);
    case card_role::Body: return qs(card.body);
    // Only https pictures are shown here; the cache refuses anything else it is handed.
    case card_role::ImageUrl: return card.imageUrl.starts_with("https://") ? qs(card.imageUrl) : QString();
    // Every picture gets a fixed area 180 px high, whatever its own size.
    case card_role::ImageHeight: return 180;
    // Empty failure text makes the delegate drop the picture area once a load fails.
    case card_role::ImageFailureText: return QString();
    // A card without a time shows no footer, so the delegate reserves no room for one.
    case card_role::Footer: return card.time ? qs(notification::formatCardTime(*card.time)) : QString();
    case card_role::FooterClock: return true;
    case card_role::Unread: return !card.read;
    case card_role::Badge: return true;
    // Never busy, so delete clicks always reach deleteNotification.
    case card_role::Busy: return false;
    case card_role::DeleteTooltip: return QStringLiteral("Delete");
    default: return {};
    }
}

// The image cache and the model are created in the initializer list, so the delegate and the view
// below can use them.
NotificationScreen::NotificationScreen(AppContext& context, QWidget* parent)
    : ui::Screen(parent),
      _context(context),
      _inbox(context.notifications()),
      _images(new RemoteImageCache(this)),
      _model(new InboxListModel(_inbox, this)) {
    setObjectName("NotificationScreen");
    auto* bar = new ui::AppBar("Notifications", ui::colors::primary, Qt::white);
    QFont bold = bar->titleLabel()->font();
    bold.setBold(true);
    bar->titleLabel()->setFont(bold);
    _markAll = bar->addAction(ui::icon("done_all", Qt::white), "Mark all as read", [this] { markAllAsRead(); });
    _clearAll = bar->addAction(ui::icon("delete_sweep", Qt::white), "Clear all", [this] { clearAll(); });
    setAppBar(bar);

    _pages = new QStackedWidget(this);
    _view = new QListView(_pages);
    _view->setObjectName("notificationList");
    _view->setModel(_model);
    auto* delegate = new NotificationCardDelegate(*_images, _view);
    _view->setItemDelegate(delegate);
    _view->setResizeMode(QListView::Adjust);  // cards are laid out again for a new width
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setMouseTracking(true);
    _view->setStyleSheet("QListView { background: transparent; }");
    _pages->addWidget(_view);
    _pages->addWidget(emptyState(_pages));
    setBody(_pages);

    connect(delegate, &NotificationCardDelegate::cardClicked, this,
            [this](int row) { markAsRead(_model->idAt(row), _model->readAt(row)); });
    connect(delegate, &NotificationCardDelegate::deleteClicked, this,
            [this](int row) { deleteNotification(_model->idAt(row)); });
    // A finished download changes a picture's state, so the items are laid out again and
    // repainted.
    connect(_images, &RemoteImageCache::finished, _view, [this] { _view->doItemsLayout(); });

    // Every change of the inbox, also one made elsewhere while this screen is shown, rebuilds.
    _stopWatching = _inbox.watch([self = QPointer<NotificationScreen>(this)] {
        // The QPointer keeps a callback that arrives after destruction from touching the screen.
        if (self) self->rebuild();
    });
    connect(&_inbox, &NotificationInbox::unreadCountChanged, this, [this] { updateMarkAll(); });
    // Requests a fresh count; updateMarkAll runs again when the count changes.
    _inbox.refreshUnreadCount();
    rebuild();
    updateMarkAll();
}

NotificationScreen::~NotificationScreen() {
    // Unregisters the watch so the inbox stops calling into this screen.
    if (_stopWatching) _stopWatching();
}

bool NotificationScreen::showsEmptyState() const { return _pages->currentIndex() == 1; }

void NotificationScreen::rebuild() {
    _model->reload();
    _pages->setCurrentIndex(_model->rowCount() == 0 ? 1 : 0);
}

// Enabled only while at least one notification is unread.
void NotificationScreen::updateMarkAll() { _markAll->setEnabled(_inbox.unreadCount() >= 1); }

QCoro::Task<void> NotificationScreen::markAsRead(QString id, bool read) {
    // Skips cards that are already read, so clicking a read card sends no request.
    if (id.isEmpty() || read) co_return;
    co_await run(_inbox.markAsRead(id));
}

QCoro::Task<void> NotificationScreen::deleteNotification(QString id) {
    if (id.isEmpty()) co_return;
    co_await run(_inbox.deleteNotification(id));
}

QCoro::Task<void> NotificationScreen::markAllAsRead() {
    co_await run(_inbox.markAllAsRead());
}

QCoro::Task<void> NotificationScreen::clearAll() {
    QPointer<NotificationScreen> self(this);
    const bool yes = co_await ui::confirm(this, "Clear Notifications", "क्या आप सभी notifications delete करना चाहते हैं?",
                                          "Cancel", "Delete All", true);
    // The screen may be closed while the confirmation is open.
    if (!yes || !ui::alive(self)) co_return;
    co_await run(_inbox.clearAll());
}

// Errors are logged and, if the screen still exists, shown in a snack bar. The list is rebuilt
// after success or failure alike, but only while the screen exists.
QCoro::Task<void> NotificationScreen::run(QCoro::Task<void> operation) {
    QPointer<NotificationScreen> self(this);
    try {
        co_await std::move(operation);
    } catch (const std::exception& e) {
        logLine("Notification action error: " + errorText(e));
        if (ui::alive(self)) ui::SnackBar::error(this, errorText(e));
    }
    if (ui::alive(self)) rebuild();
}

}  // namespace quorvane::screens
