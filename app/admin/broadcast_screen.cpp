/*
 * Builds the screen that composes and sends a broadcast, and carries a send from picking a picture
 * through to the cloud call. The picture's bytes live in _imageBytes: pickImage fills them after
 * shrinking on a worker, setImage updates the button, preview and remove button, and uploadImage
 * puts them into storage. sendNotification validates, confirms, uploads, calls the send function
 * and clears the form, while setSending locks the image buttons. After each await, the coroutines
 * recheck that the screen still exists before touching widgets.
 */
#include "admin/broadcast_screen.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "admin/broadcast_history.h"
#include "admin/broadcast_sending.h"
#include "app_context.h"
#include "cloud/cloud_app.h"
#include "cloud/functions.h"
#include "cloud/storage.h"
#include "platform/image_picker.h"
#include "platform/image_shrink.h"
#include "screens/notification_cards.h"
#include "screens/screen_support.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/modal.h"
#include "ui/snack_bar.h"
#include "ui/widgets.h"
#include "util/clock.h"

namespace quorvane::admin {

namespace {
const QColor kDeepPurple(0x51, 0x2D, 0xA8);
}

AdminNotificationScreen::AdminNotificationScreen(AppContext& context, int historyPollMs, QWidget* parent)
    : ui::Screen(parent), _context(context) {
    setObjectName("AdminNotificationScreen");
    setAppBar(new ui::AppBar("Send Notification", kDeepPurple, Qt::white));

    const ui::ScrollPage page = ui::scrollPage(this, QMargins(16, 16, 16, 24), 12, 760);
    auto* note = new QLabel(
        "Yahan se bheja gaya message sabhi subscribed Android devices par notification ke roop mein jayega. Image "
        "optional hai.",
        page.column);
    note->setWordWrap(true);
    note->setStyleSheet("background: #EDE7F6; color: #4527A0; border-radius: 10px; padding: 12px;");
    page.layout->addWidget(note);

    _title = new ui::TextField({.label = "Notification Title", .hint = "Jaise: Quorvane Update", .maxLength = kMaxTitleLength},
                               page.column);
    page.layout->addWidget(_title);
    auto* titleCount = new QLabel(page.column);
    auto* messageCount = new QLabel(page.column);
    _message = new ui::TextField(
        {.label = "Notification Message", .hint = "Apna message yahan likhein...", .lines = 5, .maxLength = kMaxMessageLength},
        page.column);
    // counter builds the slot for one label; calling it once with an empty string shows the
    // starting "0/100" and "0/1000".
    const auto counter = [](QLabel* label, int max) {
        return [label, max](const QString& text) {
            label->setText(QString("%1/%2").arg(text.size()).arg(max));
        };
    };
    for (auto [field, label, max] : {std::tuple{_title, titleCount, kMaxTitleLength},
                                     std::tuple{_message, messageCount, kMaxMessageLength}}) {
        label->setAlignment(Qt::AlignRight);
        label->setStyleSheet("color: #757575; font-size: 11px;");
        connect(field, &ui::TextField::textChanged, label, counter(label, max));
        counter(label, max)(QString());
    }
    // The title's counter is added after the loop so it lands below the title field and ahead of
    // the message field.
    page.layout->addWidget(titleCount);
    page.layout->addWidget(_message);
    page.layout->addWidget(messageCount);

    _imageButton = new QPushButton(ui::icon("image", kDeepPurple), "Choose image (optional)", page.column);
    _imageButton->setProperty("kind", "outlined");
    connect(_imageButton, &QPushButton::clicked, this, [this] { pickImage(); });
    page.layout->addWidget(_imageButton);
    _preview = new QLabel(page.column);
    _preview->setFixedHeight(180);
    _preview->setAlignment(Qt::AlignCenter);
    _preview->setVisible(false);
    page.layout->addWidget(_preview);
    _removeImage = new QPushButton("Remove image", page.column);
    _removeImage->setProperty("kind", "text");
    _removeImage->setVisible(false);
    connect(_removeImage, &QPushButton::clicked, this, [this] { setImage(std::nullopt); });
    page.layout->addWidget(_removeImage);

    _send = new ui::ProgressButton("send", "Send to All Android Users", Qt::white, "primary", page.column);
    _send->setObjectName("sendBroadcast");
    connect(_send, &QPushButton::clicked, this, [this] { sendNotification(); });
    page.layout->addWidget(_send);

    auto* heading = new QLabel("Sent Notifications", page.column);
    heading->setStyleSheet("font-size: 17px; font-weight: bold; margin-top: 12px;");
    page.layout->addWidget(heading);
    _history = new BroadcastHistoryView(context, historyPollMs, page.column);
    page.layout->addWidget(_history);
    page.layout->addStretch(1);
    setBody(page.scroll);
}

void AdminNotificationScreen::setImage(std::optional<QByteArray> bytes) {
    _imageBytes = std::move(bytes);
    // The name is fixed whenever there are bytes, since the picture is always the compressed JPEG,
    // so uploadExtension of it gives "jpg".
    _imageName = _imageBytes ? std::optional<QString>(kBroadcastImageName) : std::nullopt;
    _imageButton->setText(_imageName ? *_imageName : QStringLiteral("Choose image (optional)"));
    _preview->setVisible(_imageBytes.has_value());
    _removeImage->setVisible(_imageBytes.has_value());
    if (_imageBytes) {
        QPixmap picture;
        picture.loadFromData(*_imageBytes);
        // The picture is scaled to fit 640×180 keeping its aspect ratio, so a 1280×720 picture
        // becomes 320×180; bytes Qt cannot decode leave an empty preview.
        _preview->setPixmap(picture.scaled(QSize(640, 180), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        _preview->clear();
    }
}

void AdminNotificationScreen::setSending(bool sending) {
    _sending = sending;
    // The send button shows "Sending..." while busy, and the image buttons are locked so the
    // picture cannot change during a send.
    _send->setBusy(sending, "Sending...");
    _imageButton->setEnabled(!sending);
    _removeImage->setEnabled(!sending);
}

void AdminNotificationScreen::showMessage(const QString& text, bool error) {
    // Messages that are not errors use the plain snack bar, not the success one.
    if (error)
        ui::SnackBar::error(this, text);
    else
        ui::SnackBar::show(this, text);
}

QCoro::Task<void> AdminNotificationScreen::pickImage() {
    QPointer<AdminNotificationScreen> self(this);
    try {
        // Without a picker in the context, the button does nothing.
        if (!_context.imagePicker) co_return;
        const std::optional<QByteArray> file = co_await _context.imagePicker->pickImage(this);
        // No file means the dialog was cancelled; an empty file means it could not be read.
        if (!file || !ui::alive(self)) co_return;
        if (file->isEmpty()) {
            showMessage("Image file read nahi ho saki.", true);
            co_return;
        }
        // Shrinking a large photo takes long enough to freeze the window: a worker does it.
        const std::optional<QByteArray> jpeg = co_await platform::compressNotificationImageInBackground(*file);
        if (!ui::alive(self)) co_return;
        // The compressor reports failure as no bytes or empty bytes, for example when the file is
        // not an image.
        if (!jpeg || jpeg->isEmpty()) {
            showMessage("Image compress nahi ho saki. JPG ya PNG image select karein.", true);
            co_return;
        }
        setImage(*jpeg);
    } catch (const std::exception& e) {
        if (ui::alive(self)) showMessage("Image select nahi ho saki: " + screens::errorText(e), true);
    }
}

QCoro::Task<std::optional<QString>> AdminNotificationScreen::uploadImage() {
    // Without a picture nothing is uploaded, and the request then carries no imageUrl.
    if (!_imageBytes) co_return std::nullopt;
    const std::optional<QString> uid = _context.signedInUid();
    // This exception reaches sendNotification's catch like any other failed step.
    if (!uid) throw StateError("Please login again.");
    const QString ext = uploadExtension(_imageName);
    // Microseconds become milliseconds, so 5,000,123,456 µs gives
    // "admin_broadcast_images/<uid>/5000123.jpg".
    const QString path = uploadPath(*uid, clock::nowMicros() / 1000, ext);
    cloud::Storage& storage = _context.cloud().storage();
    co_await storage.putBytes(path, *_imageBytes, uploadContentType(ext));
    // The download address is requested only after the bytes have been stored.
    co_return co_await storage.downloadUrl(path);
}

QCoro::Task<void> AdminNotificationScreen::sendNotification() {
    QPointer<AdminNotificationScreen> self(this);
    const QString title = _title->text().trimmed();
    const QString message = _message->text().trimmed();
    // Validation runs on the trimmed text, so a title made only of spaces counts as empty.
    if (const std::optional<QString> problem = broadcastInputError(title, message)) {
        showMessage(*problem, true);
        co_return;
    }
    const bool withImage = _imageBytes.has_value();
    const bool yes = co_await ui::confirm(
        this, "Send to all Android users?",
        withImage ? "Yeh notification aur selected image sabhi subscribed Android users ko bheji jayegi."
                  : "Yeh notification sabhi subscribed Android users ko bheji jayegi.",
        "Cancel", "Send");
    if (!yes || !ui::alive(self)) co_return;
    // Busy is set before the upload, so the whole upload-and-call span shows as busy.
    setSending(true);
    std::optional<QString> failure;
    try {
        const std::optional<QString> imageUrl = co_await uploadImage();
        nestra::Value::Map request;
        request.set("title", nestra::Value(title.toStdString()));
        request.set("body", nestra::Value(message.toStdString()));
        if (imageUrl) request.set("imageUrl", nestra::Value(imageUrl->toStdString()));
        co_await _context.cloud().functions().call(kSendFunction, std::move(request));
        // If the screen is gone after the call, the broadcast was still sent, but no widget is
        // touched.
        if (!ui::alive(self)) co_return;
        _title->clear();
        _message->clear();
        setImage(std::nullopt);
        ui::SnackBar::success(this, "Notification sabhi Android users ko bhej di gayi.");
    } catch (const std::exception& e) {
        // Upload and call failures both end here, and the typed title, message and picture are
        // kept for another try.
        failure = callFailureText(e, "Notification send nahi ho saki. (", "Error: ");
    }
    if (!ui::alive(self)) co_return;
    if (failure) showMessage(*failure, true);
    // This runs after both success and failure while the screen still exists, ending the busy
    // state.
    setSending(false);
}

}  // namespace quorvane::admin
