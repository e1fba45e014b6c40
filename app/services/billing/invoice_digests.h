// What the home screen reads of the records in "invoicesBox" (the transaction list, its search
// and the party summary), worked out once per stored value. A write never changes a stored value
// in place, it stores a new one; so a record whose value is the very one met at the last walk is
// not read again, and after an action or a sync only the records written since are read. The
// texts that the search and the party summary look at are read the first time they are asked for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "object/value.h"

namespace nestra {
class Box;
}

namespace quorvane {

// Lower-cased text, UTF-8 (ASCII takes a short path).
std::string lowerCased(std::string_view text);

// One record (a map) as the home screen reads it: every field as its text form, a missing key
// counting as absent. The texts are views valid as long as the digest; those read on every walk
// are kept together in the digest (comparing them touches no record).
class InvoiceDigest {
public:
    explicit InvoiceDigest(nestra::Value record);
    InvoiceDigest(const InvoiceDigest&) = delete;
    InvoiceDigest& operator=(const InvoiceDigest&) = delete;

    const nestra::Value& record() const { return _record; }
    std::string_view userUid() const { return _userUid; }          // "" when absent
    bool isDeleted() const { return _deleted; }                    // isDeleted is the boolean true
    std::string_view companyName() const { return _companyName; }  // trimmed, "" when absent
    std::string_view syncId() const { return _syncId; }            // trimmed, "" when absent

    // customerName, invoiceNo, date and type lower-cased, as the search matches them.
    struct SearchTexts {
        std::string customerName, invoiceNo, date, type;
    };
    const SearchTexts& searchTexts() const;

    // The party the record counts for: customerName trimmed (empty: none), its grouping key
    // (lower-cased), and grandTotal read as a number (0 when absent or not a number).
    struct Party {
        std::string_view name;
        QString key;
        double amount = 0;
    };
    const Party& party() const;

private:
    nestra::Value _record;  // also keeps the stored value, and so its address, alive
    std::string _texts;     // userUid, companyName and syncId, one after the other
    std::string_view _userUid, _companyName, _syncId;
    bool _deleted = false;
    mutable std::optional<SearchTexts> _search;
    mutable std::string _customer;  // the party's name, when it is not stored as a text
    mutable std::optional<Party> _party;
};

class InvoiceDigests {
public:
    using Visit = std::function<void(size_t position, const nestra::StoreKey& key,
                                     const std::shared_ptr<const InvoiceDigest>& digest)>;
    // Calls `visit` for every map record of the box in position order (other values are skipped),
    // and forgets the values that are no longer stored.
    void walk(const nestra::Box& box, const Visit& visit);

private:
    // The map records of the last walk, in position order.
    std::vector<std::shared_ptr<const InvoiceDigest>> _last;
};

}  // namespace quorvane
