// The dashboard: the first screen of a signed-in user. It lists the user's companies for
// choice, opens the chosen company and the company screen, shows the notification bell and
// logs the user out.
#pragma once

#include "models/company_model.h"
#include "ui/screen.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;

namespace quorvane {

class AppContext;
class LanSyncCard;

// The bell's badge: none below 1, the count up to 99, "99+" from 100 on.
std::optional<QString> bellBadgeText(int unreadCount);

namespace ui {
class LayoutBuilder;
}

class DashboardScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit DashboardScreen(AppContext& context);
    ~DashboardScreen() override;

    // Reads the signed-in user's company list and keeps the selection where it can.
    void loadCompanies();
    void openCompany();
    QCoro::Task<void> addCompany();
    QCoro::Task<void> openNotifications();
    // Logs out and shows the sign-in screen with the navigation history removed.
    QCoro::Task<void> backToLogin();
    // Reads the list again and recounts the unread records (pull-to-refresh).
    void refresh();

    const std::vector<CompanyModel>& companies() const { return _companies; }
    const std::optional<CompanyModel>& selectedCompany() const { return _selected; }
    void selectCompany(int index);
    LanSyncCard& lanSyncCard() { return *_lanSync; }
    // Whether the wide layout (side panel) is shown.
    bool isWide() const;

protected:
    void afterFirstFrame() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* build(int width);
    QWidget* buildContent(int width, bool wideLayout);
    QWidget* buildBell(QWidget* parent);
    void rebuild();

    AppContext& _context;
    std::vector<CompanyModel> _companies;
    std::optional<CompanyModel> _selected;
    ui::LayoutBuilder* _layout;
    qint64 _lastPullMs = 0;
    LanSyncCard* _lanSync;  // a child: the LAN-sync card and the automatic sync handler
};

}  // namespace quorvane
