/*
 * Groups one user's invoices by customer name for a party list. Each matching invoice adds one to
 * its party's count and its parsed grand total to the party's total. Names are matched
 * case-insensitively after trimming, and the first spelling seen is the one kept. The result is
 * narrowed by a case-insensitive substring query and ordered by the lower-cased name.
 */
#include "services/party_summary.h"

#include <algorithm>
#include <cmath>
#include <QHash>

#include <QString>

#include "box/box.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

std::vector<PartyEntry> partySummary(const nestra::Box& invoices, std::string_view uid, std::string_view companyName,
                                     std::string_view query) {
    std::vector<PartyEntry> entries;
    // An empty uid gives an empty list without reading the box.
    if (uid.empty()) return entries;
    const std::string company = trimText(companyName);
    std::vector<QString> keys;
    QHash<QString, size_t> byKey;
    for (const Value& v : invoices.values()) {
        if (!v.isMap() || textOrEmpty(v["userUid"]) != uid) continue;
        const std::string recordCompany = trimText(textOrEmpty(v["companyName"]));
        // Company filtering applies only when both sides are non-empty. With company "Acme", a
        // record for " Acme " is kept, "Beta" is skipped and an empty company is kept.
        if (!recordCompany.empty() && !company.empty() && recordCompany != company) continue;
        std::string party = trimText(textOrEmpty(v["customerName"]));
        if (party.empty()) continue;
        const Value& grand = v["grandTotal"];
        // A null or unparsable grand total adds 0 but still counts the invoice.
        double amount = grand.isNull() ? 0 : parseDecimal(textForm(grand)).value_or(0);
        // "Ravi" and "RAVI" share a key and so one entry; the first spelling seen is the one kept.
        const QString key = QString::fromStdString(party).toLower();
        auto it = byKey.constFind(key);
        if (it == byKey.constEnd()) {
            it = byKey.insert(key, entries.size());
            entries.push_back({std::move(party), 0, 0});
            keys.push_back(key);
        }
        PartyEntry& e = entries[it.value()];
        e.count += 1;
        e.total += amount;
    }
    const QString q = QString::fromStdString(trimText(query)).toLower();
    std::vector<size_t> order;
    for (size_t i = 0; i < entries.size(); ++i)
        if (q.isEmpty() || keys[i].contains(q)) order.push_back(i);
    // Entries sort by the lower-cased key, compared as QString (by UTF-16 code units).
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<PartyEntry> out;
    out.reserve(order.size());
    for (size_t i : order) out.push_back(std::move(entries[i]));
    return out;
}

}  // namespace quorvane
