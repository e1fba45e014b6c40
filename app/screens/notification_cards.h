// The cards of the inbox and of the broadcast history: one delegate paints a row of either list
// from the model's roles (title, body, an optional picture from an address, a footer line and a
// delete button), so rows are made only as they scroll into sight. Also the few icons these
// screens draw that the shared icon set lacks.
#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

namespace quorvane::screens {

class RemoteImageCache;

namespace card_role {
enum : int {
    Title = Qt::UserRole + 1,  // QString, at most two lines
    Body,                      // QString
    ImageUrl,                  // QString: the picture to load, empty for none
    ImageHeight,               // int
    ImageFailureText,          // QString shown in place of a picture that failed; empty: nothing
    Footer,                    // QString, empty for none
    FooterClock,               // bool: a clock icon before the footer
    Unread,                    // bool: tinted card, bold title, red dot
    Badge,                     // bool: a round bell badge at the left
    Busy,                      // bool: the delete button shows progress and takes no clicks
    DeleteTooltip,             // QString
};
}

class NotificationCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    NotificationCardDelegate(RemoteImageCache& images, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the delete button of a row lies (tests click it).
    static QRect deleteButtonRect(const QRect& itemRect);

signals:
    void cardClicked(int row);
    void deleteClicked(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct Layout;
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    RemoteImageCache& _images;
};

}  // namespace quorvane::screens
