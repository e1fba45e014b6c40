// LAN sync's merge of received products (the rules: services/lan_sync/local_sync_merge.h). On the
// serving desktop it keeps the desktop's stock, adopts a product new to it with the device's
// stock under an adoption mark (services/lan_sync/adoption_marks.h), and moves a re-adopted
// product's stock by the difference with the stock it took, through StockService::apply. On a
// device it takes the desktop's stock.
#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "services/lan_sync/merge_list.h"

namespace nestra {
class Nestra;
}

namespace quorvane {

class MergeMemo;
class SharedTexts;
class StockService;

class ProductMerge {
public:
    // All must outlive this; "productsBox" and "pendingSyncBox" are looked up at each merge.
    ProductMerge(nestra::Nestra& engine, StockService& stock, MergeMemo& memo, SharedTexts& texts)
        : _engine(engine), _stock(stock), _memo(memo), _texts(texts) {}

    // Merges the list in the stock service's write turn, held for the whole list: nothing changes
    // a product between its read here and its write. The writes go out together at the end (the
    // adoption marks first, then the products) instead of two durable writes per product; a
    // product listed twice is read back from the writes still to go. `push`: the device's push
    // that the desktop merges; none on a device applying the desktop's snapshot.
    QCoro::Task<void> merge(const MergeList& incoming, const std::string& uid, const PushOf* push);

private:
    nestra::Nestra& _engine;
    StockService& _stock;
    MergeMemo& _memo;
    SharedTexts& _texts;
};

}  // namespace quorvane
