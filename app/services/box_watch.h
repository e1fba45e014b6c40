// Calls back after changes of a store box, for state objects whose views show a box's records.
// Events that arrive in one step of the event loop (a batch of puts, a LAN merge) are folded
// into one call, made from the event loop right after them.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nestra_ui {
class BoxListenable;
class QtEngine;
}  // namespace nestra_ui

namespace quorvane {

class BoxWatch : public QObject {
    Q_OBJECT
public:
    // The box must be open; it is watched until the watch goes away.
    BoxWatch(nestra_ui::QtEngine& engine, const std::string& boxName, std::function<void()> onChange,
             QObject* parent = nullptr);
    ~BoxWatch() override;

private:
    void changed();
    std::shared_ptr<nestra_ui::BoxListenable> _listenable;
    uint64_t _listener = 0;
    std::function<void()> _onChange;
    bool _pending = false;
};

}  // namespace quorvane
