// Included (once) by a target whose code runs on Qt's event loop: the application object is made
// before the first input and lives for the whole run.
#pragma once

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}
