/*
 * Builds two modal dialogs for the estimate form: a product picker that filters a list as the user
 * types and resolves to the chosen product, and the add/edit item dialog. The item dialog copies
 * each field edit into a shared ItemDialogState, refills fields when a product is picked, and
 * writes the line into EstimateFormState only after closing with "submit". Deletion runs as its
 * own coroutine behind a confirmation. Every coroutine checks its QPointer guards after each
 * co_await, because the context, form or dialog can be destroyed while another dialog is open.
 */
#include "screens/item_dialog.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <stdexcept>

#include "services/billing/estimate_form_state.h"
#include "services/billing/item_dialog_state.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

namespace quorvane::screens {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The picker's rows: the name, and below it HSN, price and stock.
class ProductListModel : public QAbstractListModel {
public:
    // Carries the second-line text (HSN, price, stock) that ProductRowDelegate reads; UserRole + 1
    // keeps it clear of Qt's own roles.
    static constexpr int DetailRole = Qt::UserRole + 1;
public:
    // The reset brackets the swap so attached views drop their old rows and indexes before the
    // vector changes.
    void setProducts(std::vector<ProductModel> products) {
        beginResetModel();
        _products = std::move(products);
        endResetModel();
    }
    // Uses at(), so a bad row throws std::out_of_range instead of reading past the end.
    const ProductModel& at(int row) const { return _products.at(static_cast<size_t>(row)); }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list has rows only under the invisible root; any valid parent has none.
        return parent.isValid() ? 0 : static_cast<int>(_products.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // A stale index past the current list yields an empty value rather than a read out of
        // range.
        if (!index.isValid() || static_cast<size_t>(index.row()) >= _products.size()) return {};
        const ProductModel& p = _products[static_cast<size_t>(index.row())];
        // The tooltip also gets the full name, so a name cut by the delegate can still be read on
        // hover.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return q(p.name);
        if (role == DetailRole) return q(ItemDialogState::productDetail(p));
        return {};
    }

private:
    std::vector<ProductModel> _products;
};

// A compact row as wide as the list: the name on one line and the details below it, each cut
// with an ellipsis when too long (the list never scrolls sideways).
class ProductRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Width 0 lets the view stretch the row to its own width. The height is 8 padding + name
        // line + 2 gap + detail line + 8 padding, so 20 px and 16 px fonts give 54 px. It never
        // depends on the row, which setUniformItemSizes relies on.
        return {0, 8 + QFontMetrics(nameFont()).height() + 2 + QFontMetrics(detailFont()).height() + 8};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style draws the background, selection and alternate colour only; its own text is
        // cleared so it does not overlap the two lines drawn below.
        background.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, p, option.widget);
        // The 8 px vertical inset matches the padding counted in sizeHint.
        const QRect text = option.rect.adjusted(10, 8, -10, -8);
        const auto line = [&](const QString& s, const QFont& font, const QColor& color, int top) {
            const QFontMetrics fm(font);
            p->setFont(font);
            p->setPen(color);
            p->drawText(QRect(text.left(), top, text.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        fm.elidedText(ui::oneLine(s), Qt::ElideRight, text.width()));
        };
        // save/restore keeps the font and pen changes from leaking into the painter the view
        // reuses for later rows.
        p->save();
        line(index.data(Qt::DisplayRole).toString(), nameFont(), QColor(0x21, 0x21, 0x21), text.top());
        // Starts 2 px below the name line, the same gap sizeHint counts.
        line(index.data(ProductListModel::DetailRole).toString(), detailFont(), ui::colors::grey,
             text.top() + QFontMetrics(nameFont()).height() + 2);
        p->restore();
    }

private:
    static QFont nameFont() { return ui::font(14, QFont::DemiBold); }
    static QFont detailFont() { return ui::font(12); }
};

// Adds a caption and an edit prefilled with `text` to the layout. It returns the edit so the
// caller can connect it; the object name is what other code can find it by.
QLineEdit* field(QVBoxLayout* layout, const QString& label, const std::string& text, const char* name) {
    auto* caption = new QLabel(label);
    ui::setTextStyle(caption, 12, QFont::DemiBold);
    layout->addWidget(caption);
    auto* edit = new QLineEdit(q(text));
    edit->setObjectName(name);
    layout->addWidget(edit);
    return edit;
}

}  // namespace

// Resolves to the chosen product, or nullopt when the dialog closes without a row.
QCoro::Task<std::optional<ProductModel>> pickProduct(QWidget* context, std::vector<ProductModel> products) {
    auto* d = new ui::Dialog("Select Product");
    d->setObjectName("productPicker");
    auto* search = new QLineEdit;
    search->setObjectName("productSearch");
    search->setPlaceholderText("Search product name or HSN...");
    search->addAction(ui::icon("search", ui::colors::grey, 18), QLineEdit::LeadingPosition);
    // While the query is not empty, a button that empties it.
    QAction* clear = search->addAction(ui::icon("clear", ui::colors::grey, 18), QLineEdit::TrailingPosition);
    clear->setObjectName("clearSearch");
    clear->setToolTip("Clear search");
    clear->setVisible(false);
    QObject::connect(clear, &QAction::triggered, search, &QLineEdit::clear);
    QObject::connect(search, &QLineEdit::textChanged, clear, [clear](const QString& t) { clear->setVisible(!t.isEmpty()); });
    d->contentLayout()->addWidget(search);
    auto* stack = new QStackedWidget;
    auto* model = new ProductListModel;
    auto* view = new QListView;
    view->setObjectName("productList");
    view->setModel(model);
    // Parenting the model to the view deletes it with the view.
    model->setParent(view);
    view->setItemDelegate(new ProductRowDelegate(view));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setUniformItemSizes(true);
    view->setMinimumSize(360, 260);
    view->setSpacing(3);
    view->setAlternatingRowColors(true);
    view->setStyleSheet("QListView { alternate-background-color: #F1F5FB; background: white; }");
    auto* empty = new QLabel;
    empty->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(empty, 13, QFont::Normal, ui::colors::grey);
    stack->addWidget(view);
    stack->addWidget(empty);
    d->contentLayout()->addWidget(stack);
    // The filtered list on screen, shared by the filter lambda and this coroutine. The clicked row
    // indexes into it, not into `products`, so row 0 after typing a query is the first match.
    auto shown = std::make_shared<std::vector<ProductModel>>();
    const auto filter = [=](const QString& query) {
        *shown = ItemDialogState::filterProducts(products, query.toStdString());
        model->setProducts(*shown);
        // Tells "no products at all" apart from "no product matches the query"; the label is shown
        // only when the filter leaves no rows.
        empty->setText(QString::fromUtf8(products.empty() ? ItemDialogState::kNoProducts : ItemDialogState::kNoMatch));
        stack->setCurrentWidget(model->rowCount() ? static_cast<QWidget*>(view) : static_cast<QWidget*>(empty));
    };
    QObject::connect(search, &QLineEdit::textChanged, d, filter);
    // Fills the list with the empty query before the dialog opens.
    filter(QString());
    // Closes with the row as the result. "Close" closes with no value, which comes back invalid
    // and gives nullopt.
    QObject::connect(view, &QListView::clicked, d, [d](const QModelIndex& i) { d->close(i.row()); });
    QObject::connect(d->addAction("Close"), &QPushButton::clicked, d, [d] { d->close(); });
    search->setFocus();
    const QVariant chosen = co_await d->open(context);
    if (!chosen.isValid()) co_return std::nullopt;
    const int row = chosen.toInt();
    // The row is checked against the list that was shown when the dialog closed.
    if (row < 0 || static_cast<size_t>(row) >= shown->size()) co_return std::nullopt;
    co_return (*shown)[static_cast<size_t>(row)];
}

namespace {

// "Delete" of the item dialog: asks first; only a confirmed deletion removes the line and closes
// the item dialog.
QCoro::Task<void> deleteLine(QPointer<QWidget> context, QPointer<ui::Dialog> dialog, QPointer<EstimateFormState> form,
                             size_t index, QString question) {
    // The arguments are QPointers because the coroutine resumes only after the confirmation
    // closes, and by then any of the three may be gone.
    const bool confirmed = co_await ui::confirm(context, "Delete Item?", question, "Cancel", "Delete", true);
    if (!confirmed || !context || !form) co_return;
    try {
        // If removal throws, the message is shown and the item dialog stays open.
        form->removeItem(index);
    } catch (const std::exception& e) {
        ui::SnackBar::error(context, QString::fromUtf8(e.what()));
        co_return;
    }
    // The item dialog may already be closed or destroyed while the question was up. Closing it
    // with no value makes runItemDialog return without writing.
    if (dialog && !dialog->isClosed()) dialog->close();
    ui::SnackBar::show(context, "Item deleted successfully.");
}

}  // namespace

QCoro::Task<void> runItemDialog(QWidget* context, EstimateFormState& form, std::optional<size_t> editIndex) {
    QPointer<QWidget> guard(context);
    QPointer<EstimateFormState> formGuard(&form);
    std::optional<InvoiceItem> editItem;
    if (editIndex) {
        // Rejects a bad index by throwing, before any dialog is built.
        if (*editIndex >= form.items().size()) throw std::out_of_range("Item नहीं मिला।");
        editItem = form.items()[*editIndex];
    }
    // One state is shared by every handler below and by the code after the dialog closes, so it
    // outlives whichever of them finishes last.
    auto state = std::make_shared<ItemDialogState>(editItem, editIndex, form.products());
    auto* d = new ui::Dialog(state->title());
    d->setObjectName("itemDialog");
    auto* pick = new QPushButton(ui::icon("inventory"), "Select from Product Master");
    pick->setObjectName("selectProduct");
    d->contentLayout()->addWidget(pick);
    auto* stock = new QLabel;
    stock->setObjectName("currentStock");
    ui::setTextStyle(stock, 13, QFont::DemiBold, ui::colors::success);
    d->contentLayout()->addWidget(stock);
    QLineEdit* name = field(d->contentLayout(), "Item Name", state->name, "itemName");
    QLineEdit* hsn = field(d->contentLayout(), "HSN Code", state->hsnCode, "hsnCode");
    QLineEdit* qty = field(d->contentLayout(), "Quantity", state->quantity, "quantity");
    QLineEdit* price = field(d->contentLayout(), "Sale Price", state->salePrice, "salePrice");
    QLineEdit* gst = field(d->contentLayout(), "GST % (Manual)", state->gstPercent, "gstPercent");
    const auto showStock = [state, stock] {
        stock->setText(q(state->stockLine()));
        stock->setVisible(!state->stockLine().empty());
    };
    showStock();
    // The name field uses textEdited, which fires only on user typing. Setting the name from a
    // picked product therefore does not call setName again. The other fields use textChanged, so a
    // picked price is copied into the state too.
    QObject::connect(name, &QLineEdit::textEdited, d, [state, showStock](const QString& t) {
        state->setName(t.toStdString());
        showStock();
    });
    QObject::connect(hsn, &QLineEdit::textChanged, d, [state](const QString& t) { state->hsnCode = t.toStdString(); });
    QObject::connect(qty, &QLineEdit::textChanged, d, [state](const QString& t) { state->quantity = t.toStdString(); });
    QObject::connect(price, &QLineEdit::textChanged, d, [state](const QString& t) { state->salePrice = t.toStdString(); });
    QObject::connect(gst, &QLineEdit::textChanged, d, [state](const QString& t) { state->gstPercent = t.toStdString(); });
    QObject::connect(pick, &QPushButton::clicked, d, [d, state, name, hsn, price, showStock] {
        // The captures are passed in as parameters because a coroutine copies its parameters into
        // its frame, while a lambda's captures would die with the closure once the first co_await
        // suspends.
        [](QPointer<ui::Dialog> dialog, std::shared_ptr<ItemDialogState> s, QLineEdit* n, QLineEdit* h, QLineEdit* p,
           std::function<void()> refresh) -> QCoro::Task<void> {
            auto chosen = co_await pickProduct(dialog, s->products());
            // The item dialog may have been closed or destroyed while the picker was open.
            if (!chosen || !dialog || dialog->isClosed()) co_return;
            s->chooseProduct(*chosen);
            n->setText(q(s->name));
            h->setText(q(s->hsnCode));
            p->setText(q(s->salePrice));
            refresh();
        }(d, state, name, hsn, price, showStock);
    });
    if (state->canDelete()) {
        // The form may go while the dialog is open: it is reached through its guard only.
        QObject::connect(d->addAction("Delete", "danger"), &QPushButton::clicked, d, [d, context, formGuard, editIndex, state] {
            // The returned task is not kept. It runs up to the confirmation and resumes when that
            // closes.
            deleteLine(context, d, formGuard, *editIndex, q(state->deleteQuestion()));
        });
    }
    QObject::connect(d->addAction("Cancel"), &QPushButton::clicked, d, [d] { d->close(); });
    QObject::connect(d->addAction(state->confirmLabel(), "primary"), &QPushButton::clicked, d, [d, state, context] {
        // submit() validates the fields. A problem is shown as an error, and only an accepted
        // submit closes the dialog with "submit". Otherwise the dialog stays open for correction.
        const auto s = state->submit();
        if (!s.problem.empty()) ui::SnackBar::error(context, q(s.problem));
        if (s.accepted) d->close(QString("submit"));
    });
    const QVariant result = co_await d->open(context);
    // The form is written only if both the context and the form still exist after the dialog
    // closes.
    if (!guard || !formGuard || !result.isValid()) co_return;
    if (result.toString() != "submit") co_return;
    // submit() runs again on the final state to obtain the item that is written.
    const auto s = state->submit();
    if (editIndex) form.updateItem(*editIndex, s.item);
    else form.addItem(s.item);
}

}  // namespace quorvane::screens
