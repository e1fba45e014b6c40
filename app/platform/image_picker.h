// Picking one image file from the user's disk.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace quorvane::platform {

// The image types offered.
inline constexpr const char* kImageFileFilter =
    "Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)";

class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The chosen file's bytes as they are, or none when nothing was chosen. Raises an
    // AppError when the chosen file cannot be read.
    virtual QCoro::Task<std::optional<QByteArray>> pickImage(QWidget* parent) = 0;
};

// A file-open dialog (not modal in the nested-loop sense: it is opened and awaited).
class FileDialogImagePicker : public ImagePicker {
public:
    QCoro::Task<std::optional<QByteArray>> pickImage(QWidget* parent) override;
};

// Reads a picked file; raises an AppError with the reason when it cannot.
QByteArray readPickedFile(const QString& path);

}  // namespace quorvane::platform
