// The notification inbox: one card per record, newest first, rebuilt on every change of the
// inbox; a tap marks a card read, its bin deletes it, and the app bar marks all read (enabled
// while anything is unread) or clears everything after a confirmation. Pictures show only for
// "https://" addresses, and a picture that fails to load leaves the card without one.
#pragma once

#include <QAbstractListModel>

#include <functional>

#include <qcoro/qcorotask.h>
#include <vector>

#include "models/notification_record.h"
#include "ui/screen.h"

class QListView;
class QStackedWidget;
class QToolButton;

namespace quorvane {

class AppContext;
class NotificationInbox;

namespace screens {

class RemoteImageCache;

// The inbox as rows: read again from the inbox on reload().
class InboxListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit InboxListModel(NotificationInbox& inbox, QObject* parent = nullptr);
    void reload();
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The record's id (empty when absent) and whether it is read.
    QString idAt(int row) const;
    bool readAt(int row) const;

private:
    NotificationInbox& _inbox;
    std::vector<notification::NotificationCard> _cards;
};

class NotificationScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit NotificationScreen(AppContext& context, QWidget* parent = nullptr);
    ~NotificationScreen() override;

    QListView* listView() const { return _view; }
    InboxListModel* model() const { return _model; }
    QToolButton* markAllButton() const { return _markAll; }
    QToolButton* clearAllButton() const { return _clearAll; }
    // Whether the empty state is shown in place of the list.
    bool showsEmptyState() const;

    // The state operations; each rebuilds once the inbox has answered, while the screen is shown.
    // A store failure is logged and shown in a red snack bar (they run without anyone waiting).
    QCoro::Task<void> markAsRead(QString id, bool read);
    QCoro::Task<void> deleteNotification(QString id);
    QCoro::Task<void> markAllAsRead();
    QCoro::Task<void> clearAll();

private:
    void rebuild();
    void updateMarkAll();
    // Runs one inbox operation, then rebuilds; a failure is logged and shown.
    QCoro::Task<void> run(QCoro::Task<void> operation);

    AppContext& _context;
    NotificationInbox& _inbox;
    RemoteImageCache* _images;
    InboxListModel* _model;
    QListView* _view;
    QStackedWidget* _pages;
    QToolButton* _markAll;
    QToolButton* _clearAll;
    std::function<void()> _stopWatching;
};

}  // namespace screens
}  // namespace quorvane
