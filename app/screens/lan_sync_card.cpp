/*
 * Builds the LAN-sync card's widgets and runs its server, client and sync operations against the
 * context's sync services. Each operation is a coroutine. After every await it checks a QPointer
 * to the card and _shown(), then records the outcome in _status, _busy and _serverInfo and emits
 * changed. buildEntry's RebuildView listens to that signal and rebuilds the whole entry from the
 * current state, so the widgets keep no state of their own. ConnectDialog collects an address and
 * PIN for connectToDesktop. syncCompanyProducts is both the "SYNC ALL DATA" action and the handler
 * the sync service calls for automatic runs.
 */
#include "screens/lan_sync_card.h"

#include "app_context.h"
#include "platform/preferences.h"
#include "screens/screen_support.h"
#include "services/lan_sync/local_desktop_exchange.h"
#include "services/lan_sync/local_nestra_sync_service.h"
#include "services/lan_sync/local_sync_merge.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/lan_sync/lan_box_watchers.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/widget_policies.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

using nestra::Value;

namespace {

// Plain-text, word-wrapped label, so status and error texts containing markup characters are shown
// literally rather than parsed as rich text.
QLabel* text(const QString& s, int size, QWidget* parent, QFont::Weight weight = QFont::Normal,
             const QColor& color = QColor()) {
    auto* l = new QLabel(s, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    ui::setTextStyle(l, size, weight, color);
    return l;
}

// Fixed 14-point label that the mouse can select, used for values such as the address, port and
// PIN that the user may want to copy.
QLabel* selectable(const QString& s, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* l = text(s, 14, parent, weight);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The label doubles as the object name, and the "kind" property lets the theme's style sheet pick
// the button's look.
QPushButton* button(const QString& label, const QString& kind, QWidget* parent, bool enabled) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(label);
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    b->setEnabled(enabled);
    return b;
}

// "Connect to Desktop": address and PIN, with discovery of the desktops on the network.
class ConnectDialog : public ui::Dialog {
public:
    ConnectDialog(LocalSyncService& sync, const QString& savedIp) : ui::Dialog("Connect to Desktop"), _sync(sync) {
        auto* find = new QPushButton(ui::icon("wifi_find", ui::colors::primary), "FIND DESKTOP AUTOMATICALLY", this);
        find->setObjectName("findDesktop");
        find->setProperty("kind", "outlined");
        // The spinner is a child of the button, placed over the spot where the icon sits;
        // findDesktops clears the icon while the spinner is shown.
        _spinner = new ui::Spinner(ui::colors::primary, 16, find);
        _spinner->move(10, 8);
        _spinner->hide();
        contentLayout()->addWidget(find);
        _message = text(QString(), 12, this);
        _message->hide();
        contentLayout()->addWidget(_message);
        _chips = new QWidget(this);
        _chipsRow = new QHBoxLayout(_chips);
        _chipsRow->setContentsMargins(0, 0, 0, 0);
        // This trailing stretch is the last item of the chip row; showChips relies on it staying
        // there.
        _chipsRow->addStretch(1);
        contentLayout()->addWidget(_chips);
        _ip = new ui::TextField({.label = "Desktop IP Address", .hint = "192.168.1.10"}, this);
        _ip->setObjectName("desktopIp");
        _ip->setText(savedIp);
        contentLayout()->addWidget(_ip);
        _pin = new ui::TextField({.label = "6-digit Pairing PIN", .maxLength = 6, .obscure = true, .digitsOnly = true}, this);
        _pin->setObjectName("pairingPin");
        if (QToolButton* eye = _pin->visibilityToggle()) {
            eye->setToolTip("Show PIN");
            // Runs on each click of the eye button and rereads the field's visibility, so the
            // tooltip names the action the next click would take.
            connect(eye, &QToolButton::clicked, this, [this, eye] {
                eye->setToolTip(_pin->isTextVisible() ? "Hide PIN" : "Show PIN");
            });
        }
        contentLayout()->addWidget(_pin);
        contentLayout()->addWidget(text("IP address याद रखा जाएगा। PIN सेव नहीं होगा।", 12, this, QFont::Normal, ui::colors::grey));
        connect(addAction("Cancel"), &QPushButton::clicked, this, [this] { close(); });
        connect(addAction("Connect", "primary"), &QPushButton::clicked, this, [this] {
            // The dialog's result is a two-element list, address then PIN, both trimmed;
            // connectToDesktop reads it back by position. Cancel closes without a value, which the
            // caller sees as an invalid QVariant.
            close(QVariant::fromValue(QStringList{_ip->text().trimmed(), _pin->text().trimmed()}));
        });
        connect(find, &QPushButton::clicked, this, [this, find] { findDesktops(find); });
    }

    // Disables the button and shows the spinner while discovery runs, then restores both and fills
    // the chip row with the addresses found.
    QCoro::Task<void> findDesktops(QPushButton* find) {
        // The dialog can be closed or deleted while discovery is awaited; self and isClosed() are
        // checked before any member is touched again.
        QPointer<ConnectDialog> self(this);
        find->setEnabled(false);
        find->setIcon(QIcon());
        _spinner->show();
        _message->setText("Desktop खोजा जा रहा है...");
        _message->show();
        // Clearing the chips first keeps stale addresses from an earlier search from being shown
        // during the new one.
        showChips({});
        std::vector<std::string> found;
        try {
            found = co_await _sync.discoverDesktops();
        } catch (const std::exception& e) {
            // A failed discovery is only logged: found stays empty, so the user sees the same
            // "none found" message as for an empty result.
            screens::logLine("Desktop discovery error: " + screens::errorText(e));
        }
        if (!self || isClosed()) co_return;
        find->setEnabled(true);
        find->setIcon(ui::icon("wifi_find", ui::colors::primary));
        _spinner->hide();
        _message->setText(found.empty() ? "कोई Desktop नहीं मिला। दोनों डिवाइस एक ही Wi-Fi/Hotspot पर रखें।"
                                        : "Desktop मिला। IP चुनें:");
        showChips(found);
    }

private:
    // Removes every item except the last one, which is the stretch. Each new chip is inserted at
    // the next index, so the chips stay in discovery order to the left of the stretch; for
    // example, two addresses land at 0 and 1 and the stretch moves to 2.
    void showChips(const std::vector<std::string>& addresses) {
        while (_chipsRow->count() > 1) {
            QLayoutItem* item = _chipsRow->takeAt(0);
            delete item->widget();
            delete item;
        }
        int at = 0;
        for (const std::string& address : addresses) {
            const QString ip = QString::fromStdString(address);
            auto* chip = button(ip, "chip", _chips, true);
            chip->setText(ui::buttonText(ip));
            // Tapping a chip only fills the address field; the user still has to enter the PIN and
            // press Connect.
            connect(chip, &QPushButton::clicked, this, [this, ip] { _ip->setText(ip); });
            _chipsRow->insertWidget(at++, chip);
        }
    }

    LocalSyncService& _sync;
    ui::Spinner* _spinner;
    QLabel* _message;
    QWidget* _chips;
    QHBoxLayout* _chipsRow;
    ui::TextField* _ip;
    ui::TextField* _pin;
};

}  // namespace

LanSyncCard::LanSyncCard(AppContext& context, ui::Screen* screen, std::function<void()> reloadCompanies)
    : ui::Listenable(), _context(context), _screen(screen), _reloadCompanies(std::move(reloadCompanies)) {
    // Parenting to the screen ties the card's lifetime to the dashboard, so the destructor's
    // unregistering runs when the screen is deleted.
    setParent(screen);
    LocalSyncService& sync = _context.localSync();
    // Automatic runs requested by the sync service go through the same method as the manual
    // button, with automatic = true so no progress text replaces the current status.
    sync.registerSyncRequestHandler([this](std::shared_ptr<SyncCancellationToken> token) {
        return syncCompanyProducts(true, std::move(token));
    });
    LocalDesktopExchange& exchange = _context.desktopExchange();
    sync.configureDesktopExchange(&exchange);
    // The card shows the stock events that the desktop refused: after every exchange, afresh.
    connect(&exchange, &LocalDesktopExchange::answered, this, &LanSyncCard::changed);
    _context.lanBoxWatchers().startWatching(sync);
    // Too many wrong PINs replace the server's PIN: the card shows the one that now pairs.
    connect(&sync.server(), &LocalNetworkServer::pairingPinChanged, this, [this](const QString& pin) {
        // Without shown server details there is nothing to update; the next start or refresh
        // brings the new PIN anyway.
        if (!_serverInfo) return;
        _serverInfo->pairingPin = pin.toStdString();
        emit changed();
    });
}

// Undoes the three registrations made in the constructor, so the service never calls into a
// destroyed card.
LanSyncCard::~LanSyncCard() {
    LocalSyncService& sync = _context.localSync();
    sync.registerSyncRequestHandler({});
    sync.configureDesktopExchange(nullptr);
    _context.lanBoxWatchers().stopWatching();
}

// Returns an empty string when nobody is signed in.
std::string LanSyncCard::_uid() const {
    const std::optional<QString> uid = _context.signedInUid();
    return uid ? uid->toStdString() : std::string();
}

void LanSyncCard::_setBusy(bool busy) {
    _busy = busy;
    emit changed();
}

void LanSyncCard::_setStatus(std::optional<QString> status) {
    _status = std::move(status);
    emit changed();
}

void LanSyncCard::setOpen(bool open) {
    _open = open;
    emit changed();
}

void LanSyncCard::setClientMode(bool client) {
    _clientMode = client;
    _status.reset();
    emit changed();
}

// Ignores the call while another operation is busy or the server already runs. _busy is set
// directly so that the single changed signal from _setStatus rebuilds the view with the progress
// bar and no old status.
QCoro::Task<void> LanSyncCard::startLocalSyncServer() {
    LocalSyncService& sync = _context.localSync();
    if (_busy || sync.isServerRunning()) co_return;
    QPointer<LanSyncCard> self(this);
    _busy = true;
    _setStatus(std::nullopt);
    try {
        ServerInfo info = co_await sync.startDesktopServer();
        // If the screen is gone, the result is dropped and the card's state is left as it is.
        if (!self || !_shown()) co_return;
        _serverInfo = std::move(info);
        // The status is assigned directly so that _setBusy below emits one changed signal for both
        // updates.
        _status = "Server चालू है। Pairing PIN केवल भरोसेमंद डिवाइस को दें।";
    } catch (const std::exception& e) {
        if (!self || !_shown()) co_return;
        _status = "Server शुरू नहीं हुआ: " + screens::errorText(e);
    }
    _setBusy(false);
}

// Stopping clears _serverInfo only on success; after a failure the old details stay on the card
// next to the error.
QCoro::Task<void> LanSyncCard::stopLocalSyncServer() {
    if (_busy) co_return;
    QPointer<LanSyncCard> self(this);
    _setBusy(true);
    try {
        co_await _context.localSync().stopDesktopServer();
        if (!self || !_shown()) co_return;
        _serverInfo.reset();
        _status = "Local Sync Server बंद कर दिया गया।";
    } catch (const std::exception& e) {
        if (!self || !_shown()) co_return;
        _status = "Server बंद करने में त्रुटि: " + screens::errorText(e);
    }
    _setBusy(false);
}

// Does nothing unless the server runs. It neither checks nor sets _busy, so it can run alongside
// another operation.
QCoro::Task<void> LanSyncCard::refreshDesktopIpAddresses() {
    LocalSyncService& sync = _context.localSync();
    if (!sync.isServerRunning()) co_return;
    QPointer<LanSyncCard> self(this);
    try {
        ServerInfo info = co_await sync.refreshDesktopAddresses();
        if (!self || !_shown()) co_return;
        _serverInfo = std::move(info);
        _setStatus("Desktop के वर्तमान Network IP अपडेट हो गए हैं।");
    } catch (const std::exception& e) {
        if (!self || !_shown()) co_return;
        _setStatus("IP Refresh में त्रुटि: " + screens::errorText(e));
    }
}

QCoro::Task<void> LanSyncCard::connectToDesktop() {
    if (_busy || !_shown()) co_return;
    QPointer<LanSyncCard> self(this);
    platform::Preferences& prefs = _context.preferences();
    LocalSyncService& sync = _context.localSync();
    // The dialog is prefilled with the last address that connected successfully, or is left empty.
    auto* dialog = new ConnectDialog(sync, prefs.getString(platform::prefs::savedDesktopIp).value_or(QString()));
    const QVariant result = co_await dialog->open(_screen);
    if (!result.isValid() || !self || !_shown()) co_return;
    const QStringList answer = result.toStringList();
    // QStringList::value returns an empty string for a missing position, so a short list yields
    // empty strings rather than failing.
    const QString ip = answer.value(0), pin = answer.value(1);
    _busy = true;
    _setStatus(std::nullopt);
    try {
        co_await sync.connectToDesktop(ip.toStdString(), pin.toStdString());
        // The address is saved only after connectToDesktop succeeds, and before the screen check,
        // so it is remembered even if the screen closed meanwhile. The PIN is never stored.
        prefs.setString(platform::prefs::savedDesktopIp, ip);
        if (!self || !_shown()) co_return;
        // _busy must be false here because syncCompanyProducts returns at once while the card is
        // busy; clearing it lets the first full sync run right after pairing.
        _busy = false;
        _setStatus("Desktop से कनेक्शन सफल हुआ। Sync चालू है।");
        co_await syncCompanyProducts(true);
    } catch (const std::exception& e) {
        if (!self || !_shown()) co_return;
        _status = "कनेक्शन नहीं हुआ: " + screens::errorText(e);
    }
    if (self && _shown()) _setBusy(false);
}

void LanSyncCard::disconnect() {
    _context.localSync().disconnectClient();
    _setStatus("Desktop से Disconnect हो गया।");
}

// Runs one sync. It builds the mobile changes and saves them in the pending queue before any
// network step, so a failure, a missing connection or a cancellation at any later point leaves
// them pending for the next run. The queue entry is cleared only after the desktop snapshot has
// been merged.
QCoro::Task<void> LanSyncCard::syncCompanyProducts(bool automatic, std::shared_ptr<SyncCancellationToken> token) {
    // Captures the token by reference; as a coroutine parameter it lives in the coroutine frame
    // for the whole run. A null token means the run cannot be cancelled.
    const auto cancelled = [&token] { return token && token->isCancelled; };
    if (_busy || cancelled()) co_return;
    QPointer<LanSyncCard> self(this);
    LocalSyncService& sync = _context.localSync();
    LocalNestraSyncService& data = _context.localSyncData();
    LocalSyncMerge& merge = _context.localSyncMerge();
    _busy = true;
    // Only manual runs announce progress in the status; automatic runs keep whatever status is
    // shown.
    if (!automatic) _status = "Company, Product, Invoice और Stock Ledger Sync हो रहा है...";
    emit changed();
    // Read once at the start, so the queue is cleared for the account that was signed in when the
    // run began.
    const std::string uid = _uid();
    try {
        const Value payload = co_await data.buildMobileChanges();
        const std::string queueId = co_await data.savePendingMobileChanges(payload);
        if (!cancelled()) {
            // Without a connection the changes simply stay pending; a manual run says so, an
            // automatic run stays silent.
            if (!sync.isClientConnected()) {
                if (!automatic && self && _shown())
                    _status = "LAN connection उपलब्ध नहीं है। बदलाव Pending Sync में सुरक्षित हैं।";
            } else {
                ReceivedPayload desktop = co_await sync.exchangeWithDesktop(payload);
                if (!cancelled()) {
                    co_await merge.applyDesktopSnapshot(std::move(desktop));
                    if (!cancelled()) {
                        // Clears exactly the queue entry saved by this run, identified by the
                        // account and queueId.
                        co_await data.clearPendingMobileChanges(uid, queueId);
                        if (!self || !_shown()) co_return;
                        // Reloads the dashboard's companies so they reflect the merged desktop
                        // snapshot.
                        if (_reloadCompanies) _reloadCompanies();
                        if (!automatic)
                            _status = "Company, Product, Invoice और Stock Ledger Sync सफल हुआ। Desktop का Stock सुरक्षित रखा गया।";
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // Both kinds of run report errors; only the prefix differs between automatic and manual.
        if (self && _shown())
            _status = (automatic ? "Auto Sync Pending है; कनेक्शन उपलब्ध होने पर फिर कोशिश होगी: "
                                 : "Sync में त्रुटि; बदलाव Pending Sync में सुरक्षित हैं: ") +
                      screens::errorText(e);
    }
    if (self && _shown()) _setBusy(false);
}

// ---- view ----

QWidget* LanSyncCard::buildEntry(QWidget* parent) {
    // The factory below is run again for each changed signal the view receives through listenTo,
    // so every state change rebuilds the tile, the arrow and, when open, the card from scratch.
    auto* view = new ui::RebuildView(
        [this]() -> QWidget* {
            auto* holder = new QWidget();
            auto* col = new QVBoxLayout(holder);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(8);
            auto* tile = new QPushButton(holder);
            tile->setObjectName("localSyncEntry");
            tile->setCursor(Qt::PointingHandCursor);
            tile->setStyleSheet("QPushButton#localSyncEntry { background: white; border: 1px solid #e0e0e0;"
                                " border-radius: 12px; text-align: left; }");
            auto* row = new QHBoxLayout(tile);
            row->setContentsMargins(16, 10, 12, 10);
            auto* titles = new QVBoxLayout();
            auto* title = text("Local Network Sync (Optional)", 16, tile, QFont::Bold);
            auto* line = text("Mobile और Desktop के बीच Wi-Fi/LAN से डेटा Sync करें", 13, tile, QFont::Normal, ui::colors::grey);
            // The labels and the arrow let mouse events pass through, so a click anywhere on the
            // tile reaches the button and toggles _open.
            for (QLabel* l : {title, line}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
            titles->addWidget(title);
            titles->addWidget(line);
            row->addLayout(titles, 1);
            auto* arrow = ui::iconLabel(_open ? ui::Icon("expand_less") : ui::Icon("expand_more"), ui::colors::grey, 24, tile);
            arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(arrow);
            tile->setMinimumHeight(64);
            connect(tile, &QPushButton::clicked, this, [this] { setOpen(!_open); });
            col->addWidget(tile);
            // The card is only built while the entry is open; closing it destroys the card's
            // widgets until the next rebuild.
            if (_open) col->addWidget(_buildCard(holder));
            return holder;
        },
        parent);
    view->listenTo(this);
    return view;
}

QWidget* LanSyncCard::_buildCard(QWidget* parent) {
    LocalSyncService& sync = _context.localSync();
    auto* card = ui::card(parent);
    card->setProperty("role", "localSyncCard");
    auto* col = static_cast<QVBoxLayout*>(card->layout());
    col->addWidget(text("LOCAL NETWORK SYNC", 15, card, QFont::Bold));
    col->addWidget(text("दोनों Windows Desktop एक ही Wi-Fi / LAN पर और एक ही Quorvane account में होने चाहिए।", 13, card,
                        QFont::Normal, ui::colors::grey));

    // The mode chips are disabled while anything runs or is connected, so the mode cannot change
    // under a running server or an active client.
    const bool locked = _busy || sync.isServerRunning() || sync.isClientConnected();
    auto* chips = new QHBoxLayout();
    for (bool client : {false, true}) {
        auto* chip = button(client ? "Client (Desktop B)" : "Server (Desktop A)", "chip", card, !locked);
        chip->setCheckable(true);
        // The chips are checkable only for their look; which one is checked always comes from
        // _clientMode on rebuild.
        chip->setChecked(_clientMode == client);
        connect(chip, &QPushButton::clicked, this, [this, client] { setClientMode(client); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    col->addLayout(chips);
    col->addWidget(_buildControls(card));

    if (_busy) {
        auto* progress = new QProgressBar(card);
        progress->setObjectName("syncProgress");
        // A range of 0 to 0 makes the bar an indeterminate busy indicator.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        col->addWidget(progress);
    }
    if (_status) {
        auto* status = text(*_status, 13, card);
        status->setObjectName("syncStatus");
        col->addWidget(status);
    }
    // Stock events from paired devices that this desktop could not apply (a shortfall, an unknown
    // product): they are tried again with every push.
    const auto refused = _context.localSyncMerge().refusedStockEvents(_uid());
    if (!refused.empty()) {
        // Shows the number of refused events and only the reason of the last one; for example,
        // three refusals show "3" and the third event's reason.
        auto* warning = text(QString::number(refused.size()) +
                                 " Stock बदलाव इस Desktop पर लागू नहीं हुए; कारण ठीक होने पर अगली Sync में फिर कोशिश होगी। " +
                                 QString::fromStdString(refused.back().reason),
                             13, card, QFont::DemiBold, ui::colors::error);
        warning->setObjectName("refusedStockEvents");
        col->addWidget(warning);
    }
    col->addWidget(text("नोट: Sync में Company, Product, Invoice और Stock Ledger शामिल हैं। Desktop A का Stock Master सुरक्षित रहता है।",
                        12, card, QFont::Normal, ui::colors::grey));
    return card;
}

QWidget* LanSyncCard::_buildControls(QWidget* parent) {
    LocalSyncService& sync = _context.localSync();
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(8);
    // The controls follow four states: client connected, client not connected, server stopped, and
    // server running.
    if (_clientMode) {
        if (sync.isClientConnected()) {
            col->addWidget(text("DESKTOP CONNECTED", 14, box, QFont::Bold, ui::colors::success));
            auto* row = new QHBoxLayout();
            auto* syncAll = button("SYNC ALL DATA", "primary", box, !_busy);
            auto* disconnectButton = button("DISCONNECT", "dangerFilled", box, !_busy);
            connect(syncAll, &QPushButton::clicked, this, [this] { syncCompanyProducts(); });
            connect(disconnectButton, &QPushButton::clicked, this, [this] { disconnect(); });
            row->addWidget(syncAll);
            row->addWidget(disconnectButton);
            row->addStretch(1);
            col->addLayout(row);
        } else {
            auto* connectButton = button("CONNECT TO DESKTOP A", "primary", box, !_busy);
            connect(connectButton, &QPushButton::clicked, this, [this] { connectToDesktop(); });
            col->addWidget(connectButton, 0, Qt::AlignLeft);
        }
        return box;
    }
    if (!sync.isServerRunning()) {
        auto* start = button("START SYNC SERVER", "primary", box, !_busy);
        connect(start, &QPushButton::clicked, this, [this] { startLocalSyncServer(); });
        col->addWidget(start, 0, Qt::AlignLeft);
        return box;
    }
    col->addWidget(text("SERVER RUNNING", 14, box, QFont::Bold, ui::colors::success));
    QStringList addresses;
    if (_serverInfo)
        for (const std::string& a : _serverInfo->addresses) addresses << QString::fromStdString(a);
    // With no addresses known, a hint replaces the address line, since clients would have nothing
    // to connect to.
    auto* ip = addresses.isEmpty() ? text("कोई LAN IPv4 नहीं मिला। Wi-Fi / Ethernet चालू करें।", 14, box)
                                   : selectable("Desktop IP (Wi-Fi / LAN): " + addresses.join(", "), box, QFont::DemiBold);
    ip->setObjectName("desktopAddresses");
    col->addWidget(ip);
    auto* refresh = button("REFRESH IP ADDRESS", "text", box, !_busy);
    refresh->setStyleSheet("QPushButton { padding-left: 0px; }");  // its text lines up with the lines above
    connect(refresh, &QPushButton::clicked, this, [this] { refreshDesktopIpAddresses(); });
    col->addWidget(refresh, 0, Qt::AlignLeft);
    // Shows 8765 when no server details are held.
    col->addWidget(selectable("Port: " + QString::number(_serverInfo ? _serverInfo->port : 8765), box));
    // The PIN line stays empty when there are no server details or the details carry no PIN.
    auto* pin = selectable("Pairing PIN: " + QString::fromStdString(_serverInfo ? _serverInfo->pairingPin.value_or("") : ""),
                           box, QFont::Bold);
    pin->setObjectName("pairingPinText");
    col->addWidget(pin);
    auto* stop = button("STOP SERVER", "dangerFilled", box, !_busy);
    connect(stop, &QPushButton::clicked, this, [this] { stopLocalSyncServer(); });
    col->addWidget(stop, 0, Qt::AlignLeft);
    return box;
}

}  // namespace quorvane
