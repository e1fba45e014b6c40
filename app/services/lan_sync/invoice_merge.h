// LAN sync's merge of received invoices, the same on both sides (the rules:
// services/lan_sync/local_sync_merge.h). Stored invoices are addressed by key, never by position.
#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "services/lan_sync/merge_list.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class BoxIndex;
class MergeMemo;
class SharedTexts;

class InvoiceMerge {
public:
    // All must outlive this; "invoicesBox" is looked up at each merge. `index` finds a stored
    // invoice by its sync id.
    InvoiceMerge(nestra::Nestra& engine, BoxIndex& index, MergeMemo& memo, SharedTexts& texts)
        : _engine(engine), _index(index), _memo(memo), _texts(texts) {}

    // The writes are issued together at the end instead of one durable write per invoice:
    // replacements under their keys, and new invoices added under the next integer keys in the
    // order of their first appearance. A local save made during the loop turns of the merge
    // stands, and the merge's older decision about that invoice is dropped.
    QCoro::Task<void> merge(const MergeList& incoming, const std::string& uid);

private:
    nestra::Nestra& _engine;
    BoxIndex& _index;
    MergeMemo& _memo;
    SharedTexts& _texts;
};

}  // namespace quorvane
