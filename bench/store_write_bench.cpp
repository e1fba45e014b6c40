// The store engine's write side against its floors and its peers, in one run:
// - the CPU cost of a write, with syncing switched off through the file-system interface (a
//   bench-only file system; the application always syncs), against LevelDB with sync=false and
//   the write floor: one write() of a prepared frame per record;
// - durable writes, one per turn of the event loop, against the write+fdatasync floor, LevelDB
//   with sync=true and SQLite (WAL) with synchronous=FULL;
// - 100 writes in one turn (they share one sync) against LevelDB's 100-record WriteBatch with
//   sync=true and SQLite's 100-row transaction with synchronous=FULL;
// - compaction of a half-superseded box against a copy of its live bytes with an fsync of the
//   copy;
// - one put of a single large value (about 40 MB: a list of 120,000 maps like the records of a
//   LAN sync, stored as one pending record), syncing off, against one write() of its frame's
//   bytes prepared up front.
// bench/write_report.py prints the ratios (scripts/bench runs both).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/built_in_adapters.h"
#include "binary/binary_writer.h"
#include "io/file_system.h"
#include "nestra.h"
#include "store_bench_support.h"

namespace fs = std::filesystem;
using nestra::StoreKey;
using nestra::Value;

namespace {

using bench::encode;
using bench::openLevelDb;
using bench::Record;
using bench::registry;

constexpr size_t kRecords = 100'000;
constexpr size_t kCompactionRecords = 20'000;

// ---- records: invoice-like maps of about 1 KiB ----

const std::vector<Record>& records() {
    static const std::vector<Record> all = [] {
        std::vector<Record> out;
        out.reserve(kRecords);
        for (size_t i = 0; i < kRecords; ++i) {
            auto text = [](const char* prefix, size_t n) {
                std::string t = prefix;
                t += std::to_string(n);
                return t;
            };
            Value::List lines;
            for (size_t l = 0; l < 5; ++l)
                lines.push_back(Value(Value::Map{{"productId", text("P", (i * 31 + l) % 4000)},
                                                 {"qty", static_cast<double>(l + 1)},
                                                 {"rate", 99.5 + static_cast<double>(i % 100)}}));
            Value v(Value::Map{{"id", text("bill-", i)},
                               {"invoiceNo", static_cast<long long>(i + 1)},
                               {"partyName", text("Party ", i % 700)},
                               {"items", Value(std::move(lines))},
                               {"notes", std::string(640, 'n')}});
            char key[32];
            std::snprintf(key, sizeof key, "bill-%08zu", (i * 7919) % kRecords);
            out.push_back({key, v, encode(v)});
        }
        return out;
    }();
    return all;
}

fs::path scratch(const std::string& name) { return bench::scratch("quorvane_write_bench", name); }

// The record that the i-th write of a row puts. The rows with syncing off run for a count of
// puts, 100,000, and put each record once. The durable rows run for a time instead, and a fast
// run would go past the 100,000 records and start replacing them: the compactions that replacing
// triggers (and that the write triggering one waits for) would join those rows on fast runs only
// (compaction has a row of its own). So their keys stay new: the same shape in the same scattered
// order, from 100 million.
struct Put {
    std::string key;
    const Value& value;
};

Put nthPut(size_t i, bool newKeys) {
    const Record& r = records()[i % kRecords];
    if (!newKeys) return {r.key, r.value};
    char key[32];
    std::snprintf(key, sizeof key, "bill-%08zu", (i * 7919) % 100'000'000);
    return {key, r.value};
}

// ---- a file system that never syncs (bench only) ----

class NoSyncFile : public nestra::FileHandle {
public:
    explicit NoSyncFile(std::unique_ptr<nestra::FileHandle> inner) : _inner(std::move(inner)) {}
    size_t read(uint64_t offset, std::span<uint8_t> out) override { return _inner->read(offset, out); }
    void write(uint64_t offset, std::span<const uint8_t> data) override { _inner->write(offset, data); }
    void writeAll(uint64_t offset, std::span<const std::span<const uint8_t>> pieces, size_t& whole) override {
        _inner->writeAll(offset, pieces, whole);
    }
    void truncate(uint64_t length) override { _inner->truncate(length); }
    uint64_t size() override { return _inner->size(); }
    void sync() override {}
    void syncData() override {}
    bool tryLockExclusive() override { return _inner->tryLockExclusive(); }
    nestra::FileIdentity identity() override { return _inner->identity(); }
    void close() override { _inner->close(); }

private:
    std::unique_ptr<nestra::FileHandle> _inner;
};

class NoSyncFileSystem : public nestra::FileSystem {
public:
    std::unique_ptr<nestra::FileHandle> open(const std::string& path, nestra::OpenMode mode) override {
        return std::make_unique<NoSyncFile>(_inner->open(path, mode));
    }
    std::vector<uint8_t> readAll(const std::string& path) override { return _inner->readAll(path); }
    void rename(const std::string& from, const std::string& to) override { _inner->rename(from, to); }
    void remove(const std::string& path) override { _inner->remove(path); }
    bool exists(const std::string& path) override { return _inner->exists(path); }
    void createDirectories(const std::string& path) override { _inner->createDirectories(path); }
    void syncDirectory(const std::string&) override {}
    std::optional<nestra::FileIdentity> identity(const std::string& path) override { return _inner->identity(path); }
    bool syncsToDevice() const override { return false; }

private:
    std::shared_ptr<nestra::FileSystem> _inner = nestra::posixFileSystem();
};

// ---- our engine ----

// A box of our engine over the given file system.
struct Store : bench::Store {
    Store(const fs::path& folder, std::shared_ptr<nestra::FileSystem> files)
        : bench::Store(folder, "records", std::move(files)) {}
};

void BM_PutNoSync_Nestra(benchmark::State& state) {
    Store store(scratch("nestra_nosync"), std::make_shared<NoSyncFileSystem>());
    size_t i = 0;
    for (auto _ : state) {
        const Put p = nthPut(i++, false);
        bench::waitFor(store.executor, store.box->put(p.key, p.value));
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_PutDurable_Nestra(benchmark::State& state) {
    Store store(scratch("nestra_durable"), nestra::posixFileSystem());
    size_t i = 0;
    for (auto _ : state) {
        const Put p = nthPut(i++, true);
        bench::waitFor(store.executor, store.box->put(p.key, p.value));
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_Put100Durable_Nestra(benchmark::State& state) {
    Store store(scratch("nestra_group"), nestra::posixFileSystem());
    size_t i = 0;
    std::vector<nestra::Future<void>> writes;
    for (auto _ : state) {
        writes.clear();
        for (int n = 0; n < 100; ++n) {
            const Put p = nthPut(i++, true);
            writes.push_back(store.box->put(p.key, p.value));
        }
        for (const auto& w : writes) bench::waitFor(store.executor, w);
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

// ---- floors ----

// Every record's frame, serialised once up front.
const std::vector<std::vector<uint8_t>>& preparedFrames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out;
        out.reserve(kRecords);
        for (const auto& r : records()) {
            nestra::BinaryWriterImpl writer(registry());
            nestra::Frame f{r.key, r.value};
            writer.writeFrame(f);
            auto bytes = writer.toBytes();
            out.emplace_back(bytes.begin(), bytes.end());
        }
        return out;
    }();
    return frames;
}

void writeFloor(benchmark::State& state, bool sync) {
    const fs::path file = scratch(sync ? "floor_sync" : "floor") / "floor.bin";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open the floor file");
    size_t i = 0;
    for (auto _ : state) {
        const auto& frame = preparedFrames()[i++ % kRecords];
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) state.SkipWithError("write failed");
        if (sync && ::fdatasync(fd) != 0) state.SkipWithError("fdatasync failed");
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_WriteFloor(benchmark::State& state) { writeFloor(state, false); }
void BM_WriteSyncFloor(benchmark::State& state) { writeFloor(state, true); }

// ---- LevelDB ----

void levelDbPuts(benchmark::State& state, bool sync, int batchSize) {
    auto db = openLevelDb(scratch("leveldb"));
    leveldb::WriteOptions options;
    options.sync = sync;
    size_t i = 0;
    for (auto _ : state) {
        // Each record is encoded at the call, as our put serialises it.
        if (batchSize == 1) {
            const Put p = nthPut(i++, sync);
            if (!db->Put(options, p.key, encode(p.value)).ok()) state.SkipWithError("put failed");
            continue;
        }
        leveldb::WriteBatch batch;
        for (int n = 0; n < batchSize; ++n) {
            const Put p = nthPut(i++, sync);
            batch.Put(p.key, encode(p.value));
        }
        if (!db->Write(options, &batch).ok()) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_PutNoSync_LevelDB(benchmark::State& state) { levelDbPuts(state, false, 1); }
void BM_PutDurable_LevelDB(benchmark::State& state) { levelDbPuts(state, true, 1); }
void BM_Put100Durable_LevelDB(benchmark::State& state) { levelDbPuts(state, true, 100); }

// ---- SQLite (WAL, synchronous=FULL) ----

void sqlitePuts(benchmark::State& state, int batchSize) {
    const fs::path file = scratch("sqlite") / "records.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    };
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE records (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID");
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO records (k, v) VALUES (?, ?)", -1, &put, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        if (batchSize > 1) exec("BEGIN");
        for (int n = 0; n < batchSize; ++n) {
            const Put p = nthPut(i++, true);
            const std::string bytes = encode(p.value);
            sqlite3_bind_text(put, 1, p.key.data(), static_cast<int>(p.key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(put, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
            if (sqlite3_step(put) != SQLITE_DONE) state.SkipWithError("put failed");
            sqlite3_reset(put);
        }
        if (batchSize > 1) exec("COMMIT");
    }
    sqlite3_finalize(put);
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_PutDurable_SQLite(benchmark::State& state) { sqlitePuts(state, 1); }
void BM_Put100Durable_SQLite(benchmark::State& state) { sqlitePuts(state, 100); }

// ---- compaction ----

// A box file whose frames are half superseded: every record, then every record again.
const fs::path& halfSupersededFile() {
    static const fs::path file = [] {
        const fs::path path = scratch("half") / "records.nestra";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < kCompactionRecords; ++i) {
                const auto& frame = preparedFrames()[i];
                std::fwrite(frame.data(), 1, frame.size(), out);
            }
        std::fclose(out);
        return path;
    }();
    return file;
}

void BM_Compact_Nestra(benchmark::State& state) {
    const fs::path source = halfSupersededFile();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = scratch("compact");
        fs::copy(source, folder / "records.nestra");
        // The copy reaches the disk before the clock runs, so that its write-back does not
        // compete with the compaction's own sync.
        const int copied = ::open((folder / "records.nestra").c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(copied);
        ::close(copied);
        auto store = std::make_unique<Store>(folder, nestra::posixFileSystem());
        state.ResumeTiming();
        bench::waitFor(store->executor, store->box->compact());
        state.PauseTiming();
        if (store->box->length() != kCompactionRecords || fs::file_size(folder / "records.nestra") * 2 != fs::file_size(source))
            state.SkipWithError("compaction result wrong");
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source) / 2));
}

// The floor: copying as many bytes as compaction keeps (the second half of the file, where the
// live frames are) into a new file, and syncing the copy.
void BM_CopySyncFloor(benchmark::State& state) {
    const fs::path source = halfSupersededFile();
    const auto half = static_cast<off_t>(fs::file_size(source) / 2);
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = scratch("copy") / "copy.nestra";
        state.ResumeTiming();
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        off_t at = half;
        ssize_t n;
        while ((n = ::pread(in, buffer.data(), buffer.size(), at)) > 0) {
            if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) state.SkipWithError("write failed");
            at += n;
        }
        ::fsync(out);
        ::close(in);
        ::close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * half));
}

// ---- one large value ----

constexpr size_t kLargeRecords = 120'000;

// A list of maps shaped like the records a LAN sync sends: ids, a few texts and numbers.
const Value& largeValue() {
    static const Value value = [] {
        Value::List list;
        list.reserve(kLargeRecords);
        for (size_t i = 0; i < kLargeRecords; ++i) {
            const std::string n = std::to_string(i);
            list.push_back(Value(Value::Map{{"box", "bills"},
                                            {"key", "bill-" + n},
                                            {"op", "put"},
                                            {"updatedAt", static_cast<long long>(1'760'000'000'000 + i)},
                                            {"deviceId", "device-7f3a9c21"},
                                            {"partyName", "Party " + std::to_string(i % 700) + " Traders Pvt Ltd"},
                                            {"total", 1234.5 + static_cast<double>(i % 1000)},
                                            {"paid", i % 3 == 0},
                                            {"notes", std::string(160, 'n')}}));
        }
        return Value(std::move(list));
    }();
    return value;
}

const std::vector<uint8_t>& largeFrame() {
    static const std::vector<uint8_t> bytes = [] {
        nestra::BinaryWriterImpl writer(registry());
        nestra::Frame f{StoreKey(std::string("pending")), largeValue()};
        writer.writeFrame(f);
        auto b = writer.toBytes();
        return std::vector<uint8_t>(b.begin(), b.end());
    }();
    return bytes;
}

// Each put goes to a new box, so that no compaction of the superseded copies joins the timing.
void BM_PutLarge_Nestra(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>(scratch("large"), std::make_shared<NoSyncFileSystem>());
        state.ResumeTiming();
        bench::waitFor(store->executor, store->box->put(std::string("pending"), largeValue()));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largeFrame().size()));
}

// The floor: the same bytes, prepared, in one write() to a new file.
void BM_WriteLargeFloor(benchmark::State& state) {
    const std::vector<uint8_t>& frame = largeFrame();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path file = scratch("large_floor") / "floor.bin";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot open the floor file");
        state.ResumeTiming();
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) state.SkipWithError("write failed");
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

}  // namespace

BENCHMARK(BM_PutNoSync_Nestra)->Iterations(kRecords)->UseRealTime();
BENCHMARK(BM_PutNoSync_LevelDB)->Iterations(kRecords)->UseRealTime();
BENCHMARK(BM_WriteFloor)->Iterations(kRecords)->UseRealTime();
BENCHMARK(BM_PutDurable_Nestra)->MinTime(3)->UseRealTime();
BENCHMARK(BM_WriteSyncFloor)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PutDurable_LevelDB)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PutDurable_SQLite)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Put100Durable_Nestra)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Put100Durable_LevelDB)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Put100Durable_SQLite)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Compact_Nestra)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySyncFloor)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutLarge_Nestra)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLargeFloor)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    preparedFrames();  // built before any timing starts
    largeFrame();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch("x").parent_path(), ignored);
    return 0;
}
