/*
 * Shows the sent broadcasts as a live list of notification cards and lets an admin delete one for
 * everybody. A QueryWatcher polls the collection, and each snapshot passes through showSnapshot
 * into BroadcastHistoryModel, which drops deleted documents and answers the roles that the shared
 * card delegate paints. A stacked widget switches between the loading, failure, empty and list
 * pages, and fitHeight sizes it to its content because the list sits inside an outer scrolling
 * page. The delegate's delete button starts deleteBroadcast, which asks for confirmation, marks
 * the card busy, calls the delete function and reports the outcome.
 */
#include "admin/broadcast_history.h"

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "admin/broadcast_sending.h"
#include "app_context.h"
#include "cloud/cloud_app.h"
#include "cloud/functions.h"
#include "models/notification_record.h"
#include "screens/notification_cards.h"
#include "screens/remote_image.h"
#include "screens/screen_support.h"
#include "ui/modal.h"
#include "ui/screen.h"
#include "ui/snack_bar.h"
#include "ui/widgets.h"
#include "util/value_text.h"

namespace quorvane::admin {

namespace {

// A null field gives `absent`; any other value, whether a string or not, is rendered by textForm.
QString textOf(const nestra::Value& v, const QString& absent) {
    return v.isNull() ? absent : QString::fromStdString(textForm(v));
}

QLabel* centred(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: #757575; padding: 24px;");
    return label;
}

}  // namespace

void BroadcastHistoryModel::setDocuments(const std::vector<cloud::Document>& documents) {
    beginResetModel();
    _documents.clear();
    for (const cloud::Document& doc : documents)
        if (!(doc.data.get("status") == nestra::Value("deleted"))) _documents.push_back(doc);
    endResetModel();
}

void BroadcastHistoryModel::setDeletingId(std::optional<QString> id) {
    _deletingId = std::move(id);
    // The previously busy row is not tracked, so every row is told its Busy role may have changed;
    // the emptiness check avoids index(-1).
    if (!_documents.empty()) emit dataChanged(index(0), index(rowCount() - 1), {screens::card_role::Busy});
}

int BroadcastHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_documents.size());
}

QString BroadcastHistoryModel::titleAt(int row) const { return textOf(_documents.at(row).data.get("title"), "Notification"); }

QVariant BroadcastHistoryModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty variant instead of reading beyond the vector.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const cloud::Document& doc = _documents[index.row()];
    namespace role_ = screens::card_role;
    switch (role) {
    case Qt::DisplayRole:
    case role_::Title: return titleAt(index.row());
    case role_::Body: return textOf(doc.data.get("body"), QString());
    case role_::ImageUrl: return textOf(doc.data.get("imageUrl"), QString());
    case role_::ImageHeight: return 150;
    case role_::ImageFailureText: return QStringLiteral("Image preview unavailable");
    case role_::Footer:
        // For example, a date and the status "sent" give "<date> • sent"; a null status makes the
        // footer end in "• unknown".
        return QString::fromStdString(notification::broadcastDateText(doc.data.get("createdAt"))) + " • " +
               textOf(doc.data.get("status"), "unknown");
    case role_::FooterClock: return false;
    case role_::Unread: return false;
    case role_::Badge: return false;
    // Only the card whose document id matches the pending delete shows as busy.
    case role_::Busy: return _deletingId && *_deletingId == doc.id;
    case role_::DeleteTooltip: return QStringLiteral("Globally delete");
    default: return {};
    }
}

BroadcastHistoryView::BroadcastHistoryView(AppContext& context, int pollMs, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _images(new screens::RemoteImageCache(this)),
      _model(new BroadcastHistoryModel(this)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    auto* loading = new QWidget(_pages);
    auto* l = new QVBoxLayout(loading);
    l->addWidget(new ui::Spinner(QColor(0x51, 0x2D, 0xA8), 28, loading), 0, Qt::AlignCenter);
    // Pages go in State order (loading 0, failed 1, empty 2, list 3), because state() reads the
    // current index back as a State.
    _pages->addWidget(loading);
    _pages->addWidget(centred("Notification history load nahi ho saki.", _pages));
    _pages->addWidget(centred("Abhi tak koi notification nahi bheji gayi.", _pages));
    _view = new QListView(_pages);
    _view->setObjectName("broadcastHistory");
    _view->setModel(_model);
    auto* delegate = new screens::NotificationCardDelegate(*_images, _view);
    _view->setItemDelegate(delegate);
    _view->setResizeMode(QListView::Adjust);  // cards are laid out again for a new width
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setFrameShape(QFrame::NoFrame);
    // There are no scrollbars because fitHeight makes the list as tall as all its cards and the
    // outer page does the scrolling.
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setStyleSheet("QListView { background: transparent; }");
    _pages->addWidget(_view);
    col->addWidget(_pages);
    connect(delegate, &screens::NotificationCardDelegate::deleteClicked, this,
            [this](int row) { deleteBroadcast(_model->documentAt(row).id, _model->titleAt(row)); });
    // When an image finishes loading, the card heights are measured again.
    connect(_images, &screens::RemoteImageCache::finished, this, [this] { fitHeight(); });

    cloud::Query::Order byNewest;
    byNewest.field = QStringLiteral("createdAt");
    byNewest.descending = true;
    // The query takes the newest documents first by createdAt, at most 50 of them, with no filter;
    // the watcher is a child of this view.
    _watcher = context.cloud().firestore().watch(cloud::Query("broadcast_notifications", std::nullopt, byNewest, 50),
                                                 this, pollMs);
    connect(_watcher, &cloud::QueryWatcher::snapshot, this, &BroadcastHistoryView::showSnapshot);
    connect(_watcher, &cloud::QueryWatcher::failed, this, [this] { showFailure(); });
    _pages->setCurrentIndex(static_cast<int>(State::loading));
}

BroadcastHistoryView::State BroadcastHistoryView::state() const { return static_cast<State>(_pages->currentIndex()); }

void BroadcastHistoryView::showSnapshot(const std::vector<cloud::Document>& documents) {
    _model->setDocuments(documents);
    // A snapshot whose documents are all deleted also shows the empty page.
    _pages->setCurrentIndex(static_cast<int>(_model->rowCount() == 0 ? State::empty : State::list));
    fitHeight();
    emit updated();
}

void BroadcastHistoryView::showFailure() {
    _pages->setCurrentIndex(static_cast<int>(State::failed));
    // The model keeps the last snapshot; only the stack switches to the failure text and takes
    // that text's height.
    _pages->setFixedHeight(_pages->currentWidget()->sizeHint().height());
    emit updated();
}

void BroadcastHistoryView::fitHeight() {
    // The list sits in the screen's scrolling page: it is as high as its cards.
    _view->doItemsLayout();
    int height = 0;
    for (int row = 0; row < _model->rowCount(); ++row) height += _view->sizeHintForRow(row);
    // Three cards of 200, 180 and 220 pixels give 600; with no rows the height is 1 rather than 0.
    _view->setFixedHeight(std::max(height, 1));
    _pages->setFixedHeight(state() == State::list ? std::max(height, 1) : _pages->currentWidget()->sizeHint().height());
}

QCoro::Task<void> BroadcastHistoryView::deleteBroadcast(QString id, QString title) {
    QPointer<BroadcastHistoryView> self(this);
    // Whether the screen that holds this list is still shown.
    const auto shown = [&self] {
        if (!self) return false;
        for (QWidget* w = self; w; w = w->parentWidget())
            if (auto* s = qobject_cast<ui::Screen*>(w)) return s->isMounted();
        return false;
    };
    const bool yes = co_await ui::confirm(
        this, "Globally delete notification?",
        "\"" + title + "\"" +
            " sabhi users ki in-app notification history se next sync par remove hogi. Phone tray mein pehle se aayi "
            "push wapas nahi li ja sakti.",
        "Cancel", "Delete for all", true);
    // The dialog is awaited, so the screen may have been left in the meantime, and then nothing is
    // sent.
    if (!yes || !shown()) co_return;
    _deletingId = id;
    // Both the view's copy and the model's copy are set, so deletingId() and the card's busy state
    // agree.
    _model->setDeletingId(id);
    QString message;
    bool failed = false;
    try {
        nestra::Value::Map request;
        request.set("notificationId", nestra::Value(id.toStdString()));
        co_await _context.cloud().functions().call(kDeleteFunction, std::move(request));
        // If the function sets the document's status to "deleted", setDocuments drops the card at
        // the next poll.
        message = "Notification globally delete mark kar di gayi.";
    } catch (const std::exception& e) {
        failed = true;
        message = callFailureText(e, "Delete nahi ho saka. (", "Delete error: ");
    }
    if (!shown()) co_return;
    if (failed)
        ui::SnackBar::error(this, message);
    else
        ui::SnackBar::success(this, message);
    _deletingId.reset();
    _model->setDeletingId(std::nullopt);
}

}  // namespace quorvane::admin
