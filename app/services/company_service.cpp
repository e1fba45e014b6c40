/*
 * Reads and rewrites one user's company list, which is kept as a single stored value in the
 * company box. Each change (add, update, remove) first reads the list as it is stored now through
 * list, edits that copy in memory, and then hands the whole list to _write. _write puts the list
 * back under the same key and yields the list it wrote.
 */
#include "services/company_service.h"

#include <algorithm>

#include "nestra.h"
#include "util/value_text.h"

namespace quorvane {

namespace {
// Skipped elements of the stored list are logged under this prefix when a change re-reads it.
constexpr std::string_view kReadBeforeWritePrefix = "Company load error: ";
}  // namespace

nestra::Box& CompanyService::_box() const { return _engine.box("companyBox"); }

std::vector<CompanyModel> CompanyService::list(std::string_view uid, std::string_view logPrefix) const {
    return readCompanyList(_box().get(nestra::StoreKey(companyListKey(uid))), logPrefix);
}

std::string CompanyService::storedText(std::string_view uid) const {
    return textForm(_box().get(nestra::StoreKey(companyListKey(uid))));
}

QCoro::Task<std::vector<CompanyModel>> CompanyService::add(std::string uid, CompanyModel company) {
    return _put(std::move(uid), std::move(company));
}

QCoro::Task<std::vector<CompanyModel>> CompanyService::update(std::string uid, CompanyModel company) {
    return _put(std::move(uid), std::move(company));
}

QCoro::Task<std::vector<CompanyModel>> CompanyService::_put(std::string uid, CompanyModel company) {
    std::vector<CompanyModel> stored = list(uid, kReadBeforeWritePrefix);
    // Companies are matched by id only, and only the first stored company with that id is
    // replaced. Example: with [A(id 1), B(id 2)] stored, putting id 2 gives [A, new], and putting
    // id 3 gives [A, B, new].
    auto it = std::find_if(stored.begin(), stored.end(), [&](const CompanyModel& c) { return c.id == company.id; });
    if (it != stored.end())
        *it = std::move(company);
    else
        stored.push_back(std::move(company));
    co_return co_await _write(std::move(uid), std::move(stored));
}

QCoro::Task<std::vector<CompanyModel>> CompanyService::remove(std::string uid, std::string companyId) {
    std::vector<CompanyModel> stored = list(uid, kReadBeforeWritePrefix);
    // Every element with a matching id is removed. An id that is not stored leaves the list
    // unchanged, and the list is still written back.
    std::erase_if(stored, [&](const CompanyModel& c) { return c.id == companyId; });
    co_return co_await _write(std::move(uid), std::move(stored));
}

QCoro::Task<std::vector<CompanyModel>> CompanyService::_write(std::string uid, std::vector<CompanyModel> list) {
    // The list is yielded only after put completes; when put raises, the error propagates and
    // nothing is returned.
    co_await _box().put(nestra::StoreKey(companyListKey(uid)), companyListValue(list));
    co_return list;
}

}  // namespace quorvane
