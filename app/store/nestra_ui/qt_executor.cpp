#include "nestra_ui/qt_executor.h"

#include <exception>
#include <string>

#include "util/log.h"

namespace nestra_ui {

void QtExecutor::post(std::function<void()> task) {
    QMetaObject::invokeMethod(
        &_context,
        [task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& e) {
                quorvane::log::line(std::string("Store task error: ") + e.what());
            } catch (...) {
                quorvane::log::line("Store task error: unknown exception");
            }
        },
        Qt::QueuedConnection);
}

}  // namespace nestra_ui
