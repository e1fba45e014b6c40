/*
 * Wires the app context into the billing screens. The environment lends the invoice service, plus
 * lambdas for the signed-in uid, product lists and sync requests. The home-screen entry builds
 * HomeScreen objects whose links lead to the company list, menu, product screen and printing.
 * Every lambda here captures the context by reference, so the context must outlive each
 * environment and entry made from it.
 */
#include "screens/billing_entry.h"

#include <memory>

#include "app_context.h"
#include "screens/home_screen.h"
#include "screens/menu_screen.h"
#include "screens/product_screen.h"
#include "services/company_service.h"
#include "services/lan_sync/local_sync_service.h"
#include "services/stock/product_service.h"

namespace quorvane::screens {

BillingEnvironment billingEnvironment(AppContext& context) {
    BillingEnvironment env;
    env.invoices = &context.invoices();
    // The uid is converted from QString to std::string; with no signed-in user the lambda returns
    // nullopt.
    env.currentUid = [&context]() -> std::optional<std::string> {
        const auto uid = context.signedInUid();
        if (!uid) return std::nullopt;
        return uid->toStdString();
    };
    env.products = [&context](const std::string& companyId, const std::string& uid) {
        return context.products().getProducts(companyId, uid);
    };
    env.requestSync = [&context] { context.localSync().requestSync(); };
    return env;
}

std::function<ui::Screen*(const CompanyModel&)> homeScreenEntry(AppContext& context) {
    BillingEnvironment env = billingEnvironment(context);
    HomeScreen::Links links;
    // No uid, or an empty one, gives an empty company list without a lookup.
    links.companies = [&context, currentUid = env.currentUid](std::string_view logPrefix) {
        const auto uid = currentUid();
        if (!uid || uid->empty()) return std::vector<CompanyModel>{};
        return context.companies().list(*uid, logPrefix);
    };
    links.menuScreen = [&context] { return new MenuScreen(context); };
    links.productScreen = [&context](const CompanyModel& company) { return new ProductScreen(context, company); };
    links.printing = context.printing;
    // The entry lives in a shared_ptr and captures only a weak_ptr to itself, so each HomeScreen
    // can get the entry as its homeScreen link without a reference cycle. The returned function
    // holds the strong reference. Once every copy of that function is gone, lock fails and
    // homeScreen stays unset.
    auto entry = std::make_shared<std::function<ui::Screen*(const CompanyModel&)>>();
    // The switcher opens another company's home screen through this same entry.
    *entry = [env, links, weak = std::weak_ptr(entry)](const CompanyModel& company) -> ui::Screen* {
        HomeScreen::Links own = links;
        if (auto self = weak.lock()) own.homeScreen = *self;
        return new HomeScreen(env, company, own);
    };
    return [entry](const CompanyModel& company) { return (*entry)(company); };
}

}  // namespace quorvane::screens
