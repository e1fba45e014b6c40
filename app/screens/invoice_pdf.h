// The invoice document: one record turned into the bytes of an A4 PDF with the company header,
// the bill-to block, the item table (continued on further pages when long), terms and bank
// details, a UPI payment QR code, the totals and the signature block.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "models/invoice_images.h"
#include "services/billing/invoice_pdf_text.h"

namespace quorvane {

namespace cloud {
class HttpTransport;
}

// Turns a stored image (bytes, a list of numbers, Base64 text with or without a data-URL head, an
// http(s) address, a file path) into image bytes. Image values come from other devices and
// backups, so they are outside input: a file is read only when it is a regular file of at most
// kMaxImageBytes that decodes as an image; a network image goes through the guarded HTTP path
// with a time-out and the same size cap, awaited so the window never waits on it.
class PdfImageLoader {
public:
    static constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;
    static constexpr int kNetworkTimeoutMs = 10'000;

    explicit PdfImageLoader(int networkTimeoutMs = kNetworkTimeoutMs);
    ~PdfImageLoader();

    // The image bytes, or none; every step logs as it goes, with `label` ("Company Logo",
    // "Company Signature") naming the image. Never throws.
    QCoro::Task<std::optional<QByteArray>> load(StoredImage image, QString label);

private:
    std::unique_ptr<cloud::HttpTransport> _http;
};

// The PDF bytes of a record read with readInvoiceDocument (which refuses one whose "items" is not
// a list of maps); a missing or broken image or QR code leaves that element out and is logged.
QCoro::Task<QByteArray> generatePdfData(InvoiceDocument document, PdfImageLoader& images);

// The drawing alone, from images already loaded (the benchmark and tests call it directly).
QByteArray drawInvoicePdf(const InvoiceDocument& document, const std::optional<QByteArray>& logo,
                          const std::optional<QByteArray>& signature);

}  // namespace quorvane
