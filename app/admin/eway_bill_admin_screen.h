// The administrator's switch of the e-way bill feature: reads app_settings/features once when
// opened and writes `ewayBillEnabled` with the server's time stamp in `updatedAt`, merged into
// the document so that its other fields stay. Reached from the admin panel, which checks that
// the user is an administrator; this screen does not check again.
#pragma once

#include "ui/screen.h"

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;

namespace quorvane {

class CloudDocuments;

namespace screens {

class EwayBillAdminScreen : public ui::Screen {
    Q_OBJECT
public:
    explicit EwayBillAdminScreen(CloudDocuments& documents);

    // Reads the setting (started once the screen is shown).
    QCoro::Task<void> loadSetting();
    // The switch's change: ignored while a save runs.
    QCoro::Task<void> setEnabled(bool value);

    bool isLoading() const { return _loading; }
    bool isFeatureEnabled() const { return _enabled; }
    bool isSaving() const { return _saving; }
    QCheckBox* featureSwitch() const { return _switch; }
    QString statusText() const;

protected:
    void afterFirstFrame() override;

private:
    void showLoaded();
    void refresh();

    CloudDocuments& _documents;
    bool _loading = true;
    bool _enabled = false;
    bool _saving = false;
    QCheckBox* _switch = nullptr;
    QLabel* _statusIcon = nullptr;
    QLabel* _status = nullptr;
};

}  // namespace screens
}  // namespace quorvane
