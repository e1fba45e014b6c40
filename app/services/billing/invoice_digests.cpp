#include "services/billing/invoice_digests.h"

#include <algorithm>
#include <cstdint>

#include "box/box.h"
#include "models/invoice_record.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/value_text.h"

namespace quorvane {

using nestra::Value;

namespace {

std::string lowerText(const Value& v) {
    if (v.isNull()) return {};
    return v.isString() ? lowerCased(v.asString()) : lowerCased(textForm(v));
}

// The field's text form: a view into the record for a stored text, else the text form kept in
// `held`.
std::string_view textOf(const Value& field, std::string& held) {
    if (field.isString()) return field.asString();
    if (field.isNull()) return {};
    held = textForm(field);
    return held;
}

}  // namespace

// Lower-casing keeps a substring a substring, so searching the UTF-8 bytes finds what a search in
// UTF-16 would.
std::string lowerCased(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

InvoiceDigest::InvoiceDigest(Value record) : _record(std::move(record)) {
    std::string held[3];
    const std::string_view uid = textOf(_record["userUid"], held[0]);
    const std::string_view company = trimmedView(textOf(_record["companyName"], held[1]));
    const std::string_view syncId = trimmedView(textOf(_record["syncId"], held[2]));
    _texts.reserve(uid.size() + company.size() + syncId.size());
    _texts.append(uid).append(company).append(syncId);
    const std::string_view texts(_texts);
    _userUid = texts.substr(0, uid.size());
    _companyName = texts.substr(uid.size(), company.size());
    _syncId = texts.substr(uid.size() + company.size());
    _deleted = isDeletedRecord(_record);
}

const InvoiceDigest::SearchTexts& InvoiceDigest::searchTexts() const {
    if (!_search) {
        _search = SearchTexts{lowerText(_record["customerName"]), lowerText(_record["invoiceNo"]),
                              lowerText(_record["date"]), lowerText(_record["type"])};
    }
    return *_search;
}

const InvoiceDigest::Party& InvoiceDigest::party() const {
    if (!_party) {
        Party p;
        p.name = trimmedView(textOf(_record["customerName"], _customer));
        if (!p.name.empty()) {
            p.key = QString::fromUtf8(p.name.data(), static_cast<qsizetype>(p.name.size())).toLower();
            std::string held;
            p.amount = parseDecimal(textOf(_record["grandTotal"], held)).value_or(0);
        }
        _party = std::move(p);
    }
    return *_party;
}

void InvoiceDigests::walk(const nestra::Box& box, const Visit& visit) {
    std::vector<std::shared_ptr<const InvoiceDigest>> now;
    now.reserve(_last.size() + 1);
    // The records of the last walk come in the same order, so a record is mostly the next one of
    // the last walk, or the one after it when that one was removed. A record that is neither is
    // new when the record after it in the box is one of those two (written in place, or added);
    // otherwise records moved, and from then on they are looked up by address.
    size_t next = 0;
    std::vector<std::pair<uintptr_t, size_t>> byAddress;  // sorted, made when needed
    const auto addressAt = [this](size_t i) -> const nestra::ValueMap* {
        return i < _last.size() ? &_last[i]->record().asMap() : nullptr;
    };
    const auto addressOf = [](const Value& v) -> const nestra::ValueMap* { return v.isMap() ? &v.asMap() : nullptr; };
    // One walk over keys and values together (cheaper than a positional read per record).
    const nestra::Box::ValuesView values = box.values();
    auto key = box.keys().begin();
    size_t position = 0;
    for (auto it = values.begin(); it != values.end(); ++it, ++key, ++position) {
        const nestra::ValueMap* address = addressOf(*it);
        if (!address) continue;
        std::shared_ptr<const InvoiceDigest> digest;
        if (address == addressAt(next)) {
            digest = _last[next++];
        } else if (next < _last.size() && address == addressAt(next + 1)) {
            digest = _last[next + 1];
            next += 2;
        } else if (next < _last.size() && byAddress.empty()) {
            auto after = it;
            ++after;
            const nestra::ValueMap* following = after == values.end() ? nullptr : addressOf(*after);
            if (following == addressAt(next + 1)) {
                ++next;  // this one replaced the next one of the last walk (the last one: both null)
            } else if (following != addressAt(next)) {
                byAddress.reserve(_last.size());
                for (size_t i = 0; i < _last.size(); ++i)
                    byAddress.emplace_back(reinterpret_cast<uintptr_t>(addressAt(i)), i);
                std::sort(byAddress.begin(), byAddress.end());
            }
        }
        if (!digest && !byAddress.empty()) {
            const auto wanted = reinterpret_cast<uintptr_t>(address);
            const auto found = std::lower_bound(byAddress.begin(), byAddress.end(), std::pair(wanted, size_t{0}));
            if (found != byAddress.end() && found->first == wanted) {
                digest = _last[found->second];
                next = found->second + 1;
            }
        }
        if (!digest) digest = std::make_shared<const InvoiceDigest>(*it);
        now.push_back(digest);
        visit(position, *key, digest);
    }
    _last = std::move(now);
}

}  // namespace quorvane
