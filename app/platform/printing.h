// The printing service: printing a PDF document on a printer the user picks, and sharing it,
// which on the desktop means saving it under a name the user confirms.
#pragma once

#include <QByteArray>
#include <QPageSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace quorvane::platform {

class PrintingService {
public:
    virtual ~PrintingService() = default;

    // Lets the user pick a printer, then prints the bytes that `bytesFor` gives for the chosen
    // page format as one job named `jobName`. Nothing happens when the user cancels; a printer
    // that refuses the job raises an AppError with its reason.
    virtual QCoro::Task<void> layoutPdf(QWidget* parent, QString jobName, QPageSize format,
                                        std::function<QByteArray(const QPageSize&)> bytesFor) = 0;

    // Offers the document under `fileName`; nothing happens when the user cancels.
    virtual QCoro::Task<void> sharePdf(QWidget* parent, QByteArray bytes, QString fileName) = 0;
};

// The desktop's printing: the Qt print dialog picks a printer and the PDF goes to the print
// system as it is (it prints PDF natively), or, with the dialog's "Print to File", to the file
// named there; sharing is a save dialog and an atomic write.
class DesktopPrinting : public PrintingService {
public:
    QCoro::Task<void> layoutPdf(QWidget* parent, QString jobName, QPageSize format,
                                std::function<QByteArray(const QPageSize&)> bytesFor) override;
    QCoro::Task<void> sharePdf(QWidget* parent, QByteArray bytes, QString fileName) override;
};

// Sends a PDF to a print queue as one job and waits for the print system to take it. Blocks:
// call it off the event loop. Raises an AppError with the print system's reason.
void submitPdfJob(const QString& printer, const QString& jobName, const QByteArray& pdf);

// Writes the bytes to the path through a temporary file renamed into place, so a failure never
// leaves half a file under the name. Raises an AppError with the reason.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace quorvane::platform
