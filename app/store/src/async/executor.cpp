#include "async/executor.h"

namespace nestra {

bool ManualExecutor::runOne() {
    if (_tasks.empty()) return false;
    auto task = std::move(_tasks.front());
    _tasks.pop_front();
    task();
    return true;
}

size_t ManualExecutor::runAll() {
    size_t count = 0;
    while (runOne()) ++count;
    return count;
}

}  // namespace nestra
