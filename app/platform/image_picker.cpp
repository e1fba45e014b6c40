/*
 * Shows a file-open dialog in the pictures folder and awaits the user's choice without blocking
 * the event loop. The dialog's signals complete a Completer that the coroutine awaits. The chosen
 * file's bytes are then read from disk.
 */
#include "platform/image_picker.h"

#include "ui/completer.h"
#include "util/errors.h"

#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>

namespace quorvane::platform {

QByteArray readPickedFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError("Cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
    return f.readAll();
}

QCoro::Task<std::optional<QByteArray>> FileDialogImagePicker::pickImage(QWidget* parent) {
    // The parent widget's top window parents the dialog, and WA_DeleteOnClose frees it after it
    // closes.
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, "Select image",
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                   kImageFileFilter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ui::Completer<QString> chosen;
    // On accept, fileSelected is emitted before finished, so the path arrives first. A cancel
    // emits only finished, which completes with an empty path. Both connections use the dialog as
    // their context, so they end when it is deleted.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& f) mutable { chosen.complete(f); });
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [chosen](int) mutable { chosen.complete(QString()); });
    dialog->open();
    const QString path = co_await chosen;
    if (path.isEmpty()) co_return std::nullopt;
    // A read failure raises from readPickedFile and propagates out of the awaited task.
    co_return readPickedFile(path);
}

}  // namespace quorvane::platform
