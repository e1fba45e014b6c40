/*
 * Builds the two layers the e-way bill screen opens over itself: a bottom sheet listing stored
 * drafts and a dialog with a generated bill's details. In the sheet, a list model turns each
 * stored draft's map into title, party and saved-time texts. A painted delegate draws them and
 * tells a tap on the trash area from a tap elsewhere by hit-testing. The delegate closes the sheet
 * with an action and row pair, and a closed handler turns that pair into a copied DraftChoice
 * before the model goes with the sheet. Both functions complete only when their layer has closed.
 */
#include "screens/eway_bill_screen_sheets.h"

#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/theme.h"
#include "util/value_text.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvane::screens {

namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The drafts as rows: title, party and time of saving.
class DraftListModel : public QAbstractListModel {
public:
    // The roles start after Qt::UserRole so they cannot clash with Qt's own roles: titleRole is
    // UserRole+1, partyRole +2, savedAtRole +3.
    enum Role { titleRole = Qt::UserRole + 1, partyRole, savedAtRole };

    // The model owns its drafts, and its parent is the list view, so it is deleted with the view
    // and the sheet.
    explicit DraftListModel(std::vector<eway::StoredDraft> drafts, QObject* parent)
        : QAbstractListModel(parent), _drafts(std::move(drafts)) {}

    // A flat list: a valid parent has no children, and the root has one row per draft.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_drafts.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Invalid indexes and rows past the end give an empty QVariant rather than reading outside
        // the vector.
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const auto& draft = _drafts[static_cast<size_t>(index.row())].draft;
        // Each key is read with textOrEmpty and converted to QString; every role below goes
        // through this.
        auto text = [&](const char* key) { return q(textOrEmpty(draft.get(key))); };
        switch (role) {
        // DisplayRole falls through to the title. A blank or whitespace-only documentNo, such as "
        // ", trims to empty and gives the fixed title instead.
        case Qt::DisplayRole:
        case titleRole: {
            const QString number = text("documentNo").trimmed();
            return number.isEmpty() ? QStringLiteral("E-Way Bill Draft") : number;
        }
        case partyRole: return text("partyName").trimmed();
        // The saved time is returned as stored, without trimming, unlike the title and party.
        case savedAtRole: return text("savedAt");
        default: return {};
        }
    }
    // Returns a reference into the model's vector, valid only while the model lives; this is why
    // the closed handler copies it.
    const eway::StoredDraft& draft(int row) const { return _drafts[static_cast<size_t>(row)]; }

private:
    std::vector<eway::StoredDraft> _drafts;
};

// Paints each draft as a card with a document icon and a trash button; reports which was hit.
class DraftDelegate : public QStyledItemDelegate {
public:
    // Set by chooseEwayBillDraft. When one is empty, taps on its part are still consumed but do
    // nothing.
    std::function<void(int row)> onOpen, onDelete;

    explicit DraftDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

    // A 32×32 box whose right edge lies 12 px inside the card (right−44+32), centred vertically.
    // For a card whose right edge is 300, it spans x 256 to 287.
    static QRect trashRect(const QRect& card) { return {card.right() - 44, card.center().y() - 16, 32, 32}; }

    // Height is 28 px plus 20 px per text line. The title always counts, and party and saved time
    // count only when non-empty, so a draft with both is 28+3×20 = 88 px tall.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        int lines = 1;
        for (const int role : {DraftListModel::partyRole, DraftListModel::savedAtRole})
            if (!index.data(role).toString().isEmpty()) ++lines;
        return {300, 28 + lines * 20};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The same 2 px side and 4 px vertical inset is used in editorEvent, so the hit box
        // matches the painted trash icon.
        const QRect card = option.rect.adjusted(2, 4, -2, -4);
        p->setPen(QColor(0xE0, 0xE0, 0xE0));
        // The hover tint shows only because the view has mouse tracking switched on.
        p->setBrush(option.state & QStyle::State_MouseOver ? QColor(0xF5, 0xF9, 0xFF) : QColor(Qt::white));
        p->drawRoundedRect(card, 10, 10);
        p->drawPixmap(card.left() + 12, card.top() + 12,
                      ui::iconPixmap("description", QColor(0x1E, 0x88, 0xE5), 26));
        int y = card.top() + 10;
        const int x = card.left() + 52;
        // The text column starts 52 px in, after the icon, and stops 52 px before the right edge,
        // leaving room for the trash icon.
        const int width = card.width() - 52 - 52;
        p->setPen(Qt::black);
        p->setFont(ui::font(15, QFont::Bold));
        p->drawText(QRect(x, y, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(index.data(DraftListModel::titleRole).toString(), Qt::ElideRight, width));
        p->setFont(ui::font(13));
        p->setPen(ui::colors::grey);
        // Empty lines are skipped without advancing y, matching the line count sizeHint used.
        for (const int role : {DraftListModel::partyRole, DraftListModel::savedAtRole}) {
            const QString line = index.data(role).toString();
            if (line.isEmpty()) continue;
            y += 20;
            p->drawText(QRect(x, y, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                        p->fontMetrics().elidedText(line, Qt::ElideRight, width));
        }
        // The 24 px icon is drawn 4 px inside each side of the 32 px hit box.
        p->drawPixmap(trashRect(card).adjusted(4, 4, -4, -4), ui::icon("delete", ui::colors::error, 24).pixmap(24, 24));
        p->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Only a left-button release counts as a tap. Returning false for other events leaves them
        // to the view's normal handling.
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const QRect card = option.rect.adjusted(2, 4, -2, -4);
        // The mouse position and option.rect are both in viewport coordinates, so the hit test
        // needs no mapping.
        if (trashRect(card).contains(mouse->position().toPoint())) {
            if (onDelete) onDelete(index.row());
        } else if (onOpen) {
            onOpen(index.row());
        }
        // Any left release on a row is consumed, whether or not a callback was set.
        return true;
    }
};

}  // namespace

// An empty list gets a label in place of the list view, and model stays null.
QCoro::Task<std::optional<DraftChoice>> chooseEwayBillDraft(QWidget* over, std::vector<eway::StoredDraft> drafts) {
    auto* sheet = new ui::BottomSheet();
    sheet->setObjectName("draftsSheet");
    auto* handle = new QWidget(sheet->panel());
    handle->setFixedSize(40, 4);
    handle->setStyleSheet("background: #BDBDBD; border-radius: 2px;");
    sheet->contentLayout()->addWidget(handle, 0, Qt::AlignHCenter);
    // Stays null when there are no drafts; the closed handler then ignores every result, so the
    // task gives none.
    DraftListModel* model = nullptr;
    if (drafts.empty()) {
        sheet->contentLayout()->addWidget(new QLabel("Koi saved E-Way Bill draft nahi hai.", sheet->panel()));
    } else {
        auto* view = new QListView(sheet->panel());
        view->setObjectName("draftList");
        view->setFrameShape(QFrame::NoFrame);
        view->setMouseTracking(true);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        model = new DraftListModel(std::move(drafts), view);
        auto* delegate = new DraftDelegate(view);
        // Each callback closes the sheet with a two-item list of action name and row, which the
        // closed handler decodes.
        delegate->onOpen = [sheet](int row) { sheet->close(QVariantList{QStringLiteral("open"), row}); };
        delegate->onDelete = [sheet](int row) { sheet->close(QVariantList{QStringLiteral("delete"), row}); };
        view->setModel(model);
        view->setItemDelegate(delegate);
        // Height is 65% of the window, but never below 200 px: an 800 px window gives 520, and a
        // 250 px window gives 200.
        view->setFixedHeight(std::max(200, over->window()->height() * 65 / 100));
        sheet->contentLayout()->addWidget(view);
    }
    // The chosen draft is copied before the sheet (and its model) goes.
    std::optional<DraftChoice> chosen;
    // The handler writes this frame's locals: its connection ends with the frame, not with the
    // sheet (which is deleted later).
    QObject frame;
    // Any result that is not a two-item list, as on dismissal, leaves chosen empty. Any action
    // name other than "open" is taken as remove.
    QObject::connect(sheet, &ui::ModalLayer::closed, &frame, [&chosen, model](const QVariant& result) {
        const QVariantList pick = result.toList();
        if (!model || pick.size() != 2) return;
        const auto action =
            pick[0].toString() == QLatin1String("open") ? DraftChoice::Action::open : DraftChoice::Action::remove;
        // DraftChoice stores its own StoredDraft, copied out of the model's reference.
        chosen = DraftChoice{action, model->draft(pick[1].toInt())};
    });
    // Completes when the sheet closes; whatever the closed handler stored by then is the answer.
    co_await sheet->open(over);
    co_return chosen;
}

// The headline depends on whether the backend returned a non-empty bill number. Date and validity
// lines are added only when present.
QCoro::Task<void> showEwayBillResult(QWidget* over, eway::EwayBillApiResult result) {
    auto* dialog = new ui::Dialog("E-Way Bill");
    dialog->setObjectName("ewayBillResult");
    auto* check = new QLabel(dialog->panel());
    check->setPixmap(ui::iconPixmap("check_circle", ui::colors::success, 48));
    dialog->contentLayout()->addWidget(check, 0, Qt::AlignHCenter);
    // A missing value and an empty string are both treated as absent.
    auto nonEmpty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    dialog->addText(nonEmpty(result.ewayBillNo) ? "E-Way Bill generated successfully."
                                                : "E-Way Bill request successfully processed.");
    if (nonEmpty(result.ewayBillNo)) {
        auto* caption = new QLabel("E-Way Bill Number", dialog->panel());
        ui::setTextStyle(caption, 14, QFont::Bold);
        auto* number = new QLabel(q(*result.ewayBillNo), dialog->panel());
        number->setObjectName("ewayBillNumber");
        // Plain text, so the number is shown literally. It is selectable by mouse and keyboard so
        // the user can copy it.
        number->setTextFormat(Qt::PlainText);
        number->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        ui::setTextStyle(number, 24, QFont::Bold);
        dialog->contentLayout()->addWidget(caption);
        dialog->contentLayout()->addWidget(number);
    }
    if (nonEmpty(result.ewayBillDate)) dialog->addText("Date: " + q(*result.ewayBillDate));
    if (nonEmpty(result.validUpto)) dialog->addText("Valid Upto: " + q(*result.validUpto));
    // The Close button closes the dialog; the task ends once the awaited open returns.
    QObject::connect(dialog->addAction("Close"), &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    co_await dialog->open(over);
}

}  // namespace quorvane::screens
