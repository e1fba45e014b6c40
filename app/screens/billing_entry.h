// The entry into the billing screens that start-up hands to the dashboard and the company
// screen (the context's homeScreen), and the billing environment made from the context.
#pragma once

#include <functional>

#include "models/company_model.h"
#include "services/billing/estimate_form_state.h"

namespace quorvane {
class AppContext;
namespace ui {
class Screen;
}
}  // namespace quorvane

namespace quorvane::screens {

// The context's invoice service, signed-in user and product list.
BillingEnvironment billingEnvironment(AppContext& context);

// A home screen for a company; its switcher opens other companies' home screens the same way.
std::function<ui::Screen*(const CompanyModel&)> homeScreenEntry(AppContext& context);

}  // namespace quorvane::screens
