// What the store benchmarks share: records with their encoding (as the peers store them), a
// scratch folder per benchmark, our engine on a manual executor, and LevelDB opened the same way.
#pragma once

#include <leveldb/db.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "adapters/built_in_adapters.h"
#include "binary/binary_reader.h"
#include "binary/binary_writer.h"
#include "nestra.h"
#include "registry/type_registry.h"

namespace bench {

namespace fs = std::filesystem;
using nestra::Value;

struct Record {
    std::string key;
    Value value;
    std::string encoded;  // our value encoding, as the peers store it
};

struct Registry : nestra::TypeRegistryImpl {
    Registry() { nestra::registerBuiltInAdapters(*this); }
};

inline const Registry& registry() {
    static const Registry r;
    return r;
}

inline std::string encode(const Value& v) {
    nestra::BinaryWriterImpl writer(registry());
    writer.write(v);
    return {reinterpret_cast<const char*>(writer.toBytes().data()), writer.size()};
}

inline Value decode(const char* data, size_t size) {
    nestra::BinaryReaderImpl reader({reinterpret_cast<const uint8_t*>(data), size}, registry());
    return reader.read();
}

// An empty folder `name` under this process's folder `prefix` in the temporary folder.
inline fs::path scratch(const std::string& prefix, const std::string& name) {
    const fs::path root = fs::temp_directory_path() / (prefix + "_" + std::to_string(getpid()));
    fs::path p = root / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Runs the executor until the future is ready.
template <class T>
T waitFor(nestra::ManualExecutor& executor, const nestra::Future<T>& future) {
    while (!future.isReady())
        if (!executor.runOne()) throw std::runtime_error("The store stalled.");
    return future.get();
}

// One box of our engine in a folder, on a manual executor.
struct Store {
    nestra::ManualExecutor executor;
    nestra::Nestra engine;
    nestra::Box* box = nullptr;
    explicit Store(const fs::path& folder, const std::string& name = "records",
                   std::shared_ptr<nestra::FileSystem> files = nullptr)
        : engine(executor, std::move(files)) {
        engine.init(folder.string());
        box = waitFor(executor, engine.openBox(name));
    }
    ~Store() { waitFor(executor, engine.closeAll()); }
};

inline std::unique_ptr<leveldb::DB> openLevelDb(const fs::path& folder) {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    leveldb::Status status = leveldb::DB::Open(options, folder.string(), &db);
    if (!status.ok()) throw std::runtime_error(status.ToString());
    return std::unique_ptr<leveldb::DB>(db);
}

}  // namespace bench
