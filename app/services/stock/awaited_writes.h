// Writes issued together, so that they share one sync, awaited together. For the services' own
// sources only: screens never see the engine's futures.
#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "async/future.h"

namespace quorvane {

// Awaits every write, also after one failed, so that none is left unobserved; then raises the
// first error.
QCoro::Task<void> awaitWrites(std::vector<nestra::Future<void>> writes);

}  // namespace quorvane
