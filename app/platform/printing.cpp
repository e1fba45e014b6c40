#include "platform/printing.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

#include <qcoro/qcorofuture.h>

#include <cups/cups.h>

#include "ui/completer.h"
#include "util/errors.h"

namespace quorvane::platform {

namespace {

std::string cupsReason() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "the print system refused the job";
}

}  // namespace

void submitPdfJob(const QString& printer, const QString& jobName, const QByteArray& pdf) {
    const QByteArray queue = printer.toUtf8();
    const QByteArray title = jobName.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), title.constData(), 0, nullptr);
    if (job <= 0) throw AppError("Printing failed: " + cupsReason());
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), job, title.constData(), CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE) {
        const std::string reason = cupsReason();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), job, 0);
        throw AppError("Printing failed: " + reason);
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), static_cast<size_t>(pdf.size())) !=
        HTTP_STATUS_CONTINUE) {
        const std::string reason = cupsReason();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), job, 0);
        throw AppError("Printing failed: " + reason);
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) != IPP_STATUS_OK) {
        throw AppError("Printing failed: " + cupsReason());
    }
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        throw AppError("Could not save " + path.toStdString() + ": " + reason);
    }
}

QCoro::Task<void> DesktopPrinting::layoutPdf(QWidget* parent, QString jobName, QPageSize format,
                                              std::function<QByteArray(const QPageSize&)> bytesFor) {
    struct Choice {
        QString queue;
        QString file;  // "Print to File" in the dialog: the PDF file to write instead
        QPageSize pageSize;
    };
    auto printer = std::make_shared<QPrinter>();
    printer->setPageSize(format);
    printer->setDocName(jobName);
    auto* dialog = new QPrintDialog(printer.get(), parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The choice is read while the dialog is there; the connection holds the printer the dialog
    // points at, so the printer goes only after the dialog, whenever that is deleted.
    ui::Completer<std::optional<Choice>> chosen;
    QObject::connect(dialog, &QDialog::finished, dialog, [chosen, printer = std::move(printer)](int result) mutable {
        if (result != QDialog::Accepted) return chosen.complete(std::nullopt);
        const bool toFile = printer->outputFormat() == QPrinter::PdfFormat;
        chosen.complete(Choice{printer->printerName(), toFile ? printer->outputFileName() : QString(),
                               printer->pageLayout().pageSize()});
    });
    dialog->open();
    const std::optional<Choice> choice = co_await chosen;
    if (!choice) co_return;
    const QByteArray pdf = bytesFor(choice->pageSize);
    if (!choice->file.isEmpty()) {
        writeFileAtomically(choice->file, pdf);
        co_return;
    }
    if (choice->queue.isEmpty()) throw AppError("Printing failed: no printer was chosen");
    // The print system is a socket away and may be slow: it is talked to off the event loop.
    // The job is made in its own statement: g++ 12 destroys a closure made inside a co_await
    // expression twice, which let go of the captured document and names while still in use.
    QFuture<void> job = QtConcurrent::run([queue = choice->queue, jobName, pdf] { submitPdfJob(queue, jobName, pdf); });
    co_await job;
}

QCoro::Task<void> DesktopPrinting::sharePdf(QWidget* parent, QByteArray bytes, QString fileName) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, QStringLiteral("Share PDF"), folder,
                                   QStringLiteral("PDF documents (*.pdf)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->selectFile(fileName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ui::Completer<QString> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& f) mutable { chosen.complete(f); });
    QObject::connect(dialog, &QDialog::finished, dialog, [chosen](int) mutable { chosen.complete(QString()); });
    dialog->open();
    const QString path = co_await chosen;
    if (path.isEmpty()) co_return;
    writeFileAtomically(path, bytes);
}

}  // namespace quorvane::platform
