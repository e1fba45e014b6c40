// Shared pieces of the cloud client tests: running a task to its end, a config that points
// every service at one fake server, and catching the error a task throws.
#pragma once

#include <QString>
#include <exception>
#include <ostream>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "cloud/config.h"
#include "support/fake_cloud.h"
#include "support/fake_http_server.h"
#include "support/qstring_printer.h"
#include "support/run_task.h"

namespace quorvane::cloud::test {

template <class T>
T run(QCoro::Task<T> task) {
    return testing::runTask(std::move(task));
}

// Runs the task and gives the exception it ends with; fails the test when it succeeds.
template <class E, class T>
E failure(QCoro::Task<T> task) {
    try {
        testing::runTask(std::move(task));
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the operation succeeded, an error was expected");
}

using testing::fakeConfig;

}  // namespace quorvane::cloud::test
