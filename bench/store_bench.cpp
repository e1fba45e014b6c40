// The store engine against SQLite (WAL, synchronous=NORMAL, one transaction per put) and LevelDB
// (sync=false) on the same 100,000 map records of about 1 KiB with text keys.
//
// The peers store each record as the bytes of our own value encoding and decode it again when
// they read, so every engine hands the caller the same record value.
//
// Beside the peers, the open figures are set against their limit in the same run: reading the
// whole box file and checking every frame's CRC (the floor for an open that reads the file once),
// and the resident memory of the open box against the file's size. Two more opens show shapes
// that once scaled badly or matter at start-up: one record holding a map of 1,000,000 integer
// keys, and 10,000 invoice-like records with images. Last, the program itself: from its
// process's start to its first window, on a company whose bills are those 10,000 records,
// against opening its boxes alone.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adapters/built_in_adapters.h"
#include "async/executor.h"
#include "binary/binary_reader.h"
#include "binary/binary_writer.h"
#include "box/box.h"
#include "crypto/crc32.h"
#include "nestra.h"
#include "store_bench_support.h"

namespace fs = std::filesystem;
using nestra::StoreKey;
using nestra::Value;

namespace {

using bench::decode;
using bench::encode;
using bench::openLevelDb;
using bench::Record;
using bench::registry;
using bench::Store;

constexpr size_t kRecords = 100'000;

// ---- records ----

Value makeRecord(size_t i, std::mt19937& rng) {
    Value::List items;
    for (int line = 0; line < 6; ++line) {
        std::string productId = "P";
        productId += std::to_string(rng() % 5000);
        std::string name = "Stainless steel item ";
        name += std::to_string(rng() % 1000);
        items.push_back(Value(Value::Map{{"productId", productId},
                                         {"name", name},
                                         {"qty", static_cast<double>(rng() % 40 + 1)},
                                         {"rate", static_cast<double>(rng() % 100000) / 100.0},
                                         {"gst", 18}}));
    }
    std::string id = "inv-";
    id += std::to_string(i);
    std::string party = "Customer ";
    party += std::to_string(rng() % 3000);
    return Value(Value::Map{{"id", id},
                            {"invoiceNo", static_cast<long long>(i + 1)},
                            {"partyName", party},
                            {"date", "2024-03-15T10:20:30.000"},
                            {"items", Value(std::move(items))},
                            {"total", "12345.67"},
                            {"notes", std::string(360, 'n')}});
}

const std::vector<Record>& records() {
    static const std::vector<Record> all = [] {
        std::mt19937 rng(42);
        std::vector<Record> out;
        out.reserve(kRecords);
        for (size_t i = 0; i < kRecords; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "inv-%08zu", (i * 7919) % kRecords);  // not in key order
            Value v = makeRecord(i, rng);
            out.push_back({key, v, encode(v)});
        }
        return out;
    }();
    return all;
}

std::vector<size_t> randomIndices(size_t n, size_t bound) {
    std::mt19937 rng(7);
    std::vector<size_t> out(n);
    for (auto& i : out) i = rng() % bound;
    return out;
}

fs::path scratch(const std::string& name) { return bench::scratch("quorvane_bench", name); }

// ---- our engine ----

// Waits for the future, then lets the work it queued finish too.
template <class T>
T wait(nestra::ManualExecutor& executor, const nestra::Future<T>& future) {
    bench::waitFor(executor, future);
    executor.runAll();
    return future.get();
}

// A box file with every record, written once; the open benchmarks load copies of it.
const fs::path& fullBoxFolder() {
    static const fs::path folder = [] {
        fs::path f = scratch("nestra_full");
        Store store(f);
        for (const auto& r : records()) wait(store.executor, store.box->put(r.key, r.value));
        return f;
    }();
    return folder;
}

void BM_Put_Nestra(benchmark::State& state) {
    Store store(scratch("nestra_put"));
    size_t i = 0;
    for (auto _ : state) {
        const Record& r = records()[i++];
        wait(store.executor, store.box->put(r.key, r.value));
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_Get_Nestra(benchmark::State& state) {
    fs::path folder = scratch("nestra_get");
    fs::copy(fullBoxFolder() / "records.nestra", folder / "records.nestra");
    Store store(folder);
    const auto picks = randomIndices(1 << 16, kRecords);
    size_t i = 0;
    for (auto _ : state) {
        Value v = store.box->get(records()[picks[i++ & 0xFFFF]].key);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_GetAt_Nestra(benchmark::State& state) {
    fs::path folder = scratch("nestra_getat");
    fs::copy(fullBoxFolder() / "records.nestra", folder / "records.nestra");
    Store store(folder);
    const auto picks = randomIndices(1 << 16, kRecords);
    size_t i = 0;
    for (auto _ : state) {
        Value v = store.box->getAt(picks[i++ & 0xFFFF]);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

// "Open" is opening plus loading every record into memory, which our box does by design and the
// peers do here by a full scan that keeps the decoded records.
// Opening runs in a fresh process, as it does when the application starts: this process's heap,
// with every record and the earlier stores freed into it, would slow the allocator down.
struct OpenResult {
    double seconds = -1;
    double residentBytes = 0;  // of the child process once everything is loaded
};

OpenResult openInChild(const char* engine, const fs::path& where, const std::string& box = "records") {
    static const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command =
        "'" + self + "' --measure-open " + std::string(engine) + " '" + where.string() + "' " + box;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + command);
    OpenResult result;
    if (std::fscanf(pipe, "%lf %lf", &result.seconds, &result.residentBytes) != 2) result.seconds = -1;
    if (pclose(pipe) != 0 || result.seconds < 0) throw std::runtime_error("open failed: " + command);
    return result;
}

// In the child: opens and loads every record once; prints the seconds it took and the resident
// memory afterwards.
int measureOpen(const std::string& engine, const fs::path& where, const std::string& box);

double residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

void BM_Open_Nestra(benchmark::State& state) {
    fs::path folder = scratch("nestra_open");
    fs::copy(fullBoxFolder() / "records.nestra", folder / "records.nestra");
    double resident = 0;
    for (auto _ : state) {
        const OpenResult r = openInChild("nestra", folder);
        state.SetIterationTime(r.seconds);
        resident = std::max(resident, r.residentBytes);
    }
    state.counters["resident_bytes"] = resident;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(folder / "records.nestra"));
}

// The floor for an open: read the whole box file and check every frame's CRC, nothing decoded.
void BM_ReadAndCrc_Floor(benchmark::State& state) {
    fs::path folder = scratch("nestra_floor");
    fs::copy(fullBoxFolder() / "records.nestra", folder / "records.nestra");
    for (auto _ : state) state.SetIterationTime(openInChild("floor", folder).seconds);
}

// One record: a map of 1,000,000 integer keys. Its open must stay linear in the entries.
void BM_Open_IntKeyMap(benchmark::State& state) {
    fs::path folder = scratch("nestra_intmap");
    {
        Value::Map map;
        map.reserve(1'000'000);
        for (long long i = 0; i < 1'000'000; ++i) map.set(Value(i * 7919 % 1'000'000), i);  // every key once
        nestra::BinaryWriterImpl writer(registry());
        nestra::Frame frame{StoreKey(0), Value(std::move(map))};
        writer.writeFrame(frame);
        std::ofstream(folder / "intmap.nestra", std::ios::binary)
            .write(reinterpret_cast<const char*>(writer.toBytes().data()), static_cast<std::streamsize>(writer.size()));
    }
    for (auto _ : state) state.SetIterationTime(openInChild("nestra", folder, "intmap").seconds);
}

// Text and number joined (GCC 12 warns falsely on "literal" + std::string).
std::string join(const char* text, long long number) {
    std::string out = text;
    out += std::to_string(number);
    return out;
}

// 1,000 removals from a map of 40,000 keys (argument 0: text keys, 1: integer keys): each
// shifts the later entries; none may rebuild the map's index.
Value mapKey(bool integer, int i) { return integer ? Value(i) : Value(join("key", i)); }

void BM_MapRemove_40k(benchmark::State& state) {
    const bool integer = state.range(0) == 1;
    Value::Map full;
    for (int i = 0; i < 40'000; ++i) full.set(mapKey(integer, i), i);
    std::vector<Value> removed;
    for (int i = 0; i < 40'000; i += 40) removed.push_back(mapKey(integer, i));
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<Value::Map>(full);
        state.ResumeTiming();
        for (const Value& key : removed) map->remove(key);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
}

// 10,000 invoice-like records as the application keeps them: about 40 keys, the company's logo
// and signature as ~8 KB texts and again as ~8 KB byte lists, and 5 to 20 item maps.
// The folder with that box file, written once.
const fs::path& invoicesFolder() {
    static const fs::path folder = [] {
        fs::path folder = scratch("nestra_invoices");
        {
            std::mt19937 rng(3);
            std::string logo(8 * 1024, 'L');
            std::string signature(8 * 1024 - 100, 'S');
            for (size_t i = 0; i < logo.size(); ++i) logo[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
            for (size_t i = 0; i < signature.size(); ++i) signature[i] = logo[(i * 31) % logo.size()];
            Value::Bytes logoBytes(logo.size() * 3 / 4), signatureBytes(signature.size() * 3 / 4);
            for (auto& b : logoBytes) b = static_cast<uint8_t>(rng());
            for (auto& b : signatureBytes) b = static_cast<uint8_t>(rng());
            auto writer = std::make_unique<nestra::BinaryWriterImpl>(registry());
            std::ofstream out(folder / "invoices.nestra", std::ios::binary);
            auto flush = [&] {
                out.write(reinterpret_cast<const char*>(writer->toBytes().data()), static_cast<std::streamsize>(writer->size()));
                writer = std::make_unique<nestra::BinaryWriterImpl>(registry());
            };
            for (int n = 0; n < 10'000; ++n) {
                Value::List items;
                const int lines = 5 + static_cast<int>(rng() % 16);
                for (int line = 0; line < lines; ++line)
                    items.push_back(Value(Value::Map{{"productId", join("P", rng() % 5000)},
                                                     {"name", join("Stainless steel item ", rng() % 1000)},
                                                     {"hsn", "7323"},
                                                     {"qty", static_cast<double>(rng() % 40 + 1)},
                                                     {"unit", "pcs"},
                                                     {"rate", static_cast<double>(rng() % 100000) / 100.0},
                                                     {"gst", 18},
                                                     {"amount", static_cast<double>(rng() % 1000000) / 100.0}}));
                Value::Map record{{"id", join("inv-", n)},
                                  {"invoiceNo", n + 1},
                                  {"companyId", "company-1"},
                                  {"companyName", "Shree Ganesh Steels"},
                                  {"partyName", join("Customer ", rng() % 3000)},
                                  {"partyAddress", "12, Market Road, Pune"},
                                  {"partyGstin", "27ABCDE1234F1Z5"},
                                  {"date", "2024-03-15T10:20:30.000"},
                                  {"items", Value(std::move(items))},
                                  {"logoPath", logo},
                                  {"signaturePath", signature},
                                  {"logoBytes", Value(logoBytes)},
                                  {"signatureBytes", Value(signatureBytes)},
                                  {"total", "12345.67"},
                                  {"discount", "0"},
                                  {"receivedAmt", "0"},
                                  {"billingStatus", "final"}};
                for (int k = 0; record.size() < 40; ++k) record.set(join("field", k), join("value ", k));
                nestra::Frame frame{StoreKey(join("inv-", n)), Value(std::move(record))};
                writer->writeFrame(frame);
                if (writer->size() > (16u << 20)) flush();
            }
            flush();
        }
        return folder;
    }();
    return folder;
}

void BM_Open_Invoices(benchmark::State& state) {
    const fs::path& folder = invoicesFolder();
    double resident = 0;
    for (auto _ : state) {
        const OpenResult r = openInChild("nestra", folder, "invoices");
        state.SetIterationTime(r.seconds);
        resident = std::max(resident, r.residentBytes);
    }
    state.counters["resident_bytes"] = resident;
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(folder / "invoices.nestra"));
}

// The same floor for that file: read whole, every frame's CRC checked.
void BM_ReadAndCrc_InvoicesFloor(benchmark::State& state) {
    const fs::path& folder = invoicesFolder();
    for (auto _ : state) state.SetIterationTime(openInChild("floor", folder, "invoices").seconds);
}

// A box file whose frames are half superseded: every record, then every record again.
const fs::path& halfSupersededFile() {
    static const fs::path file = [] {
        fs::path folder = scratch("nestra_half");
        nestra::BinaryWriterImpl writer(registry());
        for (int round = 0; round < 2; ++round)
            for (const auto& r : records()) {
                nestra::Frame f{r.key, r.value};
                writer.writeFrame(f);
            }
        fs::path path = folder / "records.nestra";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(writer.toBytes().data()), static_cast<std::streamsize>(writer.size()));
        return path;
    }();
    return file;
}

void BM_Compact_Nestra(benchmark::State& state) {
    const fs::path source = halfSupersededFile();
    for (auto _ : state) {
        state.PauseTiming();
        fs::path folder = scratch("nestra_compact");
        fs::copy(source, folder / "records.nestra");
        auto store = std::make_unique<Store>(folder);
        state.ResumeTiming();
        wait(store->executor, store->box->compact());
        state.PauseTiming();
        if (store->box->length() != kRecords || fs::file_size(folder / "records.nestra") * 2 != fs::file_size(source))
            state.SkipWithError("compaction result wrong");
        store.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
}

void BM_FileCopy(benchmark::State& state) {
    const fs::path source = halfSupersededFile();
    std::vector<char> buffer(64000);
    for (auto _ : state) {
        state.PauseTiming();
        fs::path target = scratch("copy") / "copy.nestra";
        state.ResumeTiming();
        std::FILE* in = std::fopen(source.c_str(), "rb");
        std::FILE* out = std::fopen(target.c_str(), "wb");
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(source)));
}

// ---- start-up of the program on a company with 10,000 bills ----

// The Documents folder of a company: its 10,000 bills (the invoice-like records above) in
// "invoicesBox"; the program makes its other boxes at the first start.
const fs::path& companyDocuments() {
    static const fs::path folder = [] {
        fs::path documents = scratch("startup") / "Documents";
        fs::create_directories(documents);
        fs::copy(invoicesFolder() / "invoices.nestra", documents / "invoicesbox.nestra");
        return documents;
    }();
    return folder;
}

// Starts the program (offscreen, nobody signed in, no config file) on the company and returns
// the milliseconds from its process's start to its first window shown, as its log says; stops
// it then.
double programStartToFirstWindow() {
    const fs::path home = companyDocuments().parent_path();
    int err[2];
    if (::pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ::setenv("QUORVANE_DOCUMENTS_DIR", companyDocuments().c_str(), 1);
        ::setenv("QUORVANE_APP_DATA_DIR", (home / "data").c_str(), 1);
        ::setenv("QUORVANE_CONFIG", (home / "no-config.json").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::execl(QUORVANE_PROGRAM, QUORVANE_PROGRAM, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(err[1]);
    std::FILE* log = ::fdopen(err[0], "r");
    char line[4096];
    double ms = -1;
    const char* shown = " ms: first window shown";
    while (ms < 0 && std::fgets(line, sizeof line, log)) {
        long n = 0;
        if (std::strstr(line, shown) && std::sscanf(line, "PROCESS TIME %ld ms:", &n) == 1) ms = static_cast<double>(n);
    }
    ::kill(child, SIGTERM);
    while (std::fgets(line, sizeof line, log)) {
    }
    std::fclose(log);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (ms < 0) throw std::runtime_error("the program showed no window");
    return ms;
}

void BM_StartToFirstWindow(benchmark::State& state) {
    programStartToFirstWindow();  // makes the other boxes, as a first start does
    for (auto _ : state) state.SetIterationTime(programStartToFirstWindow() / 1000);
}

// Its floor: opening the same boxes alone, in a fresh process.
void BM_OpenCompanyBoxes(benchmark::State& state) {
    programStartToFirstWindow();
    for (auto _ : state) state.SetIterationTime(openInChild("boxes", companyDocuments()).seconds);
}

// ---- LevelDB ----

const fs::path& fullLevelDb() {
    static const fs::path folder = [] {
        fs::path f = scratch("leveldb_full");
        auto db = openLevelDb(f);
        leveldb::WriteOptions options;
        for (const auto& r : records()) db->Put(options, r.key, r.encoded);
        db->CompactRange(nullptr, nullptr);
        return f;
    }();
    return folder;
}

void BM_Put_LevelDB(benchmark::State& state) {
    auto db = openLevelDb(scratch("leveldb_put"));
    leveldb::WriteOptions options;
    options.sync = false;
    size_t i = 0;
    for (auto _ : state) {
        const Record& r = records()[i++];
        // The record is encoded at the call, as our put does.
        if (!db->Put(options, r.key, encode(r.value)).ok()) state.SkipWithError("put failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_Get_LevelDB(benchmark::State& state) {
    auto db = openLevelDb(fullLevelDb());
    const auto picks = randomIndices(1 << 16, kRecords);
    std::string bytes;
    size_t i = 0;
    for (auto _ : state) {
        db->Get(leveldb::ReadOptions(), records()[picks[i++ & 0xFFFF]].key, &bytes);
        Value v = decode(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_GetAt_LevelDB(benchmark::State& state) {
    auto db = openLevelDb(fullLevelDb());
    const auto picks = randomIndices(1 << 16, kRecords);
    size_t i = 0;
    for (auto _ : state) {
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        it->SeekToFirst();
        for (size_t p = picks[i++ & 0xFFFF]; p > 0; --p) it->Next();
        Value v = decode(it->value().data(), it->value().size());
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_Open_LevelDB(benchmark::State& state) {
    const fs::path folder = fullLevelDb();
    for (auto _ : state) state.SetIterationTime(openInChild("leveldb", folder).seconds);
}

// ---- SQLite ----

struct Sqlite {
    sqlite3* db = nullptr;
    explicit Sqlite(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE IF NOT EXISTS records (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        return s;
    }
};

bool sqlitePut(sqlite3_stmt* put, const std::string& key, const std::string& bytes) {
    sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    const bool ok = sqlite3_step(put) == SQLITE_DONE;
    sqlite3_reset(put);
    return ok;
}

Value sqliteValue(sqlite3_stmt* s, int column) {
    return decode(static_cast<const char*>(sqlite3_column_blob(s, column)), static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

const fs::path& fullSqlite() {
    static const fs::path file = [] {
        fs::path f = scratch("sqlite_full") / "records.db";
        Sqlite db(f);
        db.exec("BEGIN");
        sqlite3_stmt* put = db.prepare("INSERT OR REPLACE INTO records (k, v) VALUES (?, ?)");
        for (const auto& r : records()) sqlitePut(put, r.key, r.encoded);
        sqlite3_finalize(put);
        db.exec("COMMIT");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return f;
    }();
    return file;
}

void BM_Put_SQLite(benchmark::State& state) {
    Sqlite db(scratch("sqlite_put") / "records.db");
    sqlite3_stmt* put = db.prepare("INSERT OR REPLACE INTO records (k, v) VALUES (?, ?)");
    size_t i = 0;
    for (auto _ : state) {
        const Record& r = records()[i++];
        if (!sqlitePut(put, r.key, encode(r.value))) state.SkipWithError("put failed");
    }
    sqlite3_finalize(put);
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_Get_SQLite(benchmark::State& state) {
    Sqlite db(fullSqlite());
    sqlite3_stmt* get = db.prepare("SELECT v FROM records WHERE k = ?");
    const auto picks = randomIndices(1 << 16, kRecords);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = records()[picks[i++ & 0xFFFF]].key;
        sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(get) == SQLITE_ROW) {
            Value v = sqliteValue(get, 0);
            benchmark::DoNotOptimize(v);
        }
        sqlite3_reset(get);
    }
    sqlite3_finalize(get);
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_GetAt_SQLite(benchmark::State& state) {
    Sqlite db(fullSqlite());
    sqlite3_stmt* get = db.prepare("SELECT v FROM records ORDER BY k LIMIT 1 OFFSET ?");
    const auto picks = randomIndices(1 << 16, kRecords);
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(picks[i++ & 0xFFFF]));
        if (sqlite3_step(get) == SQLITE_ROW) {
            Value v = sqliteValue(get, 0);
            benchmark::DoNotOptimize(v);
        }
        sqlite3_reset(get);
    }
    sqlite3_finalize(get);
    state.SetItemsProcessed(static_cast<int64_t>(i));
}

void BM_Open_SQLite(benchmark::State& state) {
    const fs::path file = fullSqlite();
    for (auto _ : state) state.SetIterationTime(openInChild("sqlite", file).seconds);
}

int measureOpen(const std::string& engine, const fs::path& where, const std::string& box) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Prints the figures and ends the child at once: taking down what it loaded is not part of an
    // open, and would only lengthen the run (and a profile of it).
    auto report = [&start](size_t loaded) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%.9f %.0f\n", seconds, residentBytes());
        std::fflush(stdout);
        std::_Exit(loaded > 0 ? 0 : 1);
    };
    size_t n = 0;
    if (engine == "nestra") {
        Store store(where, box);
        n = store.box->length();
        // A positional read, as the first list on screen makes: a box may link its key order
        // lazily, and that belongs to the open.
        benchmark::DoNotOptimize(store.box->getAt(n - 1));
        report(n);
    }
    if (engine == "boxes") {
        // Every box in the folder, one after the other, as start-up opens them.
        nestra::ManualExecutor executor;
        nestra::Nestra store(executor);
        store.init(where.string());
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.path().extension() == ".nestra")
                n += bench::waitFor(executor, store.openBox(entry.path().stem().string()))->length();
        report(n);
    }
    if (engine == "floor") {
        std::ifstream in(where / (box + ".nestra"), std::ios::binary | std::ios::ate);
        const auto size = static_cast<size_t>(in.tellg());
        std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(image.get()), static_cast<std::streamsize>(size));
        for (size_t at = 0; at + 4 <= size; ++n) {
            uint32_t length;
            std::memcpy(&length, image.get() + at, 4);
            if (length < 8 || length > size - at) return 1;
            uint32_t crc;
            std::memcpy(&crc, image.get() + at + length - 4, 4);
            if (nestra::Crc32::compute(image.get(), at, length - 4) != crc) return 1;
            at += length;
        }
        report(n);
    } else if (engine == "leveldb") {
        // Like our box, the peers keep every record in memory once loaded.
        std::vector<std::pair<std::string, Value>> loaded;
        loaded.reserve(kRecords);
        auto db = openLevelDb(where);
        std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next(), ++n)
            loaded.emplace_back(it->key().ToString(), decode(it->value().data(), it->value().size()));
        report(n == kRecords ? n : 0);
    } else {
        std::vector<std::pair<std::string, Value>> loaded;
        loaded.reserve(kRecords);
        Sqlite db(where);
        sqlite3_stmt* all = db.prepare("SELECT k, v FROM records ORDER BY k");
        while (sqlite3_step(all) == SQLITE_ROW) {
            loaded.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)), sqliteValue(all, 1));
            ++n;
        }
        sqlite3_finalize(all);
        report(n == kRecords ? n : 0);
    }
    return n == kRecords ? 0 : 1;
}

}  // namespace

// Puts run once over all records, each store starting empty.
BENCHMARK(BM_Put_Nestra)->Iterations(kRecords)->UseRealTime();
BENCHMARK(BM_Put_LevelDB)->Iterations(kRecords)->UseRealTime();
BENCHMARK(BM_Put_SQLite)->Iterations(kRecords)->UseRealTime();
BENCHMARK(BM_Get_Nestra)->UseRealTime();
BENCHMARK(BM_Get_LevelDB)->UseRealTime();
BENCHMARK(BM_Get_SQLite)->UseRealTime();
BENCHMARK(BM_GetAt_Nestra)->UseRealTime();
BENCHMARK(BM_GetAt_LevelDB)->UseRealTime();
BENCHMARK(BM_GetAt_SQLite)->UseRealTime();
BENCHMARK(BM_Open_Nestra)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Open_LevelDB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Open_SQLite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadAndCrc_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Open_IntKeyMap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MapRemove_40k)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_Invoices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadAndCrc_InvoicesFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Compact_Nestra)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenCompanyBoxes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--measure-open") return measureOpen(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    records();  // built before any timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch("x").parent_path(), ignored);
    return 0;
}
