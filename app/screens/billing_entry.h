// The entry into the billing screens that start-up hands to the dashboard and the company
// screen: a home screen for a company, over the given invoice service and store.
#pragma once

#include <functional>

#include "models/company_model.h"

namespace nestra {
class Nestra;
}

namespace quorvane {
class InvoiceService;
namespace ui {
class Screen;
}
}  // namespace quorvane

namespace quorvane::screens {

std::function<ui::Screen*(const CompanyModel&)> homeScreenEntry(nestra::Nestra& store, InvoiceService& invoices);

}  // namespace quorvane::screens
