/*
 * Builds a company's home screen: an app bar with a company switcher, two tabs (transactions and
 * parties) sharing one search field, painted list rows, a floating create button and a bottom
 * navigation. HomeState holds the data and actions. The screen hands it a HomeUi of callbacks
 * (confirm, open form, print, share) and redraws in refresh on each changed signal, switching a
 * stacked widget between a list and its empty text. Transaction rows are painted rather than built
 * from widgets, and taps are mapped back to the print, share or menu icon by recomputing the same
 * geometry in rowIcons. Printing and sharing turn a record into PDF bytes through pdfOf, in
 * coroutines that reach the screen only through a QPointer.
 */
#include "screens/home_screen.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/printing.h"
#include "screens/invoice_pdf.h"
#include "services/billing/invoice_pdf_text.h"
#include "screens/estimate_form_screen.h"
#include "screens/remote_image.h"
#include "ui/app_bar.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/text.h"

namespace quorvane::screens {

namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The badge colour for tax invoices; kAmber below is used for every other type.
const QColor kTaxGreen(0x2E, 0x7D, 0x32);
const QColor kAmber(0xFF, 0xA0, 0x00);

// Where a row's icons lie: print, share and the menu, at the right of its last line.
struct RowIcons {
    QRect print, share, more;
};

// Repeats the delegate's layout: the card inset (12, 6) plus the inner inset (14, 10), then 60 px
// down past the title, badge and gaps, to the total's line. For a row at (0, 0, 400×116),
// inner.right is 373, so the 22 px icons sit at x 275, 313 and 351 with y 76.
RowIcons rowIcons(const QRect& row) {
    const QRect inner = row.adjusted(12, 6, -12, -6).adjusted(14, 10, -14, -10);
    const int y = inner.top() + 22 + 6 + 20 + 4 + 8;
    const QRect more(inner.right() - 22, y, 22, 22);
    return {more.translated(-76, 0), more.translated(-38, 0), more};
}

// One transaction: customer and number, type badge and date, total; drawn, not made of widgets.
class InvoiceRowDelegate : public QStyledItemDelegate {
public:
    // withPdf decides only whether print and share icons are drawn. The screen passes canPrint,
    // the same test tapRow uses before accepting taps on them.
    InvoiceRowDelegate(bool withPdf, QObject* parent) : QStyledItemDelegate(parent), _withPdf(withPdf) {}
    // Every row is 116 px, which lets the view use uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), 116};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // These two insets must match rowIcons, or the tap targets drift away from the painted
        // icons.
        const QRect card = option.rect.adjusted(12, 6, -12, -6);
        p->setPen(QColor(0xE0, 0xE0, 0xE0));
        p->setBrush(option.state & QStyle::State_MouseOver ? QColor(0xFA, 0xFA, 0xFA) : Qt::white);
        p->drawRoundedRect(card, 10, 10);
        const QRect inner = card.adjusted(14, 10, -14, -10);
        const auto text = [&](int role) { return index.data(role).toString(); };
        p->setPen(Qt::black);
        p->setFont(ui::font(15, QFont::Bold));
        // The customer is elided to leave 90 px at the right, where the number is drawn
        // right-aligned in the same rect.
        const QRect line1(inner.left(), inner.top(), inner.width(), 22);
        // A customer of several lines (name, address, mobile) shows on this one line.
        p->drawText(line1.adjusted(0, 0, -90, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(ui::oneLine(text(InvoiceListModel::CustomerRole)), Qt::ElideRight,
                                                line1.width() - 90));
        p->setFont(ui::font(13, QFont::DemiBold));
        p->setPen(ui::colors::grey);
        p->drawText(line1, Qt::AlignRight | Qt::AlignVCenter, text(InvoiceListModel::NumberRole));
        // Badge and date.
        const QString type = text(InvoiceListModel::TypeRole);
        // Green for rows whose IsTaxInvoiceRole is true, amber for all others.
        const QColor badge = index.data(InvoiceListModel::IsTaxInvoiceRole).toBool() ? kTaxGreen : kAmber;
        p->setFont(ui::font(11, QFont::Bold));
        // The badge fits its text plus 8 px on each side.
        const int bw = p->fontMetrics().horizontalAdvance(type) + 16;
        const QRect badgeRect(inner.left(), line1.bottom() + 6, bw, 20);
        p->setPen(Qt::NoPen);
        // The badge colour at alpha 40 fills the background, and the text uses the full colour.
        p->setBrush(QColor(badge.red(), badge.green(), badge.blue(), 40));
        p->drawRoundedRect(badgeRect, 6, 6);
        p->setPen(badge);
        p->drawText(badgeRect, Qt::AlignCenter, type);
        p->setPen(ui::colors::grey);
        p->setFont(ui::font(12));
        p->drawText(QRect(inner.left(), badgeRect.top(), inner.width(), 20), Qt::AlignRight | Qt::AlignVCenter,
                    text(InvoiceListModel::DateRole));
        // Total and the menu's icon.
        const int y3 = badgeRect.bottom() + 4;
        p->setFont(ui::font(11));
        p->drawText(QRect(inner.left(), y3, 200, 14), Qt::AlignLeft | Qt::AlignVCenter, "Total");
        p->setPen(Qt::black);
        p->setFont(ui::font(15, QFont::Bold));
        p->drawText(QRect(inner.left(), y3 + 14, inner.width() - 40, 20), Qt::AlignLeft | Qt::AlignVCenter,
                    text(InvoiceListModel::TotalRole));
        // A busy record's menu icon is greyed out; the menu itself disables its entries in
        // openRecordMenu.
        const bool busy = index.data(InvoiceListModel::BusyRole).toBool();
        const RowIcons icons = rowIcons(option.rect);
        if (_withPdf) {
            ui::paintIcon(*p, icons.print, "print", ui::colors::primary);
            ui::paintIcon(*p, icons.share, "share", ui::colors::success);
        }
        ui::paintIcon(*p, icons.more, "more_vert", busy ? QColor(0xBD, 0xBD, 0xBD) : ui::colors::grey);
        p->restore();
    }

private:
    bool _withPdf;
};

}  // namespace

// The party summary as a list model (rows painted as they come into sight).
class PartyListModel : public QAbstractListModel {
public:
    // Roles start after Qt::UserRole: NameRole +1, CountRole +2, TotalRole +3.
    enum Role { NameRole = Qt::UserRole + 1, CountRole, TotalRole };
    // Replaces all entries with a model reset, so the view queries every row again; refresh calls
    // this each time the party tab is shown.
    void setEntries(std::vector<PartyEntry> entries) {
        beginResetModel();
        _entries = std::move(entries);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_entries.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Out-of-range rows give an empty QVariant.
        if (!index.isValid() || static_cast<size_t>(index.row()) >= _entries.size()) return {};
        const PartyEntry& e = _entries[static_cast<size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case NameRole: return q(e.name);
        // For example, a count of 3 gives "3 transaction(s)".
        case CountRole: return QString::number(e.count) + " transaction(s)";
        // The amount is formatted by formatMoney and prefixed with the rupee sign.
        case TotalRole: return QStringLiteral("₹") + q(formatMoney(e.total));
        default: return {};
        }
    }

private:
    std::vector<PartyEntry> _entries;
};

namespace {

// Paints a party as a 72 px card: an initial in a circle, the name, the transaction count and the
// total at the right.
class PartyRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), 72};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect card = option.rect.adjusted(12, 4, -12, -4);
        p->setPen(QColor(0xE0, 0xE0, 0xE0));
        p->setBrush(Qt::white);
        p->drawRoundedRect(card, 10, 10);
        const QString name = index.data(PartyListModel::NameRole).toString();
        const QString trimmed = name.trimmed();
        const QRect circle(card.left() + 12, card.center().y() - 20, 40, 40);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0xE3, 0xF2, 0xFD));
        p->drawEllipse(circle);
        p->setPen(ui::colors::primaryDark);
        p->setFont(ui::font(16, QFont::Bold));
        // The initial is the first character of the trimmed name, uppercased; a blank name shows
        // "?".
        p->drawText(circle, Qt::AlignCenter, trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper());
        const QRect text = card.adjusted(64, 10, -12, -10);
        p->setPen(Qt::black);
        p->setFont(ui::font(15, QFont::Bold));
        // The name is elided to leave 140 px for the total, which is drawn right-aligned across
        // the whole text rect.
        p->drawText(QRect(text.left(), text.top(), text.width() - 140, 24),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(ui::oneLine(name), Qt::ElideRight, text.width() - 140));
        p->setPen(ui::colors::grey);
        p->setFont(ui::font(12));
        p->drawText(QRect(text.left(), text.top() + 26, text.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(PartyListModel::CountRole).toString());
        p->setPen(ui::colors::primaryDark);
        p->setFont(ui::font(15, QFont::Bold));
        p->drawText(text, Qt::AlignRight | Qt::AlignVCenter, index.data(PartyListModel::TotalRole).toString());
        p->restore();
    }
};

// A list that leaves room at its end for the floating button.
class PaddedListView : public QListView {
public:
    // The 64 px bottom margin lets the last row scroll clear of the floating create button.
    explicit PaddedListView(QWidget* parent) : QListView(parent) { setViewportMargins(0, 0, 0, 64); }
};

// Both delegates return fixed heights, so uniform item sizes hold. Mouse tracking is needed for
// the transaction rows' hover tint, and the background is left transparent over the screen.
QListView* makeList(QAbstractItemModel* model, QStyledItemDelegate* delegate, QWidget* parent) {
    auto* view = new PaddedListView(parent);
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setUniformItemSizes(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setMouseTracking(true);
    view->setStyleSheet("QListView { background: transparent; }");
    return view;
}

// The document's bytes. The image loader is held here, not borrowed from the screen: the screen
// may close while an image is still on its way.
QCoro::Task<QByteArray> pdfBytes(InvoiceDocument document, std::shared_ptr<PdfImageLoader> images) {
    // The document is moved into the call, while *images is lent by reference; this is valid
    // because the frame's shared_ptr keeps the loader alive until generation ends.
    co_return co_await generatePdfData(std::move(document), *images);
}

// A centred grey label shown in place of an empty list.
QLabel* emptyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    ui::setTextStyle(label, 14, QFont::Normal, ui::colors::grey);
    return label;
}

}  // namespace

namespace {

// What a logo text shows in the avatar, tried in this order: Base64 image data, an http(s)
// address (loaded by the caller), a file path. Failures are logged and give neither.
struct AvatarLogo {
    // At most one of the two fields is set. Both stay empty when the text is blank, the file is
    // missing, or (for an address) no cache is given.
    QImage image;
    QString address;
};

// A Base64 text that fails to decode or load is logged and then tried as an address and as a path.
AvatarLogo avatarLogo(const std::string& logoPath) {
    const std::string text = trimText(logoPath);
    // A blank logo text gives neither field, so the avatar falls back to the letter.
    if (text.empty()) return {};
    if (looksLikeBase64Image(text)) {
        const auto bytes = decodeBase64Image(text);
        QImage image;
        if (bytes && image.loadFromData(bytes->data(), static_cast<int>(bytes->size()))) return {image, {}};
        log::line(std::string("Company logo Base64 error: ") +
                  (bytes ? "the data is not an image" : "the text is not valid Base64"));
    }
    // rfind with position 0 is a prefix test; such an address is handed back unloaded.
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return {{}, q(text)};
    QString path = q(text);
    if (path.startsWith(u"file://")) path = path.mid(7);
    const QFileInfo info(path);
    // A path that does not exist gives nothing and is not logged.
    if (!info.exists()) return {};
    // Logo texts come from other devices and backups: only a regular file of a bounded size.
    QImage image;
    // Directories, other non-regular files and files over the loader's size limit are logged and
    // not read. The image then stays null, and the avatar shows the letter.
    if (!info.isFile() || info.size() > PdfImageLoader::kMaxImageBytes) {
        log::line("Company logo file error: not an image file of at most 8 MiB: " + path.toStdString());
    } else if (!image.load(path)) {
        log::line("Company logo file error: the file is not an image: " + path.toStdString());
    }
    return {image, {}};
}

}  // namespace

// Draws a round avatar 2×radius wide: for example, radius 14 gives a 28 px pixmap.
QPixmap companyAvatar(const CompanyModel& company, int radius, RemoteImageCache* logos) {
    const int d = radius * 2;
    QPixmap out(d, d);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(0, 0, d, d);
    const AvatarLogo logo = avatarLogo(company.logoPath);
    // An address shows white while it loads; one that failed gives the letter.
    std::optional<QImage> image;
    if (!logo.image.isNull()) image = logo.image;
    if (!logo.address.isEmpty() && logos) {
        const RemoteImageCache::State state = logos->state(logo.address);
        // A failed load, or no cache, leaves image unset for an address logo, so the letter is
        // drawn.
        if (state == RemoteImageCache::State::Loading) image = QImage();
        if (state == RemoteImageCache::State::Ready) image = logos->image(logo.address).toImage();
    }
    if (image) {
        p.setClipPath(clip);
        p.fillRect(0, 0, d, d, Qt::white);
        if (!image->isNull()) {
            // Scaled to fit while keeping its aspect ratio, then centred. A 100×50 logo in 28 px
            // becomes 28×14, drawn at (0, 7).
            const QImage scaled = image->scaled(d, d, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            p.drawImage(QPoint((d - scaled.width()) / 2, (d - scaled.height()) / 2), scaled);
        }
        return out;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ui::colors::primary);
    p.drawEllipse(0, 0, d, d);
    const QString name = q(trimText(company.name));
    p.setPen(Qt::white);
    // The letter's size is 85% of the radius, truncated: 14 gives 11.
    p.setFont(ui::font(static_cast<int>(radius * 0.85), QFont::Bold));
    // A blank company name shows "S".
    p.drawText(QRect(0, 0, d, d), Qt::AlignCenter, name.isEmpty() ? QStringLiteral("S") : name.left(1).toUpper());
    return out;
}

// show captures the company by value, so the label can redraw after the caller's object is gone.
// The connection uses the label as its context and ends when the label is deleted. Every finished
// signal redraws it, whichever address finished.
QLabel* HomeScreen::avatarLabel(const CompanyModel& company, int radius, QWidget* parent) {
    auto* avatar = new QLabel(parent);
    // Drawn again when a logo given by address has loaded.
    const auto show = [this, avatar, company, radius] { avatar->setPixmap(companyAvatar(company, radius, _logos)); };
    show();
    connect(_logos, &RemoteImageCache::finished, avatar, show);
    return avatar;
}

// The image loader is shared so PDF coroutines can keep it after the screen closes. The logo cache
// is a child of the screen.
HomeScreen::HomeScreen(BillingEnvironment env, CompanyModel company, Links links)
    : _env(env), _links(std::move(links)), _partyModel(std::make_unique<PartyListModel>()),
      _pdfImages(std::make_shared<PdfImageLoader>()), _logos(new RemoteImageCache(this)) {
    setObjectName("homeScreen");
    // The callbacks given to HomeState hold the screen only through this QPointer. Once the screen
    // is gone, confirm answers false and openForm does nothing.
    QPointer<HomeScreen> self(this);
    HomeUi ui;
    ui.confirm = [self](Confirmation c) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await ui::confirm(self, c.title, c.message, c.refuseLabel, c.confirmLabel, c.destructive);
    };
    ui.openForm = [self](nestra::Value invoice, std::optional<InvoiceRef> target) -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->openForm(std::move(invoice), target);
    };
    // Without a printing service, print and share stay unset in the HomeUi given to the state.
    if (_links.printing) {
        // Plain lambdas handing over to coroutines: the state may let these callables go (with
        // the screen) while a document is being made, and a lambda coroutine would then read its
        // captures from the freed lambda. The coroutines keep what they need in their frames.
        ui.print = [self](nestra::Value record) { return printRecord(self, std::move(record)); };
        ui.share = [self](nestra::Value record) { return shareRecord(self, std::move(record)); };
    }
    // The state is built only after its callbacks are filled in, because it takes the HomeUi by
    // move.
    _state = std::make_unique<HomeState>(env, company, std::move(ui));

    // App bar: the product name, the company switcher, the bell and settings (inert here).
    auto* bar = new ui::AppBar(QString(), Qt::white, Qt::black);
    bar->setAutomaticallyImplyLeading(false);
    auto* title = new QWidget;
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    auto* appName = new QLabel("QuorvaneApp");
    ui::setTextStyle(appName, 18, QFont::Bold, ui::colors::primaryDark);
    row->addWidget(appName);
    // The switcher: avatar, the name (cut with an ellipsis when the bar is short) and an arrow.
    auto* switcher = new ui::TapArea([this] { showCompanySelector(); });
    switcher->setObjectName("companySwitcher");
    auto* group = new QHBoxLayout(switcher);
    group->setContentsMargins(6, 0, 0, 0);
    group->setSpacing(6);
    group->addWidget(avatarLabel(company, 14, switcher));
    // A company with no name shows "Company".
    auto* name = new ui::ElidedLabel(q(nonEmptyText(nestra::Value(company.name), "Company")), 1, switcher);
    name->setObjectName("companyName");
    name->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);  // as wide as the name, no wider
    ui::setTextStyle(name, 15, QFont::Medium);
    group->addWidget(name, 0, Qt::AlignVCenter);
    group->addWidget(ui::iconLabel("arrow_drop_down", QColor(0x42, 0x42, 0x42), 24, switcher));
    group->addStretch(1);
    row->addWidget(switcher, 1);
    bar->setTitleWidget(title);
    // The product entry appears only when a product screen link is given; it opens for the state's
    // current company.
    if (_links.productScreen) {
        bar->addAction(ui::icon("inventory", bar->foreground()), "Product Management",
                       [this] { navigator()->push(_links.productScreen(_state->company())); });
    }
    bar->addAction(ui::icon("notifications", bar->foreground()), "Notifications", [] {});
    bar->addAction(ui::icon("settings", bar->foreground()), "Settings", [] {});
    setAppBar(bar);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 8, 0, 0);
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(12, 0, 12, 0);
    const char* tabNames[] = {"Transaction Details", "Party Details"};
    for (int t = 0; t < 2; ++t) {
        _tabs[t] = new QPushButton(tabNames[t]);
        _tabs[t]->setObjectName(t == 0 ? "transactionsTab" : "partiesTab");
        // The search field is cleared with its signals blocked, so the clear is not sent to the
        // state as a query change; only the tab switch is.
        connect(_tabs[t], &QPushButton::clicked, this, [this, t] {
            _search->blockSignals(true);
            _search->clear();
            _search->blockSignals(false);
            _state->setDetailsTab(t);
        });
        tabs->addWidget(_tabs[t], 1);
    }
    layout->addLayout(tabs);
    _search = new QLineEdit;
    _search->setObjectName("searchField");
    _search->addAction(ui::icon("search", ui::colors::grey, 18), QLineEdit::LeadingPosition);
    // The filter icon only takes focus away from the search field.
    auto* filter = _search->addAction(ui::icon("filter_list", ui::colors::grey, 18), QLineEdit::TrailingPosition);
    connect(filter, &QAction::triggered, this, [this] { _search->clearFocus(); });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& t) { _state->setSearchQuery(t); });
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->addWidget(_search);
    layout->addLayout(searchRow);

    _views = new QStackedWidget;
    // The delegate gets canPrint, so the print and share icons are drawn exactly when tapRow will
    // act on them.
    _transactions = makeList(_state->transactions(), new InvoiceRowDelegate(_state->canPrint(), this), this);
    _transactions->setObjectName("transactionList");
    // clicked carries only the index, so the current cursor position is mapped into the viewport
    // to find which icon was hit.
    connect(_transactions, &QListView::clicked, this, [this](const QModelIndex& index) {
        tapRow(index, _transactions->viewport()->mapFromGlobal(QCursor::pos()));
    });
    _parties = makeList(_partyModel.get(), new PartyRowDelegate(this), this);
    _parties->setObjectName("partyList");
    _emptyTransactions = emptyText("No estimates saved yet.\nClick below to create a new estimate.", this);
    _emptyParties = emptyText("No party details found.", this);
    // All four pages live in one stacked widget; refresh picks the list or its empty text for the
    // current tab.
    for (QWidget* w : {static_cast<QWidget*>(_transactions), static_cast<QWidget*>(_emptyTransactions),
                       static_cast<QWidget*>(_parties), static_cast<QWidget*>(_emptyParties)}) {
        _views->addWidget(w);
    }
    layout->addWidget(_views, 1);
    // "Create New Estimate" floats over the bottom of the list, clear of the navigation bar.
    _create = new QPushButton(ui::icon("add", Qt::white), "Create New Estimate", _views);
    _create->setObjectName("createEstimate");
    _create->setStyleSheet("QPushButton { background: #E53935; color: white; border-radius: 20px; padding: 10px 18px; font-weight: bold; }");
    _create->adjustSize();
    connect(_create, &QPushButton::clicked, this, [this] { _state->createNew(); });
    // Needed so the floating button is placed again whenever the stack is resized or shown.
    _views->installEventFilter(this);

    // Bottom navigation: HOME (this body) and MENU.
    auto* nav = new QWidget;
    nav->setObjectName("bottomNavigation");
    nav->setStyleSheet("#bottomNavigation { background: white; border-top: 1px solid #E0E0E0; }");
    auto* navRow = new QHBoxLayout(nav);
    for (const auto& [label, icon] : {std::pair{"HOME", ui::Icon("home")}, std::pair{"MENU", ui::Icon("menu")}}) {
        auto* b = new QToolButton;
        b->setText(label);
        b->setIcon(ui::icon(icon, std::string_view(label) == "HOME" ? ui::colors::primary : ui::colors::grey));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        navRow->addWidget(b, 1);
        if (std::string_view(label) == "MENU") {
            b->setObjectName("menuItem");
            // MENU is disabled when no menu screen link is given; HOME has no handler because this
            // screen is home.
            b->setEnabled(static_cast<bool>(_links.menuScreen));
            connect(b, &QToolButton::clicked, this, [this] {
                if (navigator() && _links.menuScreen) navigator()->push(_links.menuScreen());
            });
        }
    }
    layout->addWidget(nav);
    setBody(body);

    // The screen keeps no copy of the state's data: every change redraws from the state.
    connect(_state.get(), &HomeState::changed, this, &HomeScreen::refresh);
    connect(_state.get(), &HomeState::message, this, [this](const QString& text, bool error) {
        // Messages arriving while the screen is not mounted are dropped.
        if (isMounted()) ui::SnackBar::show(this, text, error ? ui::SnackKind::error : ui::SnackKind::success);
    });
    // Draws the initial tab before the first changed signal arrives.
    refresh();
}

HomeScreen::~HomeScreen() = default;

bool HomeScreen::eventFilter(QObject* watched, QEvent* e) {
    if (watched == _views && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
        // Centres the button 12 px above the bottom: a 400×600 stack and a 200×40 button give
        // (100, 548). raise keeps it above whichever page is current.
        _create->move((_views->width() - _create->width()) / 2, _views->height() - _create->height() - 12);
        _create->raise();
    }
    return ui::Screen::eventFilter(watched, e);
}

void HomeScreen::refresh() {
    const int tab = _state->detailsTab();
    // The selected tab is tinted red for transactions or blue for parties; the other is grey.
    for (int t = 0; t < 2; ++t) {
        const bool on = t == tab;
        const QString tint = t == 0 ? "#FFEBEE; color: #C62828" : "#E3F2FD; color: #1565C0";
        _tabs[t]->setStyleSheet(on ? "QPushButton { background: " + tint + "; font-weight: bold; border-radius: 8px; padding: 8px; }"
                                   : "QPushButton { background: #EEEEEE; color: #616161; border-radius: 8px; padding: 8px; }");
    }
    _search->setPlaceholderText(_state->searchHint());
    if (tab == 0) {
        // The empty text shows whenever the transaction model has no rows, for example after a
        // search matches nothing.
        _views->setCurrentWidget(_state->transactions()->rowCount() ? static_cast<QWidget*>(_transactions)
                                                                    : static_cast<QWidget*>(_emptyTransactions));
    } else {
        // The party entries are fetched from the state and reset into the model on every refresh
        // while the party tab is shown.
        _partyModel->setEntries(_state->parties());
        _views->setCurrentWidget(_partyModel->rowCount() ? static_cast<QWidget*>(_parties)
                                                         : static_cast<QWidget*>(_emptyParties));
    }
}

// Both icon rects are in viewport coordinates, from the same geometry tapRow tests against.
QRect HomeScreen::printIconRect(int row) const {
    return rowIcons(_transactions->visualRect(_state->transactions()->index(row))).print;
}

QRect HomeScreen::shareIconRect(int row) const {
    return rowIcons(_transactions->visualRect(_state->transactions()->index(row))).share;
}

// Rows that no longer map to a record are ignored.
void HomeScreen::tapRow(const QModelIndex& index, QPoint viewportPos) {
    const std::optional<InvoiceRef> ref = _state->rowRef(index.row());
    if (!ref) return;
    const RowIcons icons = rowIcons(_transactions->visualRect(index));
    // Each icon's 22 px target is enlarged by 6 px on every side, to 34 px. A tap anywhere else in
    // the row, including the menu icon, opens the menu.
    if (_state->canPrint() && icons.print.adjusted(-6, -6, 6, 6).contains(viewportPos)) {
        _state->runAction(*ref, "print");
    } else if (_state->canPrint() && icons.share.adjusted(-6, -6, 6, 6).contains(viewportPos)) {
        _state->runAction(*ref, "share");
    } else {
        openRecordMenu(index.row(), _transactions->viewport()->mapToGlobal(viewportPos));
    }
}

// _links.companies is given a log prefix. If it throws, the error is logged and the list stays
// empty, and readInvoiceDocument works with the screen's company alone.
QCoro::Task<QByteArray> HomeScreen::pdfOf(const nestra::Value& record) const {
    // The record's company is looked up by name among the user's; when the list cannot be read,
    // the home screen's company stands in.
    std::vector<CompanyModel> userCompanies;
    try {
        if (_links.companies) userCompanies = _links.companies("Company lookup error: ");
    } catch (const std::exception& e) {
        log::line(std::string("Company lookup error: ") + e.what());
    }
    // The shared loader is passed in, so the bytes can finish after the screen closes.
    return pdfBytes(readInvoiceDocument(record, _state->company(), userCompanies), _pdfImages);
}

// The printing service is read before the await, while the screen is known to exist.
QCoro::Task<void> HomeScreen::printRecord(QPointer<HomeScreen> self, nestra::Value record) {
    if (!self) co_return;
    platform::PrintingService* printing = self->_links.printing;
    const QByteArray bytes = co_await self->pdfOf(record);
    // After the PDF is built, the screen may be gone; nothing is printed then.
    if (!ui::alive(self)) co_return;
    // Named, not written inside the co_await: g++ 12 destroys a closure made in a co_await
    // expression twice, which here let go of the document's bytes while they were still in use.
    std::function<QByteArray(const QPageSize&)> sameBytes = [bytes](const QPageSize&) { return bytes; };
    co_await printing->layoutPdf(self, QStringLiteral("Document"), QPageSize(QPageSize::A4), std::move(sameBytes));
}

// The file name is taken from the record before the await, and the screen is checked again
// afterwards.
QCoro::Task<void> HomeScreen::shareRecord(QPointer<HomeScreen> self, nestra::Value record) {
    if (!self) co_return;
    platform::PrintingService* printing = self->_links.printing;
    const QString fileName = QString::fromStdString(getPdfFileName(record));
    const QByteArray bytes = co_await self->pdfOf(record);
    if (!ui::alive(self)) co_return;
    co_await printing->sharePdf(self, bytes, fileName);
}

// Looks up the record once, at the moment the menu opens.
void HomeScreen::openRecordMenu(int row, QPoint globalPos) {
    // The entries act on the record the row shows now: the list may be rebuilt while the menu
    // is open, and the row then shows another record.
    const std::optional<InvoiceRef> ref = _state->rowRef(row);
    if (!ref) return;
    std::vector<std::pair<std::string, QString>> entries;
    // If the state cannot build the menu, its error is shown in a snack bar and no menu opens.
    try {
        entries = _state->menuFor(*ref);
    } catch (const std::exception& e) {
        ui::SnackBar::error(this, q(errorMessage(e)));
        return;
    }
    const bool busy = _state->isBusy(*ref);
    auto* menu = new QMenu(this);
    menu->setObjectName("recordMenu");
    // The menu deletes itself when it closes, so a new one is made per tap.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& [value, label] : entries) {
        QAction* a = menu->addAction(label);
        // Each action's data is the value the state will run.
        a->setData(q(value));
        // While an action of this record runs, nothing else may start on it.
        a->setEnabled(!busy);
        // Each entry captures the record and value by value, so it acts on what was shown when the
        // menu opened.
        connect(a, &QAction::triggered, this, [this, bound = *ref, v = value] { _state->runAction(bound, v); });
    }
    menu->popup(globalPos);
}

// Does nothing without a navigator. Otherwise it waits until the pushed form screen finishes.
QCoro::Task<void> HomeScreen::openForm(nestra::Value invoice, std::optional<InvoiceRef> target) {
    if (!navigator()) co_return;
    auto* form = new EstimateFormScreen(_env, _state->company(), std::move(invoice), target, _links.menuScreen);
    co_await navigator()->push(form);
}

QCoro::Task<void> HomeScreen::showCompanySelector() {
    QPointer<HomeScreen> self(this);
    try {
        // Without a signed-in user or a companies link, the selector does not open.
        const auto uid = _env.currentUid ? _env.currentUid() : std::nullopt;
        if (!uid || uid->empty() || !_links.companies) co_return;
        const std::vector<CompanyModel> companies = _links.companies("Company selector load error: ");
        // An empty company list gives a short message instead of an empty sheet.
        if (companies.empty()) {
            ui::SnackBar::show(this, "No company found.");
            co_return;
        }
        auto* sheet = new ui::BottomSheet();
        sheet->setObjectName("companySelector");
        auto* heading = new QLabel("Select Company");
        ui::setTextStyle(heading, 18, QFont::Bold);
        sheet->contentLayout()->addWidget(heading);
        // One row per company: its avatar, its name and, for this screen's company, a check mark.
        for (size_t i = 0; i < companies.size(); ++i) {
            const CompanyModel& c = companies[i];
            // Each row closes the sheet with its index into companies, which the frame keeps for
            // the lookup after the await.
            auto* row = new ui::TapArea([sheet, i] { sheet->close(static_cast<int>(i)); });
            row->setObjectName("companyRow");
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(4, 4, 8, 4);
            line->setSpacing(12);
            line->addWidget(avatarLabel(c, 20, row));
            auto* name = new ui::ElidedLabel(q(c.name), 1, row);
            ui::setTextStyle(name, 15);
            line->addWidget(name, 1, Qt::AlignVCenter);
            // The check mark goes on the company whose id matches the state's company.
            if (c.id == _state->company().id) line->addWidget(ui::iconLabel("check", ui::colors::primary, 24, row));
            sheet->contentLayout()->addWidget(row);
        }
        const QVariant chosen = co_await sheet->open(this);
        // Dismissal gives an invalid QVariant, so nothing changes. The screen is checked too,
        // because it may have closed while the sheet was open.
        if (!ui::alive(self) || !chosen.isValid() || !_links.homeScreen) co_return;
        // Replaces this home screen with a new one for the chosen company.
        navigator()->pushReplacement(_links.homeScreen(companies[static_cast<size_t>(chosen.toInt())]));
    } catch (const std::exception& e) {
        // Any exception is logged, and shown as a snack bar only if the screen still exists.
        log::line(std::string("Company selector error: ") + e.what());
        if (ui::alive(self)) ui::SnackBar::error(this, q(errorMessage(e)));
    }
}

}  // namespace quorvane::screens
