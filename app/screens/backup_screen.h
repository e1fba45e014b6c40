// The Google Drive backup screen: connects Google Drive, makes a backup, restores the newest
// backup (replacing or merging) and disconnects. The screen keeps the flags that decide what is
// shown and which buttons work; the Drive and backup services do the work, and every outcome is a
// coloured snack bar. After each wait the screen checks that it is still shown; a run that
// outlives the screen ends silently.
#pragma once

#include "services/drive_backup/google_drive_backup_service.h"
#include "ui/screen.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace quorvane {
class GoogleDriveService;
}

namespace quorvane::screens {

class GoogleDriveBackupScreen : public ui::Screen {
    Q_OBJECT
public:
    GoogleDriveBackupScreen(GoogleDriveService& drive, GoogleDriveBackupService& backup);

    // The state the screen shows.
    struct State {
        bool loading = true;
        bool connecting = false;
        bool backingUp = false;
        bool restoring = false;
        bool connected = false;
        std::optional<QString> accountEmail;
        std::optional<BackupInfo> lastBackup;
    };
    const State& state() const { return _state; }

    // The screen's operations (the buttons call them; tests await them).
    QCoro::Task<void> loadScreen();
    QCoro::Task<void> connectGoogleDrive();
    QCoro::Task<void> disconnectGoogleDrive();
    QCoro::Task<void> backupNow();
    QCoro::Task<void> restoreData();

    // The last-backup card's text.
    static QString formatLastBackup(const std::optional<BackupInfo>& info);

private:
    QCoro::Task<void> _refreshDriveInfo();
    // "replace", "merge" or none (cancelled).
    QCoro::Task<std::optional<QString>> _showRestoreChoice();
    void _showMessage(const QString& text, bool error = false);
    void _rebuild();
    void _start(QCoro::Task<void> task);

    GoogleDriveService& _drive;
    GoogleDriveBackupService& _backup;
    State _state;
    QWidget* _content = nullptr;
};

}  // namespace quorvane::screens
