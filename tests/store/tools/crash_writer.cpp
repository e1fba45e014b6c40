// Child program of the crash trials: writes to a box, a few writes a turn, and prints "ack <n>"
// (flushed) once the n-th write's Future has completed. Runs until it is killed.
// Usage: store_crash_writer <folder> <seed> [forging]  (forging: the writes of crash::opAt's
// forging trials)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "crash_ops.h"
#include "nestra.h"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "forging")) {
        std::fprintf(stderr, "usage: %s <folder> <seed> [forging]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    const bool forging = argc == 4;

    nestra::ManualExecutor executor;
    nestra::Nestra engine(executor);
    engine.init(folder);
    // Single records stay below this and batches mostly above it, so a run kills the writer on
    // both write routes: encoded at the call and appended on the loop, or on the worker.
    engine.setWorkerEncodingThreshold(4096);
    auto opened = engine.openBox("crashBox");
    executor.runAll();
    nestra::Box* box = opened.get();

    std::mt19937_64 turns(seed);
    uint64_t issued = 0;
    uint64_t acked = 0;
    std::function<void()> turn = [&] {
        for (uint64_t writes = crash::nextTurnSize(turns); writes > 0 && issued < 1000000; --writes) {
            const uint64_t i = issued++;
            const crash::Op op = crash::opAt(seed, i, forging);
            auto done = [&, i](std::exception_ptr error) {
                if (error) {
                    std::fprintf(stderr, "write %llu failed\n", static_cast<unsigned long long>(i));
                    std::exit(3);
                }
                std::printf("ack %llu\n", static_cast<unsigned long long>(i));
                std::fflush(stdout);
                if (++acked == issued) turn();
            };
            switch (op.kind) {
                case crash::Op::Put:
                    box->put(op.keys[0], op.values[0]).then(done);
                    break;
                case crash::Op::Delete:
                    box->deleteAll({op.keys[0], op.keys[1]}).then(done);
                    break;
                case crash::Op::PutAll: {
                    std::vector<std::pair<nestra::StoreKey, nestra::Value>> entries;
                    for (size_t n = 0; n < op.keys.size(); ++n) entries.emplace_back(op.keys[n], op.values[n]);
                    box->putAll(std::move(entries)).then(done);
                    break;
                }
                case crash::Op::Add:
                    box->add(op.values[0]).then(done);
                    break;
            }
        }
    };
    turn();
    while (executor.runOne()) {
    }
    return 0;
}
