/*
 * Builds the Google Drive backup screen and runs its five operations as coroutines. Each operation
 * sets flags in _state, calls _rebuild to redraw the whole body from those flags, and then awaits
 * the Drive or backup service. After each await it checks a QPointer to itself before it touches
 * state again. Buttons made by _rebuild capture the same kind of QPointer and hand the operation's
 * task to _start, which runs it without awaiting and logs any std::exception that escapes. Loading
 * starts from the constructor, and only a spinner is shown until it ends.
 */
#include "screens/backup_screen.h"

#include "screens/screen_support.h"
#include "services/drive_backup/google_drive_service.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "util/date_time.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvane::screens {

namespace {

// Colours for the buttons, icons and status line. kGrey replaces a button's own colour while that
// button's operation runs.
const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kGreen(0x43, 0xA0, 0x47);
const QColor kDarkOrange(0xEF, 0x6C, 0x00);
const QColor kOrange(0xFB, 0x8C, 0x00);
const QColor kRed(0xD3, 0x2F, 0x2F);
const QColor kGrey(0x9E, 0x9E, 0x9E);

// The info card's text, the snack-bar text used when sign-in returns no credentials, and the
// restore-choice dialog's text.
const char* kInfoText =
    "Backup sirf manually Backup Now dabane par Google Drive par upload hoga. Firebase login account aur "
    "Google Drive account alag ho sakte hain.";
const char* kNoCredentials =
    "Google Sign-In ne credentials return nahi kiye.\nAgar aapne account select kiya tha, to OAuth configuration ya "
    "Android Sign-In result check karna hoga.";
const char* kRestoreQuestion =
    "Google Drive se latest Quorvane backup restore karna hai.\n\nReplace: current user ka local business data "
    "backup se replace hoga.\n\nMerge: existing data ko rakhega aur backup me missing data add karega.";

// A filled button with an icon; `onTap` empty: disabled, keeping its colours.
QPushButton* actionButton(const QString& objectName, ui::Icon icon, const QString& label, std::function<void()> onTap,
                          const QColor& background = kBlue) {
    // The background colour is set in a stylesheet with no disabled state, so a disabled button
    // looks the same as an enabled one. The actionEnabled property records whether a handler was
    // given.
    auto* button = new QPushButton(ui::icon(icon, Qt::white, 20), label);
    button->setObjectName(objectName);
    button->setMinimumHeight(48);
    button->setCursor(onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    button->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                                  " font-weight: 600; font-size: 15px; padding: 0 16px; }")
                              .arg(background.name()));
    button->setProperty("actionEnabled", bool(onTap));
    if (onTap) {
        // The lambda holds its own copy of onTap. The button is the connection's context, so the
        // connection is dropped together with the button.
        QObject::connect(button, &QPushButton::clicked, button, [onTap] { onTap(); });
    } else {
        button->setEnabled(false);
    }
    return button;
}

// Makes a word-wrapped label styled by ui::setTextStyle. The default colour is a
// default-constructed QColor, which is passed on unchanged.
QLabel* text(const QString& content, int size, QFont::Weight weight = QFont::Normal, const QColor& color = {}) {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    ui::setTextStyle(label, size, weight, color);
    return label;
}

}  // namespace

// _state.loading starts true, so this first _rebuild shows only the spinner. loadScreen clears
// loading and redraws once the saved-connection check ends.
GoogleDriveBackupScreen::GoogleDriveBackupScreen(GoogleDriveService& drive, GoogleDriveBackupService& backup)
    : _drive(drive), _backup(backup) {
    setObjectName("GoogleDriveBackupScreen");
    setAppBar(new ui::AppBar("Google Drive Backup", kBlue, Qt::white));
    _rebuild();
    _start(loadScreen());
}

// The inner lambda is a coroutine that takes the task by value. The task is therefore moved into
// the lambda's parameter, which lives in the coroutine frame while it is awaited, even though the
// returned task is discarded.
void GoogleDriveBackupScreen::_start(QCoro::Task<void> task) {
    // Fire and forget: the operations catch their own failures; anything else is logged.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            logLine(QString::fromUtf8("Backup screen error: ") + errorText(e));
        }
    }(std::move(task));
}

// A local text of the form yyyy-MM-ddTHH:mm becomes d/MM/yyyy HH:mm. The day goes through toInt,
// so a day of "07" prints as "7", while the month keeps its leading zero. The name goes on the
// first line and the date on the second.
QString GoogleDriveBackupScreen::formatLastBackup(const std::optional<BackupInfo>& info) {
    if (!info) return QString::fromUtf8("No backup recorded yet.");
    // An empty or unparseable time falls through to the name alone, or to "Backup available" when
    // the name is empty too.
    if (!info->time.isEmpty()) {
        if (const auto micros = parseIsoDateTime(info->time.toStdString())) {
            // formatIsoLocal gives "yyyy-MM-ddTHH:mm:..." in local time.
            const QString local = QString::fromStdString(formatIsoLocal(*micros));
            const QString when = QString::number(local.mid(8, 2).toInt()) + "/" + local.mid(5, 2) + "/" + local.left(4) +
                                 " " + local.mid(11, 5);
            return (info->name.isEmpty() ? QString::fromUtf8("Backup") : info->name) + "\n" + when;
        }
    }
    return info->name.isEmpty() ? QString::fromUtf8("Backup available") : info->name;
}

void GoogleDriveBackupScreen::_showMessage(const QString& message, bool error) {
    if (error) {
        ui::SnackBar::error(this, message);
    } else {
        ui::SnackBar::success(this, message);
    }
}

// restoreConnection yields credentials only when a saved sign-in can be resumed, and a throw
// counts as not connected. loading is cleared on both paths, so the spinner gives way to the page
// unless the screen was destroyed in the meantime.
QCoro::Task<void> GoogleDriveBackupScreen::loadScreen() {
    QPointer<GoogleDriveBackupScreen> self(this);
    try {
        const auto credentials = co_await _drive.restoreConnection();
        if (!self) co_return;
        _state.connected = credentials.has_value();
        // The account e-mail and last backup are fetched only when connected. This await ends
        // before loading is cleared, so the first page already shows them.
        if (_state.connected) co_await _refreshDriveInfo();
    } catch (const std::exception&) {
        if (self) _state.connected = false;
    }
    if (!self) co_return;
    _state.loading = false;
    _rebuild();
}

// Both fetches must succeed before either field is stored; if the second one throws, neither field
// changes. The self check comes after both awaits, so a destroyed screen is never written to.
QCoro::Task<void> GoogleDriveBackupScreen::_refreshDriveInfo() {
    QPointer<GoogleDriveBackupScreen> self(this);
    try {
        auto email = co_await _backup.getConnectedAccountEmail();
        auto last = co_await _backup.getLastBackupInfo();
        if (!self) co_return;
        _state.accountEmail = email;
        _state.lastBackup = last;
        _rebuild();
    } catch (const std::exception&) {
        // Silent: the card keeps what it showed.
    }
}

QCoro::Task<void> GoogleDriveBackupScreen::connectGoogleDrive() {
    // A second call while a connect is running returns at once. The connect button is also drawn
    // disabled while connecting.
    if (_state.connecting) co_return;
    QPointer<GoogleDriveBackupScreen> self(this);
    _state.connecting = true;
    _rebuild();
    logLine(QString::fromUtf8("========== GOOGLE DRIVE SIGN IN START =========="));
    try {
        const auto credentials = co_await _drive.connect();
        logLine(QString::fromUtf8("Google Drive sign-in returned credentials: ") +
                (credentials ? QString::fromUtf8("true") : QString::fromUtf8("false")));
        // This check comes after the log line, so the sign-in outcome is logged even when the
        // screen is already gone.
        if (!self) co_return;
        // A connect that returns without credentials and without throwing gets its own message. It
        // resets the same flags as the error path.
        if (!credentials) {
            _state.connecting = false;
            _state.connected = false;
            _rebuild();
            _showMessage(QString::fromUtf8(kNoCredentials), true);
            co_return;
        }
        logLine(QString::fromUtf8("Google Drive sign-in successful."));
        // connecting is cleared and the page redrawn before the info refresh. The backup buttons
        // therefore appear while the e-mail and last backup are still loading.
        _state.connecting = false;
        _state.connected = true;
        _rebuild();
        co_await _refreshDriveInfo();
        if (!self) co_return;
        _showMessage(QString::fromUtf8("Google Drive successfully connected."));
    } catch (const std::exception& e) {
        // The error's text speaks of the failure, never of tokens or the URLs that carry them.
        logLine(QString::fromUtf8("========== GOOGLE DRIVE SIGN-IN ERROR =========="));
        logLine(QString::fromUtf8("ERROR: ") + errorText(e));
        if (!self) co_return;
        _state.connecting = false;
        _state.connected = false;
        _rebuild();
        _showMessage(QString::fromUtf8("Google Drive connect nahi ho paaya.\n") + errorText(e), true);
    }
}

// Only the e-mail is cleared. lastBackup stays in _state, but the last-backup card is drawn only
// while connected.
QCoro::Task<void> GoogleDriveBackupScreen::disconnectGoogleDrive() {
    QPointer<GoogleDriveBackupScreen> self(this);
    try {
        co_await _drive.disconnect();
        if (!self) co_return;
        _state.connected = false;
        _state.accountEmail.reset();
        _rebuild();
        _showMessage(QString::fromUtf8("Google Drive disconnected."));
    } catch (const std::exception& e) {
        if (self) _showMessage(QString::fromUtf8("Disconnect failed.\n") + errorText(e), true);
    }
}

QCoro::Task<void> GoogleDriveBackupScreen::backupNow() {
    // Guards against a second start and against a backup and a restore overlapping. The buttons
    // are also disabled while either one runs.
    if (!_state.connected || _state.backingUp || _state.restoring) co_return;
    QPointer<GoogleDriveBackupScreen> self(this);
    _state.backingUp = true;
    _rebuild();
    try {
        const QString name = co_await _backup.createAndUploadBackup();
        // _refreshDriveInfo swallows its own failures, so the success message still appears after
        // an upload even if the refresh fails.
        if (self) co_await _refreshDriveInfo();
        if (self) _showMessage(QString::fromUtf8("Backup successfully uploaded.\n") + name);
    } catch (const std::exception& e) {
        if (self) _showMessage(QString::fromUtf8("Backup failed.\n") + errorText(e), true);
    }
    // backingUp is reset after success and failure alike, so the buttons come back either way.
    // Only a destroyed screen skips this step.
    if (!self) co_return;
    _state.backingUp = false;
    _rebuild();
}

QCoro::Task<void> GoogleDriveBackupScreen::restoreData() {
    if (!_state.connected || _state.restoring || _state.backingUp) co_return;
    QPointer<GoogleDriveBackupScreen> self(this);
    _state.restoring = true;
    _rebuild();
    try {
        const auto file = co_await _backup.getLatestBackup();
        if (!self) co_return;
        // A missing file, or one with an empty id, counts as no backup found.
        if (!file || file->id.isEmpty()) {
            _showMessage(QString::fromUtf8("Google Drive par koi Quorvane backup nahi mila."), true);
        } else {
            const auto choice = co_await _showRestoreChoice();
            if (!self) co_return;
            // A cancelled dialog yields nullopt and ends with no message; restoring is still reset
            // below.
            if (choice) {
                // Any choice other than "merge", which in practice means "replace", passes false,
                // so the restore runs in replace mode.
                const RestoreResult result = co_await _backup.restoreBackup(file->id, *choice == "merge");
                if (self) {
                    _showMessage(QString::fromUtf8("Restore complete.\nCompanies: ") + QString::number(result.companies) +
                                 ", Invoices/Estimates: " + QString::number(result.invoices));
                }
            }
        }
    } catch (const std::exception& e) {
        if (self) _showMessage(QString::fromUtf8("Restore failed.\n") + errorText(e), true);
    }
    if (!self) co_return;
    _state.restoring = false;
    _rebuild();
}

QCoro::Task<std::optional<QString>> GoogleDriveBackupScreen::_showRestoreChoice() {
    // Merge and Replace close the dialog with their value. Cancel calls close with no value, and
    // the code maps the resulting invalid QVariant to nullopt. The QPointer guard stops a click
    // from reaching a dialog that is already destroyed.
    auto* dialog = new ui::Dialog(QString::fromUtf8("Restore Data"), false);
    dialog->setObjectName("restoreChoice");
    dialog->addText(QString::fromUtf8(kRestoreQuestion));
    QPointer<ui::Dialog> guard(dialog);
    QObject::connect(dialog->addAction(QString::fromUtf8("Cancel")), &QPushButton::clicked, dialog,
                     [guard] { if (guard) guard->close(); });
    QObject::connect(dialog->addAction(QString::fromUtf8("Merge")), &QPushButton::clicked, dialog,
                     [guard] { if (guard) guard->close(QString::fromUtf8("merge")); });
    QObject::connect(dialog->addAction(QString::fromUtf8("Replace"), QString::fromUtf8("primary")),
                     &QPushButton::clicked, dialog, [guard] { if (guard) guard->close(QString::fromUtf8("replace")); });
    const QVariant result = co_await dialog->open(this);
    if (!result.isValid()) co_return std::nullopt;
    co_return result.toString();
}

// Builds a new body widget from _state and hands it to setBody on every call, rather than updating
// existing widgets. Every state change in this file is followed by a call here.
void GoogleDriveBackupScreen::_rebuild() {
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    if (_state.loading) {
        outer->addStretch();
        auto* spinner = new ui::Spinner(kBlue, 36);
        spinner->setObjectName("loadingIndicator");
        outer->addWidget(spinner, 0, Qt::AlignCenter);
        outer->addStretch();
    } else {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);
        // While a backup or restore runs, all three handlers stay empty, so backup, restore and
        // disconnect are disabled together.
        const bool busy = _state.backingUp || _state.restoring;
        // Handlers capture this QPointer rather than this, so a click that arrives after the
        // screen is destroyed does nothing.
        QPointer<GoogleDriveBackupScreen> self(this);

        // Header.
        QWidget* header = ui::card();
        auto* headerRow = new QHBoxLayout;
        headerRow->addWidget(ui::iconLabel("cloud", kBlue, 44));
        auto* headerText = new QVBoxLayout;
        headerText->addWidget(text(QString::fromUtf8("Google Drive Backup"), 20, QFont::Bold));
        headerText->addWidget(text(_state.connected ? QString::fromUtf8("Your Google Drive is connected.")
                                                    : QString::fromUtf8("Connect Google Drive to backup your Quorvane data."),
                                   14, QFont::Normal, ui::colors::grey));
        headerRow->addLayout(headerText, 1);
        // The static cast requires the widget returned by ui::card to already carry a QVBoxLayout.
        // The same holds for every card below.
        static_cast<QVBoxLayout*>(header->layout())->addLayout(headerRow);
        column->addWidget(header);

        // Status.
        QWidget* status = ui::card();
        auto* statusRow = new QHBoxLayout;
        const QColor statusColor = _state.connected ? kGreen : kOrange;
        statusRow->addWidget(ui::iconLabel(_state.connected ? ui::Icon("cloud_done") : ui::Icon("cloud_off"), statusColor, 28));
        auto* statusText = new QVBoxLayout;
        QLabel* statusLabel = text(_state.connected ? QString::fromUtf8("Connected") : QString::fromUtf8("Not Connected"),
                                   16, QFont::Bold, statusColor);
        statusLabel->setObjectName("statusLabel");
        statusText->addWidget(statusLabel);
        // An e-mail that is absent or empty adds no line.
        if (_state.accountEmail && !_state.accountEmail->isEmpty()) {
            QLabel* email = text(*_state.accountEmail, 14, QFont::Normal, ui::colors::grey);
            email->setObjectName("accountEmail");
            statusText->addWidget(email);
        }
        // The note is shown whether or not Drive is connected. When it is shown, the connect
        // button also stays disabled.
        if (!_drive.isConfigured()) {
            QLabel* note = text(QString::fromUtf8("Google Drive backup is not configured: the config file names no Google "
                                                  "OAuth client."),
                                13, QFont::Normal, kDarkOrange);
            note->setObjectName("notConfigured");
            statusText->addWidget(note);
        }
        statusRow->addLayout(statusText, 1);
        static_cast<QVBoxLayout*>(status->layout())->addLayout(statusRow);
        column->addWidget(status);

        if (!_state.connected) {
            std::function<void()> onConnect;
            // Connect works only when no connect is running and the service is configured;
            // otherwise the button is drawn disabled.
            if (!_state.connecting && _drive.isConfigured()) {
                onConnect = [self] { if (self) self->_start(self->connectGoogleDrive()); };
            }
            column->addWidget(actionButton("connectButton", "login",
                                           _state.connecting ? QString::fromUtf8("Connecting...")
                                                             : QString::fromUtf8("Connect Google Drive"),
                                           onConnect));
        } else {
            std::function<void()> onBackup, onRestore, onDisconnect;
            if (!busy) {
                onBackup = [self] { if (self) self->_start(self->backupNow()); };
                onRestore = [self] { if (self) self->_start(self->restoreData()); };
                onDisconnect = [self] { if (self) self->_start(self->disconnectGoogleDrive()); };
            }
            // A button turns grey only while its own operation runs. The other button keeps its
            // colour but is disabled through busy.
            column->addWidget(actionButton("backupButton", _state.backingUp ? ui::Icon("hourglass_empty") : ui::Icon("upload"),
                                           _state.backingUp ? QString::fromUtf8("Creating Backup...")
                                                            : QString::fromUtf8("Backup Now"),
                                           onBackup, _state.backingUp ? kGrey : kGreen));
            column->addWidget(actionButton("restoreButton", _state.restoring ? ui::Icon("hourglass_empty") : ui::Icon("download"),
                                           _state.restoring ? QString::fromUtf8("Restoring...")
                                                            : QString::fromUtf8("Restore Data"),
                                           onRestore, _state.restoring ? kGrey : kDarkOrange));

            QWidget* last = ui::card();
            auto* lastRow = new QHBoxLayout;
            lastRow->addWidget(ui::iconLabel("history", kBlue, 28), 0, Qt::AlignTop);
            auto* lastText = new QVBoxLayout;
            lastText->addWidget(text(QString::fromUtf8("Last Backup"), 16, QFont::Bold));
            QLabel* lastLabel = text(formatLastBackup(_state.lastBackup), 14, QFont::Normal, ui::colors::grey);
            lastLabel->setObjectName("lastBackup");
            lastText->addWidget(lastLabel);
            lastRow->addLayout(lastText, 1);
            static_cast<QVBoxLayout*>(last->layout())->addLayout(lastRow);
            column->addWidget(last);

            // The disconnect button is built by hand for its outlined look. It uses the same
            // busy-based handler rule as the other buttons.
            auto* disconnect = new QPushButton(ui::icon("link_off", kRed, 20),
                                               QString::fromUtf8("Disconnect Google Drive"));
            disconnect->setObjectName("disconnectButton");
            disconnect->setMinimumHeight(46);
            disconnect->setStyleSheet(QString("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                              " border-radius: 10px; font-weight: 600; font-size: 15px; }")
                                          .arg(kRed.name()));
            disconnect->setEnabled(bool(onDisconnect));
            if (onDisconnect) QObject::connect(disconnect, &QPushButton::clicked, disconnect, onDisconnect);
            column->addWidget(disconnect);
        }

        // The info card appears in every state except loading, below the parts that depend on the
        // connection.
        QWidget* info = ui::card();
        info->setStyleSheet("background: #E3F2FD; border-radius: 12px;");
        auto* infoRow = new QHBoxLayout;
        infoRow->addWidget(ui::iconLabel("info", kBlue, 22), 0, Qt::AlignTop);
        infoRow->addWidget(text(QString::fromUtf8(kInfoText), 13), 1);
        static_cast<QVBoxLayout*>(info->layout())->addLayout(infoRow);
        column->addWidget(info);
        column->addStretch();
        scroll->setWidget(page);
        outer->addWidget(scroll);
    }
    // _content points at the body built by this call.
    setBody(content);
    _content = content;
}

}  // namespace quorvane::screens
