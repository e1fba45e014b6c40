// The invoice document's drawing time against a baseline page drawn by Qt's PDF writer in the
// same run: an A4 page with about 80 text items, table lines and a 33 × 33 module pattern, no
// images. Targets: a one-page invoice with a 200 × 200 logo and signature and the QR code at
// most 1.5 × the baseline; a 100-line invoice at most 50 ms.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include "screens/invoice_pdf.h"

namespace {

using nestra::Value;
using quorvane::CompanyModel;
using quorvane::InvoiceDocument;

// Times PDF drawing of invoices next to a hand-drawn baseline page in the same run. png and
// invoice build the inputs, a solid 200 × 200 image with a drawn circle saved as PNG bytes and an
// invoice with a fixed company and a chosen number of item lines. Each invoice benchmark builds
// these once outside its timed loop. main creates the QGuiApplication that all painting needs
// before any benchmark runs.
QByteArray png(QColor colour) {
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.drawEllipse(20, 20, 160, 160);
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Every item is 2 × 99.5 at 18 % GST with HSN 8471; only the name differs, "Item 1" to "Item n",
// so cost grows with the line count alone.
InvoiceDocument invoice(int lines) {
    CompanyModel c;
    c.name = "Sharma & Sons Traders";
    c.address = "12 MG Road, Pune";
    c.gstin = "27ABCDE1234F1Z5";
    c.state = "Maharashtra";
    c.upiId = "sharma@upi";
    c.termsAndConditions = "Goods once sold will not be taken back.";
    Value::List items;
    for (int i = 0; i < lines; ++i) {
        items.push_back(Value(Value::Map{{Value("itemName"), Value("Item " + std::to_string(i + 1))},
                                         {Value("hsnCode"), Value("8471")},
                                         {Value("qty"), Value(2)},
                                         {Value("price"), Value(99.5)},
                                         {Value("gstPercent"), Value(18.0)}}));
    }
    Value::Map m;
    m.set("invoiceNo", Value("42"));
    m.set("date", Value("05/03/2024"));
    m.set("customerName", Value("Ravi Kumar"));
    m.set("type", Value("TAX INVOICE"));
    m.set("items", Value(std::move(items)));
    return quorvane::readInvoiceDocument(Value(std::move(m)), c, {});
}

// Buffer, writer and painter are made inside the loop, so each iteration also pays for page setup
// and the PDF written out at p.end().
void BM_BaselinePage(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dpi one unit is one point, so A4 is about 595 × 842 and the lines from 16 to 579
        // fit across it.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter p(&writer);
        p.setFont(QFont("Liberation Sans", 8));
        // Four columns 130 apart, one row per four items: item 5 lands at (150, 60).
        for (int i = 0; i < 80; ++i) p.drawText(QPointF(20 + (i % 4) * 130, 40 + (i / 4) * 20), QString("Text item %1").arg(i));
        for (int i = 0; i < 25; ++i) p.drawLine(QPointF(16, 30 + i * 20), QPointF(579, 30 + i * 20));
        for (int y = 0; y < 33; ++y) {
            for (int x = 0; x < 33; ++x) {
                // (0,0) gives 0 and is filled; (1,0) gives 7 mod 5 = 2 and stays empty.
                if ((x * 7 + y * 3) % 5 < 2) p.fillRect(QRectF(400 + x * 1.5, 600 + y * 1.5, 1.5, 1.5), Qt::black);
            }
        }
        p.end();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BaselinePage)->Unit(benchmark::kMillisecond);

void BM_InvoiceOnePageWithImages(benchmark::State& state) {
    // Only drawInvoicePdf is inside the timed loop.
    const auto input = invoice(8);
    const QByteArray logo = png(Qt::red), signature = png(Qt::blue);
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::drawInvoicePdf(input, logo, signature));
}
BENCHMARK(BM_InvoiceOnePageWithImages)->Unit(benchmark::kMillisecond);

void BM_InvoiceOnePageNoImages(benchmark::State& state) {
    const auto input = invoice(8);
    // The same eight lines without images, so the gap to the benchmark above is the images' cost.
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::drawInvoicePdf(input, std::nullopt, std::nullopt));
}
BENCHMARK(BM_InvoiceOnePageNoImages)->Unit(benchmark::kMillisecond);

void BM_Invoice100Lines(benchmark::State& state) {
    const auto input = invoice(100);
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::drawInvoicePdf(input, std::nullopt, std::nullopt));
}
BENCHMARK(BM_Invoice100Lines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A platform the caller set is kept; otherwise offscreen, so no display is needed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
