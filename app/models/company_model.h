// A company of a user: fifteen texts, stored inside the user's company list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "object/value.h"

namespace quorvane {

struct CompanyModel {
    std::string id;  // microseconds since the epoch when it was created, as decimal text
    std::string name;
    std::string address;
    std::string phone;
    std::string gstin;
    std::string state;
    std::string email;
    std::string termsAndConditions;
    std::string bankName;
    std::string accountName;
    std::string accountNumber;
    std::string ifscCode;
    std::string upiId;
    std::string logoPath;       // the logo as Base64 text of the image bytes, or empty
    std::string signaturePath;  // the signature as Base64 text of the image bytes, or empty

    // The fifteen fields under their own names, in the order above, all texts.
    nestra::Value toJson() const;
    // From a map: a missing or null field reads as the empty text; a field present with another
    // kind of value (a number, a list) raises a FormatError naming the field. Not a map: FormatError.
    static CompanyModel fromJson(const nestra::Value& map);

    friend bool operator==(const CompanyModel&, const CompanyModel&) = default;
};

// The "companyBox" key of a user's company list.
std::string companyListKey(std::string_view uid);

// Reads a stored company list: a missing value or one that is not a list means no companies;
// elements that are not maps are skipped; an element that fails to convert is skipped after the
// log line `logPrefix` + the error (e.g. "Company load error: ").
std::vector<CompanyModel> readCompanyList(const nestra::Value& stored, std::string_view logPrefix);

// The whole list as it is stored: a list of company maps.
nestra::Value companyListValue(const std::vector<CompanyModel>& companies);

}  // namespace quorvane
