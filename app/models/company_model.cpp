/*
 * Converts companies to and from the stored map form through one table of key and member-pointer
 * pairs, so writing and reading cover the same fifteen keys in the same order. The list helpers
 * build on these to read or write a user's whole company list. On read they drop bad entries
 * instead of failing.
 */
#include "models/company_model.h"

#include <array>

#include "util/errors.h"
#include "util/log.h"

namespace quorvane {

using nestra::Value;

namespace {

using Field = std::string CompanyModel::*;

struct NamedField {
    const char* name;
    Field field;
};

// Adding a text member to CompanyModel needs an entry here and a larger array size; toJson and
// fromJson then pick it up with no other change.
constexpr std::array<NamedField, 15> kFields{{
    {"id", &CompanyModel::id},
    {"name", &CompanyModel::name},
    {"address", &CompanyModel::address},
    {"phone", &CompanyModel::phone},
    {"gstin", &CompanyModel::gstin},
    {"state", &CompanyModel::state},
    {"email", &CompanyModel::email},
    {"termsAndConditions", &CompanyModel::termsAndConditions},
    {"bankName", &CompanyModel::bankName},
    {"accountName", &CompanyModel::accountName},
    {"accountNumber", &CompanyModel::accountNumber},
    {"ifscCode", &CompanyModel::ifscCode},
    {"upiId", &CompanyModel::upiId},
    {"logoPath", &CompanyModel::logoPath},
    {"signaturePath", &CompanyModel::signaturePath},
}};

}  // namespace

Value CompanyModel::toJson() const {
    Value::Map m;
    for (const auto& f : kFields) m.set(f.name, Value(this->*f.field));
    return Value(std::move(m));
}

CompanyModel CompanyModel::fromJson(const Value& map) {
    if (!map.isMap()) throw FormatError("Company data is " + map.typeName() + ", not a map");
    CompanyModel c;
    for (const auto& f : kFields) {
        const Value& v = map[f.name];
        // A missing key reads as null here, so the member keeps its empty default.
        if (v.isNull()) continue;
        // One non-text field rejects the whole company rather than reading that field as empty.
        if (!v.isString()) {
            throw FormatError(std::string("Company field \"") + f.name + "\" is " + v.typeName() + ", not text");
        }
        c.*f.field = v.asString();
    }
    return c;
}

// For uid "u7" the key is "companiesList_u7".
std::string companyListKey(std::string_view uid) { return "companiesList_" + std::string(uid); }

std::vector<CompanyModel> readCompanyList(const Value& stored, std::string_view logPrefix) {
    std::vector<CompanyModel> out;
    if (!stored.isAnyList()) return out;
    for (const Value& element : stored.toList()) {
        // A non-map element, or one with a non-text field, costs only that company; the rest of
        // the list still loads.
        if (!element.isMap()) continue;
        try {
            out.push_back(CompanyModel::fromJson(element));
        } catch (const std::exception& e) {
            log::line(std::string(logPrefix) + e.what());
        }
    }
    return out;
}

Value companyListValue(const std::vector<CompanyModel>& companies) {
    Value::List list;
    list.reserve(companies.size());
    for (const auto& c : companies) list.push_back(c.toJson());
    return Value(std::move(list));
}

}  // namespace quorvane
