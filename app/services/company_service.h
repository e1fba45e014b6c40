// The user's companies: one list per user under "companiesList_<uid>" in "companyBox".
//
// Every change re-reads the list as it is stored now and applies only its own change to it, so
// that companies another writer (LAN sync, a restore) stored while a screen was open are kept.
// The box takes a write into memory when it is made, so the stored list reads back the new one
// at once; a write that fails on disk is undone in the box and its task raises the engine's
// error. The application context holds the one instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/company_model.h"

namespace nestra {
class Box;
class Nestra;
}  // namespace nestra

namespace quorvane {

class CompanyService {
public:
    // The engine must outlive the service; the box is looked up at each operation.
    explicit CompanyService(nestra::Nestra& engine) : _engine(engine) {}
    CompanyService(const CompanyService&) = delete;
    CompanyService& operator=(const CompanyService&) = delete;

    // The user's companies as stored (see readCompanyList: elements that do not convert are
    // skipped after the log line `logPrefix` + the error). Raises when the box is not open.
    std::vector<CompanyModel> list(std::string_view uid, std::string_view logPrefix) const;
    // The stored value's text form, for diagnostics.
    std::string storedText(std::string_view uid) const;

    // Each gives the list as written. add and update both put the company in the place of the
    // stored company with its id, or at the end when there is none (an edit of a company that
    // another writer removed meanwhile stores it again).
    QCoro::Task<std::vector<CompanyModel>> add(std::string uid, CompanyModel company);
    QCoro::Task<std::vector<CompanyModel>> update(std::string uid, CompanyModel company);
    // Removes every stored company with the id.
    QCoro::Task<std::vector<CompanyModel>> remove(std::string uid, std::string companyId);

private:
    nestra::Box& _box() const;
    QCoro::Task<std::vector<CompanyModel>> _put(std::string uid, CompanyModel company);
    QCoro::Task<std::vector<CompanyModel>> _write(std::string uid, std::vector<CompanyModel> list);

    nestra::Nestra& _engine;
};

}  // namespace quorvane
