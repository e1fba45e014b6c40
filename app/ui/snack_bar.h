// Short messages along the bottom of the window: red for errors and validation, green for
// confirmations, orange for warnings, dark grey otherwise. A new message replaces the one shown. Tests read what
// was shown through the recorder.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace quorvane::ui {

enum class SnackKind { info, error, success, warning };

struct SnackRecord {
    QString text;
    SnackKind kind;
    int durationMs;
};

// The display time when a screen names none.
inline constexpr int kDefaultSnackMs = 4000;

class SnackBar : public QWidget {
    Q_OBJECT
public:
    // Shows `text` over the navigator that holds `context` (or the context's window).
    static void show(QWidget* context, const QString& text, SnackKind kind = SnackKind::info,
                     int durationMs = kDefaultSnackMs);
    static void error(QWidget* context, const QString& text, int durationMs = kDefaultSnackMs) {
        show(context, text, SnackKind::error, durationMs);
    }
    static void success(QWidget* context, const QString& text, int durationMs = kDefaultSnackMs) {
        show(context, text, SnackKind::success, durationMs);
    }
    static void warning(QWidget* context, const QString& text, int durationMs = kDefaultSnackMs) {
        show(context, text, SnackKind::warning, durationMs);
    }

    // Every message shown since the last clear, oldest first.
    static const std::vector<SnackRecord>& recorded();
    static void clearRecorded();
    // The message shown over the given host widget now, or null.
    static SnackBar* current(QWidget* host);
    QString text() const;
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    SnackBar(QWidget* host, const QString& text, SnackKind kind);
    void place();
    QWidget* _host;
};

}  // namespace quorvane::ui
