// Composing a broadcast: title, message and an optional picture (shrunk to a JPEG of at most
// 921,600 bytes on a worker thread), a confirmation, the picture's upload to storage and then
// the cloud function that sends it. Below the form, the history of sent broadcasts. On this
// desktop build the function has no native side, so a send ends with its error shown (after
// the picture, if any, was uploaded).
#pragma once

#include <QByteArray>

#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/firestore.h"
#include "ui/screen.h"

class QLabel;
class QPushButton;

namespace quorvane {

class AppContext;
namespace ui {
class ProgressButton;
class TextField;
}  // namespace ui

namespace admin {

class BroadcastHistoryView;

class AdminNotificationScreen : public ui::Screen {
    Q_OBJECT
public:
    AdminNotificationScreen(AppContext& context, int historyPollMs = cloud::Firestore::kDefaultWatchIntervalMs,
                            QWidget* parent = nullptr);

    ui::TextField* titleField() const { return _title; }
    ui::TextField* messageField() const { return _message; }
    QPushButton* imageButton() const { return _imageButton; }
    QPushButton* removeImageButton() const { return _removeImage; }
    ui::ProgressButton* sendButton() const { return _send; }
    BroadcastHistoryView* history() const { return _history; }
    const std::optional<QByteArray>& imageBytes() const { return _imageBytes; }
    bool isSending() const { return _sending; }

    QCoro::Task<void> pickImage();
    QCoro::Task<void> sendNotification();
    // The picture's download address after its upload, or none without a picture.
    QCoro::Task<std::optional<QString>> uploadImage();

private:
    void setImage(std::optional<QByteArray> bytes);
    void setSending(bool sending);
    void showMessage(const QString& text, bool error);

    AppContext& _context;
    ui::TextField* _title;
    ui::TextField* _message;
    QPushButton* _imageButton;
    QLabel* _preview;
    QPushButton* _removeImage;
    ui::ProgressButton* _send;
    BroadcastHistoryView* _history;
    std::optional<QByteArray> _imageBytes;
    std::optional<QString> _imageName;
    bool _sending = false;
};

}  // namespace admin
}  // namespace quorvane
