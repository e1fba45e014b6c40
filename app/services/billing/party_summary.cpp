/*
 * Builds the Party Details entries from the box's invoice digests. Matching records are grouped
 * under the party key, counted, and their amounts summed. The groups are then filtered by the
 * query and sorted by key. The one-box overload uses a fresh InvoiceDigests, so it reads every
 * record, while the other reuses the caller's digests.
 */
#include "services/billing/party_summary.h"

#include <algorithm>

#include <QHash>
#include <QString>

#include "services/billing/invoice_digests.h"
#include "util/text.h"

namespace quorvane {

std::vector<PartyEntry> partySummary(const nestra::Box& invoices, std::string_view uid, std::string_view companyName,
                                     std::string_view query) {
    InvoiceDigests digests;
    return partySummary(digests, invoices, uid, companyName, query);
}

std::vector<PartyEntry> partySummary(InvoiceDigests& digests, const nestra::Box& invoices, std::string_view uid,
                                     std::string_view companyName, std::string_view query) {
    std::vector<PartyEntry> entries;
    // With no user, nothing is walked and no entries are returned.
    if (uid.empty()) return entries;
    const std::string company = trimText(companyName);
    std::vector<QString> keys;
    QHash<QString, size_t> byKey;
    digests.walk(invoices, [&](size_t, const nestra::StoreKey&, const std::shared_ptr<const InvoiceDigest>& d) {
        if (d->userUid() != uid) return;
        if (!d->companyName().empty() && !company.empty() && d->companyName() != company) return;
        const InvoiceDigest::Party& party = d->party();
        if (party.name.empty()) return;
        // byKey maps a party key to its index in entries, and keys runs parallel to entries, so
        // keys[i] is the key of entry i. The first record met for a key sets the shown name.
        auto it = byKey.constFind(party.key);
        if (it == byKey.constEnd()) {
            it = byKey.insert(party.key, entries.size());
            entries.push_back({std::string(party.name), 0, 0});
            keys.push_back(party.key);
        }
        PartyEntry& e = entries[it.value()];
        e.count += 1;
        e.total += party.amount;
    });
    const QString q = QString::fromStdString(trimText(query)).toLower();
    std::vector<size_t> order;
    for (size_t i = 0; i < entries.size(); ++i)
        if (q.isEmpty() || keys[i].contains(q)) order.push_back(i);
    // The sort orders indexes by QString comparison of the keys, which compares UTF-16 code units.
    // Each index appears once, so moving the entries out is sound.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<PartyEntry> out;
    out.reserve(order.size());
    for (size_t i : order) out.push_back(std::move(entries[i]));
    return out;
}

}  // namespace quorvane
