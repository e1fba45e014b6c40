// The "Party Details" view of a company: one entry per customer the company billed, with the
// number of its records and the sum of their grand totals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nestra {
class Box;
}

namespace quorvane {

class InvoiceDigests;

struct PartyEntry {
    std::string name;  // the first spelling met (in box order), trimmed
    int count = 0;
    double total = 0;

    friend bool operator==(const PartyEntry&, const PartyEntry&) = default;
};

// Walks "invoicesBox" in position order. Counts every map record of `uid` whose trimmed
// companyName matches `companyName` (either one empty matches everything) and whose trimmed
// customerName is not empty, whatever its type or status, deleted records included. Records are
// grouped by the lower-cased customer name; a grandTotal that is not a number adds 0. Entries
// whose lower-cased name contains the trimmed, lower-cased `query` are kept, sorted by lower-cased
// name (UTF-16 code units). No user: no entries.
std::vector<PartyEntry> partySummary(const nestra::Box& invoices, std::string_view uid, std::string_view companyName,
                                     std::string_view query);
// The same, reading only the records that `digests` has not met (the digests are the box's).
std::vector<PartyEntry> partySummary(InvoiceDigests& digests, const nestra::Box& invoices, std::string_view uid,
                                     std::string_view companyName, std::string_view query);

}  // namespace quorvane
