/*
 * Builds the administrator's e-way bill switch screen. The constructor shows only a spinner,
 * afterFirstFrame starts loadSetting, and loadSetting reads the shared feature document and then
 * swaps the spinner for the app bar and three cards through showLoaded. A click on the switch runs
 * setEnabled, which merges the flag into the same document and asks the store to stamp updatedAt.
 * The state lives in three flags, _loading, _enabled and _saving. refresh copies _enabled and
 * _saving into the switch, the status icon and the status text, and does nothing until showLoaded
 * has created them.
 */
#include "admin/eway_bill_admin_screen.h"

#include "admin/eway_bill_access_service.h"
#include "app_context.h"
#include "screens/screen_support.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane::screens {

namespace {

// The accent colour shared by the spinner, the app bar, the feature icon, the switch knob and the
// ON status. The switch track uses it with lighter(150), which makes it half again as bright.
const QColor kGreen(0x2E, 0x7D, 0x32);

// An on/off switch: a rounded track with a knob, green when on.
class ToggleSwitch : public QCheckBox {
public:
    // The fixed 52×30 size matches the geometry that paintEvent draws. QCheckBox's own box and
    // text never appear, because paintEvent is replaced entirely.
    explicit ToggleSwitch(QWidget* parent) : QCheckBox(parent) {
        setFixedSize(52, 30);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints the whole widget itself. The track is 48×16 with 8-pixel round ends, centred on y =
    // 15. The knob has an 11-pixel radius and is centred at x = 14 when off or x = 38 when on,
    // which leaves it 1 pixel inside either end of the track. A disabled switch, as during a save,
    // is drawn at half opacity.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? kGreen.lighter(150) : QColor(0xBD, 0xBD, 0xBD));
        p.drawRoundedRect(QRectF(2, 7, 48, 16), 8, 8);
        p.setBrush(isChecked() ? kGreen : QColor(0xFA, 0xFA, 0xFA));
        p.setPen(QColor(0, 0, 0, 40));
        p.drawEllipse(QPointF(isChecked() ? 38 : 14, 15), 11, 11);
    }
    // Any point of the widget counts as a press, not only the area where QCheckBox would place its
    // indicator.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The switch's write: the flag, and `updatedAt` for the service to stamp with its time.
nestra::Value::Map settingFields(bool enabled) {
    nestra::Value::Map fields;
    fields.set("ewayBillEnabled", enabled);
    fields.set("updatedAt", nestra::Value());
    return fields;
}

}  // namespace

// The document store is held by reference, so it must outlive the screen. Its calls are made from
// coroutines that can still be pending when the user leaves.
EwayBillAdminScreen::EwayBillAdminScreen(CloudDocuments& documents) : _documents(documents) {
    setObjectName("EwayBillAdminScreen");
    // While loading: only a centred progress circle, no app bar.
    auto* waiting = new QWidget(this);
    auto* centre = new QVBoxLayout(waiting);
    centre->addWidget(new ui::Spinner(kGreen, 36, waiting), 0, Qt::AlignCenter);
    setBody(waiting);
}

// The read starts only after the first frame, so the spinner is on screen while it runs. The
// returned task is not awaited, so the coroutine runs on its own.
void EwayBillAdminScreen::afterFirstFrame() { loadSetting(); }

QString EwayBillAdminScreen::statusText() const {
    return _enabled ? QStringLiteral("Feature Status: ON") : QStringLiteral("Feature Status: OFF");
}

// Reads the document once. A missing document, a missing field or a field that is not a boolean
// all count as off; for example, the text "true" gives _enabled false. Both the success and the
// failure path clear _loading and call showLoaded, so the spinner never stays up after an error.
QCoro::Task<void> EwayBillAdminScreen::loadSetting() {
    // The QPointer becomes null if the screen is destroyed during the await. ui::alive is checked
    // after every await, before any member is touched.
    QPointer<EwayBillAdminScreen> self(this);
    try {
        const auto document = co_await _documents.getDocument(EwayBillAccessService::kSettingsPath);
        if (!ui::alive(self)) co_return;
        const nestra::Value enabled = document ? document->get("ewayBillEnabled") : nestra::Value();
        _enabled = enabled.isBool() && enabled.asBool();
        _loading = false;
        showLoaded();
    } catch (const std::exception& e) {
        // Logged before the alive check, so the failure is recorded even when the screen is
        // already gone.
        logLine("E-Way Bill setting load error: " + errorText(e));
        if (!ui::alive(self)) co_return;
        _loading = false;
        _enabled = false;
        showLoaded();
        // Shown after showLoaded, so the message appears over the built page with the switch
        // reading OFF.
        ui::SnackBar::error(this, "Setting load failed: " + errorText(e));
    }
}

// A call made while a save is pending returns at once. The switch is also disabled during a save,
// so this check only matters for direct calls.
QCoro::Task<void> EwayBillAdminScreen::setEnabled(bool value) {
    if (_saving) co_return;
    _saving = true;
    // The click has already flipped the checkbox. refresh resets it to the stored _enabled and
    // greys it out, so it shows the old position until the save succeeds.
    refresh();
    QPointer<EwayBillAdminScreen> self(this);
    try {
        QStringList stamped;  // built apart: g++ 12 cannot keep a braced list alive across co_await
        stamped.append(QString("updatedAt"));
        // merge = true keeps the document's other fields, so only ewayBillEnabled and updatedAt
        // change.
        co_await _documents.setDocument(EwayBillAccessService::kSettingsPath, settingFields(value), true, stamped);
        if (!ui::alive(self)) co_return;
        // _enabled changes only after the write has returned. On failure it keeps the old value,
        // and refresh in the catch leaves the switch there.
        _enabled = value;
        _saving = false;
        refresh();
        const QString done = value ? QString("E-Way Bill feature ON kar diya gaya hai.")
                                   : QString("E-Way Bill feature OFF kar diya gaya hai.");
        ui::SnackBar::success(this, done);
    } catch (const std::exception& e) {
        logLine("E-Way Bill setting save error: " + errorText(e));
        if (!ui::alive(self)) co_return;
        _saving = false;
        refresh();
        ui::SnackBar::error(this, "Setting save failed: " + errorText(e));
    }
}

// Replaces the spinner body with the loaded page. The switch, status icon and status label are
// kept as members for refresh, and the method ends by calling refresh to show the current state.
void EwayBillAdminScreen::showLoaded() {
    auto* bar = new ui::AppBar("E-Way Bill Management", kGreen, Qt::white);
    ui::setTextStyle(bar->titleLabel(), 20, QFont::Bold, Qt::white);
    setAppBar(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* feature = ui::card(page);
    auto* featureRow = new QHBoxLayout();
    featureRow->addWidget(ui::iconLabel("local_shipping", kGreen, 36, feature));
    auto* texts = new QVBoxLayout();
    auto* title = new QLabel("E-Way Bill Generation", feature);
    ui::setTextStyle(title, 17, QFont::Bold);
    auto* line = new QLabel("E-Way Bill feature control karein.", feature);
    ui::setTextStyle(line, 14, QFont::Normal, ui::colors::grey);
    texts->addWidget(title);
    texts->addWidget(line);
    featureRow->addLayout(texts, 1);
    _switch = new ToggleSwitch(feature);
    _switch->setObjectName("featureSwitch");
    _switch->setAccessibleName("E-Way Bill Generation");
    // clicked is not emitted by setChecked, so the updates that refresh makes never start a save.
    connect(_switch, &QCheckBox::clicked, this, [this](bool checked) { setEnabled(checked); });
    featureRow->addWidget(_switch);
    // ui::card must give the card a QVBoxLayout, because both cards cast their layout to that type
    // here.
    static_cast<QVBoxLayout*>(feature->layout())->addLayout(featureRow);
    column->addWidget(feature);

    auto* status = ui::card(page);
    auto* statusRow = new QHBoxLayout();
    _statusIcon = new QLabel(status);
    _status = new QLabel(status);
    ui::setTextStyle(_status, 16, QFont::Bold);
    statusRow->addWidget(_statusIcon);
    statusRow->addWidget(_status, 1);
    static_cast<QVBoxLayout*>(status->layout())->addLayout(statusRow);
    column->addWidget(status);

    auto* info = ui::card(page);
    auto* heading = new QLabel("Important:", info);
    ui::setTextStyle(heading, 14, QFont::Bold);
    auto* note = new QLabel("Actual government E-Way Bill number generation ke liye official NIC/GST E-Way Bill API "
                            "integration alag se connect karni hogi.",
                            info);
    note->setWordWrap(true);
    info->layout()->addWidget(heading);
    info->layout()->addWidget(note);
    column->addWidget(info);
    column->addStretch(1);

    scroll->setWidget(page);
    setBody(scroll);
    refresh();
}

// The switch, icon and status label are created together in showLoaded, so testing the switch
// covers all three before they exist.
void EwayBillAdminScreen::refresh() {
    if (!_switch) return;
    // Signals are blocked so that setting the state cannot reach any handler of the checkbox's
    // toggled or stateChanged signals.
    _switch->blockSignals(true);
    _switch->setChecked(_enabled);
    _switch->blockSignals(false);
    _switch->setEnabled(!_saving);
    // ON shows a green check icon; OFF shows a cancel icon in the theme's error colour.
    const QColor color = _enabled ? kGreen : ui::colors::error;
    _statusIcon->setPixmap(ui::iconPixmap(_enabled ? ui::Icon("check_circle") : ui::Icon("cancel"), color, 28));
    _status->setText(statusText());
}

}  // namespace quorvane::screens
