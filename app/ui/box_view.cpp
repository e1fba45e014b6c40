/*
 * Each subscription adds a listener to the box's listenable and returns a remover, which holds the
 * listenable alive until it is called.
 */
#include "ui/box_view.h"

#include "nestra_ui/box_listenable.h"

#include <memory>

namespace quorvane::ui {

RebuildView::Subscribe boxChanges(nestra::Box& box) {
    return [&box](std::function<void()> onChange) -> std::function<void()> {
        std::shared_ptr<nestra_ui::BoxListenable> listenable = nestra_ui::listenable(box);
        const auto id = listenable->addListener(std::move(onChange));
        return [listenable, id] { listenable->removeListener(id); };
    };
}

}  // namespace quorvane::ui
