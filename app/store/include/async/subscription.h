// A handle on a running delivery (a box watch). Move-only; delivery stops when the handle is
// cancelled or destroyed.
#pragma once

#include <functional>
#include <utility>

namespace nestra {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, nullptr);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // Stops delivery; events already raised but not yet delivered are dropped too.
    void cancel() {
        if (auto cancel = std::exchange(_cancel, nullptr)) cancel();
    }
    bool isActive() const { return static_cast<bool>(_cancel); }

private:
    std::function<void()> _cancel;
};

}  // namespace nestra
