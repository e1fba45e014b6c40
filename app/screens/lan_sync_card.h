// The dashboard's LAN-sync card and the automatic sync handler. On a desktop that serves it
// starts and stops the LAN server and shows its addresses, port and pairing PIN; on a device
// that connects as a client it pairs with a desktop, runs a full sync on demand and unpairs.
// Every sync run of the application, automatic or manual, is syncCompanyProducts.
//
// While it exists the card is the LAN sync facade's sync handler, has given the facade the
// context's desktop exchange (what the LAN server hands every exchange to) and keeps the box
// watchers running; it removes all three when it goes away. `busy` serialises the card's
// own operations and runs: start, stop, connect and runs do nothing while another one is busy.
#pragma once

#include "ui/listenable.h"
#include "ui/screen.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "services/lan_sync/local_network_server.h"

namespace quorvane {

class AppContext;
struct SyncCancellationToken;

class LanSyncCard : public ui::Listenable {
    Q_OBJECT
public:
    // `screen`: the dashboard the card lives on; `reloadCompanies`: re-reads its company list.
    LanSyncCard(AppContext& context, ui::Screen* screen, std::function<void()> reloadCompanies);
    ~LanSyncCard() override;

    // The collapsible entry with the card inside; rebuilt on every change of the card's state.
    QWidget* buildEntry(QWidget* parent);

    QCoro::Task<void> startLocalSyncServer();
    QCoro::Task<void> stopLocalSyncServer();
    QCoro::Task<void> refreshDesktopIpAddresses();
    QCoro::Task<void> connectToDesktop();
    void disconnect();
    // Logout: the server is stopped by the context; its details are no longer shown.
    void forgetServerInfo() { _serverInfo.reset(); }
    QCoro::Task<void> syncCompanyProducts(bool automatic = false,
                                          std::shared_ptr<SyncCancellationToken> cancellationToken = nullptr);

    bool isBusy() const { return _busy; }
    bool isOpen() const { return _open; }
    void setOpen(bool open);
    bool isClientMode() const { return _clientMode; }
    void setClientMode(bool client);
    const std::optional<QString>& status() const { return _status; }
    const std::optional<ServerInfo>& serverInfo() const { return _serverInfo; }

private:
    QWidget* _buildCard(QWidget* parent);
    QWidget* _buildControls(QWidget* parent);
    bool _shown() const { return ui::alive(_screen); }
    void _setBusy(bool busy);
    void _setStatus(std::optional<QString> status);
    std::string _uid() const;

    AppContext& _context;
    QPointer<ui::Screen> _screen;
    std::function<void()> _reloadCompanies;
    bool _busy = false;
    bool _open = false;
    bool _clientMode = false;
    std::optional<ServerInfo> _serverInfo;
    std::optional<QString> _status;
};

// The connect dialog's answer: the trimmed address and PIN, or none when cancelled.
struct DesktopConnectRequest {
    QString ip;
    QString pin;
};

}  // namespace quorvane
