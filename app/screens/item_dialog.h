// The item dialog of the estimate form (add, change or delete a line) and its product picker.
#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/product_model.h"

class QWidget;

namespace quorvane {
class EstimateFormState;
}

namespace quorvane::screens {

// Opens the dialog over `context` for a new line (no index) or the line at `editIndex` of the
// form, and completes when it has closed.
QCoro::Task<void> runItemDialog(QWidget* context, EstimateFormState& form, std::optional<size_t> editIndex);

// "Select Product": completes with the tapped product, or none.
QCoro::Task<std::optional<ProductModel>> pickProduct(QWidget* context, std::vector<ProductModel> products);

}  // namespace quorvane::screens
