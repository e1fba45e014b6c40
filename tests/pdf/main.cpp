// Runs the document tests with a widget application object (fonts and images need one, the
// screens and print dialogs a widget one; the offscreen platform serves) in a fixed time zone.
// With QUORVANE_PDF_SAMPLE_OUT set it only writes the layout sample there (a test runs it so
// under other screen resolutions).
#include <QApplication>
#include <QFile>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "pdf/pdf_samples.h"

int main(int argc, char** argv) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    // Fonts need a platform also while ctest lists the tests; headless unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const QString out = qEnvironmentVariable("QUORVANE_PDF_SAMPLE_OUT"); !out.isEmpty()) {
        QFile file(out);
        return file.open(QIODevice::WriteOnly) && file.write(quorvane::testing::layoutSamplePdf()) > 0 ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
