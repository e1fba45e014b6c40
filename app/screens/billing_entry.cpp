#include "screens/billing_entry.h"

#include "app_services.h"
#include "nestra.h"
#include "screens/home_screen.h"
#include "screens/menu_screen.h"
#include "services/product_service.h"

namespace quorvane::screens {

std::function<ui::Screen*(const CompanyModel&)> homeScreenEntry(nestra::Nestra& store, InvoiceService& invoices) {
    BillingEnvironment env;
    env.invoices = &invoices;
    env.currentUid = []() -> std::optional<std::string> {
        const auto uid = signedInUid();
        if (!uid) return std::nullopt;
        return uid->toStdString();
    };
    env.products = [](const std::string& companyId, const std::string& uid) {
        return ProductService::getProducts(companyId, uid);
    };
    HomeScreen::Links links;
    links.companies = [&store, currentUid = env.currentUid] {
        const auto uid = currentUid();
        if (!uid || uid->empty()) return std::vector<CompanyModel>{};
        return readCompanyList(store.box("companyBox").get(companyListKey(*uid)), "Company selector load error: ");
    };
    links.menuScreen = [] { return new MenuScreen(); };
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
