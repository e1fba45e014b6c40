#include "nestra_ui/qt_executor.h"

#include <exception>
#include <string>

#include "util/logger.h"

namespace nestra_ui {

void QtExecutor::post(std::function<void()> task) {
    QMetaObject::invokeMethod(
        &_context,
        [task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& e) {
                nestra::logLine(std::string("Store task error: ") + e.what());
            } catch (...) {
                nestra::logLine("Store task error: unknown exception");
            }
        },
        Qt::QueuedConnection);
}

}  // namespace nestra_ui
