// The admin panel: checks the signed-in user's admin_users document and, for an administrator
// (isAdmin is the boolean true), offers the e-way bill feature switch and broadcast sending;
// anyone else sees "Access Denied". The refresh action checks again. The panel's check is the
// application's side only: the cloud's security rules decide what the user may really change.
#pragma once

#include <qcoro/qcorotask.h>

#include "ui/screen.h"

class QStackedWidget;

namespace quorvane {

class AppContext;

namespace admin {

class AdminPanelScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit AdminPanelScreen(AppContext& context, QWidget* parent = nullptr);

    enum class View { checking, denied, admin };
    View view() const { return _view; }
    bool isChecking() const { return _checking; }
    bool isAdmin() const { return _isAdmin; }

    QCoro::Task<void> checkAdminAccess();
    void openEwayBillManagement();
    void openNotificationManagement();

private:
    void show(View view);
    QWidget* adminPage();
    QWidget* deniedPage();

    AppContext& _context;
    QStackedWidget* _pages;
    bool _checking = true;
    bool _isAdmin = false;
    View _view = View::checking;
};

}  // namespace admin
}  // namespace quorvane
