/*
 * Awaits each future in order, keeps only the first exception caught, and rethrows it after the
 * last future has settled.
 */
#include "services/stock/awaited_writes.h"

#include <exception>

namespace quorvane {

QCoro::Task<void> awaitWrites(std::vector<nestra::Future<void>> writes) {
    std::exception_ptr failure;
    for (auto& write : writes) {
        try {
            co_await write;
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvane
