// The broadcasts sent so far, live: the newest 50 of "broadcast_notifications" by createdAt
// (deleted ones count towards the 50 and are then left out), one card each with its picture
// (any address the loader accepts), body, date and status, and a button that deletes the
// broadcast for everybody through the cloud function.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "cloud/firestore.h"

class QLabel;
class QListView;
class QStackedWidget;

namespace quorvane {

class AppContext;
namespace screens {
class RemoteImageCache;
}

namespace admin {

class BroadcastHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // Takes a snapshot of the query, leaving out documents whose status is "deleted".
    void setDocuments(const std::vector<cloud::Document>& documents);
    void setDeletingId(std::optional<QString> id);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const cloud::Document& documentAt(int row) const { return _documents.at(row); }
    // The card's title: `title` as text, "Notification" when absent.
    QString titleAt(int row) const;

private:
    std::vector<cloud::Document> _documents;
    std::optional<QString> _deletingId;
};

class BroadcastHistoryView : public QWidget {
    Q_OBJECT
public:
    // The query is polled every `pollMs` (the document service's change stream is not used).
    BroadcastHistoryView(AppContext& context, int pollMs, QWidget* parent = nullptr);

    enum class State { loading, failed, empty, list };
    State state() const;
    BroadcastHistoryModel* model() const { return _model; }
    QListView* listView() const { return _view; }
    const std::optional<QString>& deletingId() const { return _deletingId; }

    // Asks, then calls the delete function for the broadcast; shows the outcome.
    QCoro::Task<void> deleteBroadcast(QString id, QString title);

signals:
    // Each snapshot or failure of the query has been shown.
    void updated();

private:
    void showSnapshot(const std::vector<cloud::Document>& documents);
    void showFailure();
    void fitHeight();

    AppContext& _context;
    cloud::QueryWatcher* _watcher;
    screens::RemoteImageCache* _images;
    BroadcastHistoryModel* _model;
    QListView* _view;
    QStackedWidget* _pages;
    std::optional<QString> _deletingId;
};

}  // namespace admin
}  // namespace quorvane
