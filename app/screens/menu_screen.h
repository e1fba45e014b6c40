// The menu: backup, e-way bills, help, the company screen, about, the admin panel and logout.
// Entries into parts of the application that this build does not contain are left out.
#pragma once

#include "ui/icons.h"
#include "ui/screen.h"

#include <qcoro/qcorotask.h>

#include <functional>

class QVBoxLayout;

namespace quorvane {
class AppContext;
}

namespace quorvane::screens {

class MenuScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit MenuScreen(AppContext& context);

    // Whether the signed-in user is an administrator; raises "No logged-in user" without one.
    QCoro::Task<bool> checkAdminStatus();
    // Asks first; on "Log Out" runs logout().
    QCoro::Task<void> confirmLogout();
    // Ends the session and shows the sign-in screen with the navigation history removed. The LAN
    // and Drive clean-ups may fail and the logout goes on; when the sign-out or the markers'
    // removal fails, it ends there and the menu stays.
    QCoro::Task<void> logout();
    QCoro::Task<void> showHelp();
    QCoro::Task<void> showAbout();

    // Whether a tile with this title is shown now.
    bool hasTile(const QString& title) const;
    // Whether the checks behind the optional tiles (e-way bills, admin panel) have finished, so
    // that a tile missing now stays missing.
    bool optionalTilesChecked() const { return _pendingChecks == 0; }

private:
    AppContext& _context;
    QCoro::Task<void> addEwayBillTileWhenAvailable();
    QCoro::Task<void> addAdminTileWhenAdmin();
    QWidget* tile(const QString& title, const QString& subtitle, ui::Icon icon, const QColor& tint,
                  std::function<void()> onTap, bool red = false);

    QVBoxLayout* _tiles;
    QWidget* _ewayBillSlot;
    QWidget* _adminSlot;
    int _pendingChecks = 2;
};

}  // namespace quorvane::screens
