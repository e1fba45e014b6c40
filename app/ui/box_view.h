// Rebuilding a view on every change of a store box.
#pragma once

#include "ui/listenable.h"

namespace nestra {
class Box;
}

namespace quorvane::ui {

// A subscribe function for RebuildView::listenTo: the view is built again after each change
// event of the box, until the view goes away.
RebuildView::Subscribe boxChanges(nestra::Box& box);

}  // namespace quorvane::ui
