// LAN sync: splitting a payload into push batches. The batch size is kept as a running sum, so
// the time per record stays flat as the payload grows (encoding the growing batch again for
// every record would make it grow with the batch).
#include <benchmark/benchmark.h>

#include <string>

#include "object/value.h"
#include "services/local_sync_service.h"

namespace {

using nestra::Value;

Value payloadOfProducts(int64_t count) {
    Value::List products;
    products.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        products.push_back(Value::Map{{"id", std::to_string(i)},
                                      {"userUid", "u1"},
                                      {"companyId", "c1"},
                                      {"name", "Product number " + std::to_string(i)},
                                      {"hsnCode", "8471"},
                                      {"salePrice", 1250.5},
                                      {"currentStock", 42.0}});
    }
    return Value::Map{{"version", 2},          {"uid", "u1"},          {"companies", Value::List{}},
                      {"products", products},  {"invoices", Value::List{}}, {"stockLedger", Value::List{}}};
}

void BM_SplitIntoBatches(benchmark::State& state) {
    const Value payload = payloadOfProducts(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::LocalSyncService::splitIntoBatches(payload));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitIntoBatches)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
