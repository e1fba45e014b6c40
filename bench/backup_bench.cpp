// The Google Drive backup on 10,000 invoices that carry a company snapshot (logo and signature
// as text and as bytes) with three companies: building the zip against zlib alone deflating the
// same JSON at the same level (target: at most 1.5 ×), a replace restore into a store that holds
// the same 10,000 invoices (target: at most 2 s; set against decoding the same backup alone,
// which the restore does first, on a worker), and the longest time the event loop was kept from
// running meanwhile (target: at most 50 ms; encoding, compressing and decoding run on workers, the
// store encodes its large writes on its own).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "box/box.h"
#include "cloud/credential_store.h"
#include "nestra.h"
#include "nestra_ui/qt_executor.h"
#include "platform/preferences.h"
#include "services/drive_backup/backup_zip.h"
#include "services/drive_backup/google_drive_backup_service.h"
#include "services/drive_backup/google_drive_service.h"
#include "util/json.h"
#include "loop_stall.h"

namespace {

using nestra::Value;
using quorvane::GoogleDriveBackupService;

// The number of invoices stored and restored, and the count every restore must report. It is also
// the number of records in the Devanagari document.
constexpr int kInvoices = 10000;

// prefix + n, built in place (GCC 12 at -O2 warns falsely on operator+ of a literal and a string).
std::string numbered(const char* prefix, int n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// One linear congruential step per byte, taking the top eight bits of the state. The same seed
// gives the same bytes on every run, so each image is reproducible.
Value::Bytes image(size_t size, uint32_t seed) {
    Value::Bytes out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

Value company(int i) {
    // Seed 7 + i makes company 0's logo the same bytes as the logo every invoice carries (seed 7);
    // the other two companies differ.
    const Value::Bytes logo = image(2048, 7 + i);
    Value::Map m;
    m.set("id", Value(numbered("company_", i)));
    m.set("name", Value(numbered("Sharma & Sons Traders ", i)));
    m.set("address", Value("12 MG Road, Pune"));
    m.set("gstin", Value("27ABCDE1234F1Z5"));
    // The base64 text of the 2048-byte logo is 2732 characters long.
    m.set("logoPath", Value(QByteArray(reinterpret_cast<const char*>(logo.data()), 2048).toBase64().toStdString()));
    return Value(std::move(m));
}

Value invoice(int i) {
    // These are built once and shared by all invoices. Each invoice carries the same logo and
    // signature, once as base64 text (2732 and 1368 characters) and once as bytes.
    static const Value::Bytes logo = image(2048, 7);
    static const Value::Bytes signature = image(1024, 11);
    static const std::string logoText =
        QByteArray(reinterpret_cast<const char*>(logo.data()), 2048).toBase64().toStdString();
    static const std::string signatureText =
        QByteArray(reinterpret_cast<const char*>(signature.data()), 1024).toBase64().toStdString();
    Value::List items;
    // Three line items per invoice, priced 99.5, 100.5 and 101.5.
    for (int l = 0; l < 3; ++l) {
        Value::Map item;
        item.set("itemName", Value(numbered("Item ", l)));
        item.set("hsnCode", Value("8471"));
        item.set("qty", Value(2));
        item.set("price", Value(99.5 + l));
        item.set("gstPercent", Value(18.0));
        item.set("productId", Value(numbered("p", l)));
        items.push_back(Value(std::move(item)));
    }
    Value::Map m;
    m.set("userUid", Value("u1"));
    m.set("companyId", Value("company_0"));
    m.set("syncId", Value(numbered("inv_", i)));
    m.set("createdAt", Value("2025-03-05T09:07:03.000"));
    m.set("updatedAt", Value("2025-03-05T09:07:03.000"));
    // invoiceNo counts from 1, as text, while syncId counts from 0.
    m.set("invoiceNo", Value(std::to_string(i + 1)));
    m.set("date", Value("05/03/2025"));
    std::string customer = "Customer ";
    customer += std::to_string(i);
    customer += "\nPune\n98765 43210";
    m.set("customerName", Value(std::move(customer)));
    m.set("grandTotal", Value("706.20"));
    m.set("type", Value("TAX INVOICE"));
    m.set("companyName", Value("Sharma & Sons Traders 0"));
    m.set("companyAddress", Value("12 MG Road, Pune"));
    m.set("companyGstin", Value("27ABCDE1234F1Z5"));
    m.set("companyLogo", Value(logoText));
    m.set("companySignature", Value(signatureText));
    m.set("companyLogoBytes", Value(logo));
    m.set("companySignatureBytes", Value(signature));
    m.set("items", Value(std::move(items)));
    m.set("billingStatus", Value("final"));
    m.set("stockApplied", Value(true));
    return Value(std::move(m));
}

// Integer keys 0..9999, one per invoice, all written by a single putAll.
std::vector<std::pair<nestra::StoreKey, Value>> invoiceEntries() {
    std::vector<std::pair<nestra::StoreKey, Value>> entries;
    entries.reserve(kInvoices);
    for (int i = 0; i < kInvoices; ++i) {
        const nestra::StoreKey key(int64_t{i});
        entries.emplace_back(key, invoice(i));
    }
    return entries;
}

// The engine, the two boxes and the backup service over a temporary folder, with the user's
// data stored.
struct Store {
    QTemporaryDir dir;
    nestra_ui::QtExecutor executor;
    std::unique_ptr<nestra::Nestra> engine;
    std::unique_ptr<quorvane::platform::Preferences> preferences;
    std::unique_ptr<quorvane::GoogleDriveService> drive;
    std::unique_ptr<GoogleDriveBackupService> service;

    Store() {
        // The engine runs on the executor declared before it, so the executor is destroyed after
        // the engine. dir is declared first, so the folder is removed last, once everything using
        // it is gone.
        engine = std::make_unique<nestra::Nestra>(executor);
        engine->init(dir.path().toStdString());
        // run waits for these writes to end before the preferences and services are made, so every
        // benchmark finds the boxes filled.
        run([this]() -> QCoro::Task<void> {
            co_await engine->openBox("companyBox");
            nestra::Box* invoices = co_await engine->openBox("invoicesBox");
            Value::List companies;
            for (int i = 0; i < 3; ++i) companies.push_back(company(i));
            co_await engine->box("companyBox").put("companiesList_u1", Value(std::move(companies)));
            co_await invoices->putAll(invoiceEntries());
        });
        preferences = std::make_unique<quorvane::platform::Preferences>(dir.filePath("preferences.json"));
        drive = std::make_unique<quorvane::GoogleDriveService>(quorvane::cloud::Config(),
                                                               quorvane::cloud::makeMemoryCredentialStore(), nullptr);
        // The user provider always gives "u1". That is the userUid of every stored invoice and the
        // suffix of the companies key.
        service = std::make_unique<GoogleDriveBackupService>(*engine, *drive, *preferences,
                                                             [] { return std::optional<QString>("u1"); });
    }
    ~Store() {
        // Closes the boxes on the loop while the engine still exists. The members are then
        // destroyed in reverse order of declaration.
        run([this]() -> QCoro::Task<void> { co_await engine->closeAll(); });
    }

    // Runs the task on the event loop to its end; gives the longest stretch in ms during which
    // the loop did not get to run a 1 ms timer.
    template <class F>
    static double run(F makeTask) {
        return quorvane::bench::runMeasuringStall(std::move(makeTask), 1);
    }
};

// Made on first use and ended by main while the application object still exists.
std::unique_ptr<Store> theStore;

Store& store() {
    // The first benchmark that needs the store pays for filling it, before its timed loop starts.
    if (!theStore) theStore = std::make_unique<Store>();
    return *theStore;
}

const std::string& documentJson() {
    static const std::string json = [] {
        // collectRaw's output is normalised entry by entry and written as indented JSON. The text
        // is built once and reused by the zlib, zip and parse benchmarks.
        Value::Map raw = store().service->collectRaw("u1", 0);
        Value::Map doc;
        for (const auto& [key, value] : raw) doc.set(key, GoogleDriveBackupService::normalize(value));
        return quorvane::json::stringifyIndented(Value(std::move(doc)));
    }();
    return json;
}

// zlib alone, the same JSON, the same level (zlib's default, as the zip entry uses).
void BM_ZlibDeflateJson(benchmark::State& state) {
    const std::string& json = documentJson();
    // compressBound gives the largest output deflate can produce for this input, so compress2
    // never runs out of room.
    std::string out(compressBound(json.size()), '\0');
    for (auto _ : state) {
        // compress2 overwrites size with the compressed length, so size is reset to the buffer's
        // capacity each round.
        uLongf size = out.size();
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(json.data()), json.size(),
                  Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(size);
    }
    // Throughput counts the uncompressed JSON, as BM_ZipOfJson does, so the two compare byte for
    // byte.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.counters["json_mb"] = static_cast<double>(json.size()) / 1e6;
}

void BM_ZipOfJson(benchmark::State& state) {
    const std::string& json = documentJson();
    // Builds the zip from the finished JSON each round. This time, set against BM_ZlibDeflateJson,
    // is the 1.5 × comparison.
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::backupzip::create("quorvane_backup.json", json, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

// The whole build as the backup runs it: read on the loop, normalised, encoded and zipped on a
// worker.
void BM_BuildBackupZip(benchmark::State& state) {
    Store& s = store();
    double longest = 0;
    for (auto _ : state) {
        // Keeps the worst stall over the three rounds, not their average.
        longest = std::max(longest, Store::run([&]() -> QCoro::Task<void> {
            benchmark::DoNotOptimize(co_await s.service->buildBackupZip());
        }));
    }
    state.counters["loop_blocked_ms"] = longest;
}

const std::string& backupZip() {
    // Built once through the service and reused by the decode and restore benchmarks, so neither
    // of them times the build.
    static const std::string zip = [] {
        std::string made;
        Store::run([&]() -> QCoro::Task<void> { made = co_await store().service->buildBackupZip(); });
        return made;
    }();
    return zip;
}

struct Measured {
    // -1 marks a benchmark that did not run, and printTable then shows n/a.
    double restoreMs = -1, decodeMs = -1, stallMs = -1;
};
Measured measured;

// Unzipping, parsing and checking the backup alone: the part of a restore before its writes.
void BM_DecodeBackup(benchmark::State& state) {
    const std::string& zip = backupZip();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(GoogleDriveBackupService::decodeBackup(zip, "u1", quorvane::BackupLimits{}));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // With manual time, the reported figure is the decode alone, as measured by QElapsedTimer.
        state.SetIterationTime(ms / 1e3);
        total += ms;
    }
    // The mean over the rounds, in ms, kept for the restore-to-decode ratio in printTable.
    measured.decodeMs = total / static_cast<double>(state.iterations());
}


void BM_ReplaceRestore(benchmark::State& state) {
    Store& s = store();
    // Copied to a QByteArray once, outside the timed rounds.
    const QByteArray bytes = QByteArray::fromStdString(backupZip());
    double longest = 0, total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Each round restores the same invoices the store already holds, so every round starts
        // from the same contents.
        longest = std::max(longest, Store::run([&]() -> QCoro::Task<void> {
            const auto result = co_await s.service->restoreDownloaded(bytes, false);
            // A restore that reports any other invoice count raises an exception rather than being
            // timed as a success.
            if (result.invoices != kInvoices) throw std::runtime_error("restore wrote the wrong count");
        }));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        total += ms;
    }
    state.counters["loop_blocked_ms"] = longest;
    // restoreMs is the mean of the rounds, and stallMs keeps the worst stall seen.
    measured.restoreMs = total / static_cast<double>(state.iterations());
    measured.stallMs = std::max(measured.stallMs, longest);
}

// A document of invoice-like records whose texts are mostly Devanagari (party names, addresses,
// goods, units, terms), as Hindi- and Marathi-speaking businesses type them, without images.
const std::string& devanagariJson() {
    static const std::string json = [] {
        // Customer names pair first[i % 8] with last[(i / 8) % 8], giving 64 combinations. For
        // example, i = 9 gives first[1] with last[1], house number १०, streets[2] and places[3].
        static const char* const first[] = {"राजेश", "सुनीता", "अमित", "प्रियंका", "विनोद", "कविता", "महेश", "अनीता"};
        static const char* const last[] = {"शर्मा", "वर्मा", "गुप्ता", "पाटील", "देशमुख", "जोशी", "कुलकर्णी", "यादव"};
        static const char* const streets[] = {"महात्मा गांधी मार्ग", "स्टेशन रोड", "शिवाजी नगर", "गांधी चौक",
                                              "नेहरू बाज़ार", "लक्ष्मी रोड", "तिलक पथ"};
        static const char* const places[] = {"पुणे", "नागपुर", "मुंबई", "नासिक", "इंदौर", "भोपाल", "जयपुर", "लखनऊ"};
        static const char* const goods[] = {"बासमती चावल", "गेहूँ का आटा", "अरहर दाल", "सरसों का तेल",
                                            "चीनी", "हल्दी पाउडर", "लाल मिर्च", "सेंधा नमक", "मूंगफली का तेल"};
        static const char* const digits[] = {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"};
        const auto devanagariNumber = [](int n) {
            std::string out;
            do {
                // Prepends digits starting from the last, and the do-while makes 0 yield "०". For
                // example, 42 first gives २ and then puts ४ in front of it, giving ४२. Each digit
                // takes three UTF-8 bytes.
                out.insert(0, digits[n % 10]);
                n /= 10;
            } while (n > 0);
            return out;
        };
        const std::string terms =
            "१. एक बार बिका हुआ माल वापस नहीं लिया जाएगा और न ही बदला जाएगा। २. भुगतान बिल की तारीख से तीस "
            "दिनों के भीतर करें, उसके बाद अठारह प्रतिशत वार्षिक ब्याज लगेगा। ३. माल की ढुलाई के दौरान हुई किसी भी "
            "टूट-फूट या कमी के लिए हम ज़िम्मेदार नहीं होंगे। ४. सभी विवाद पुणे न्यायालय के अधीन होंगे। ५. कृपया "
            "माल प्राप्त करते समय उसकी जाँच कर लें और बिल पर हस्ताक्षर करें। ६. चेक बाउंस होने पर पाँच सौ रुपये "
            "का शुल्क अलग से लिया जाएगा। ७. जीएसटी के नियमों के अनुसार कर की राशि बिल में अलग से दिखाई गई है। ८. "
            "थोक ऑर्डर पर छूट केवल अग्रिम भुगतान करने पर ही दी जाएगी। ९. हमारी दुकान रविवार को बंद रहती है।";
        static const char* const notes[] = {
            "ग्राहक ने अगले महीने फिर से पचास बोरी चावल और बीस पेटी तेल का ऑर्डर देने की बात कही है, कृपया "
            "गोदाम में पर्याप्त माल रखें।",
            "माल दुकान के पीछे वाले दरवाज़े पर उतारना है, दोपहर एक से चार बजे के बीच दुकान बंद रहती है।",
            "पिछला बकाया भुगतान इस बिल के साथ नकद प्राप्त हुआ, रसीद अलग से भेजी गई है।",
            "सामान की गुणवत्ता के बारे में शिकायत आई थी, इस बार नया माल भेजा गया है और ग्राहक संतुष्ट है।"};
        Value::List invoices;
        for (int i = 0; i < kInvoices; ++i) {
            std::string customer = first[i % 8];
            customer += " ";
            customer += last[(i / 8) % 8];
            customer += "\n";
            customer += devanagariNumber(i % 200 + 1) + ", " + streets[i % 7] + ", " + places[(i / 3) % 8];
            Value::List items;
            for (int l = 0; l < 3; ++l) {
                Value::Map item;
                item.set("itemName", Value(std::string(goods[(i + l) % 9]) + " (" + devanagariNumber(l + 1) + " किलो)"));
                item.set("hsnCode", Value("1006"));
                item.set("qty", Value(2 + l));
                item.set("unit", Value("किलोग्राम"));
                item.set("price", Value(99.5 + l));
                item.set("gstPercent", Value(5.0));
                items.push_back(Value(std::move(item)));
            }
            Value::Map m;
            m.set("syncId", Value(numbered("inv_", i)));
            m.set("invoiceNo", Value(std::to_string(i + 1)));
            m.set("date", Value("05/03/2025"));
            m.set("customerName", Value(std::move(customer)));
            m.set("companyName", Value("शर्मा एंड संस ट्रेडर्स"));
            m.set("companyAddress", Value("१२, महात्मा गांधी मार्ग, शिवाजी नगर, पुणे, महाराष्ट्र ४११००५"));
            m.set("termsAndConditions", Value(terms));
            std::string note = notes[i % 4];
            // Each note chains all four texts, starting at notes[i % 4], so the note has the same
            // length for every invoice.
            for (int n = 1; n < 4; ++n) note += std::string(" ") + notes[(i + n) % 4];
            m.set("notes", Value(std::move(note)));
            m.set("bankName", Value("भारतीय स्टेट बैंक, शिवाजी नगर शाखा"));
            m.set("grandTotal", Value("706.20"));
            m.set("items", Value(std::move(items)));
            invoices.push_back(Value(std::move(m)));
        }
        // Written compact, unlike the indented backup text.
        return quorvane::json::stringify(Value(std::move(invoices)));
    }();
    return json;
}

// The same text with every byte of a multi-byte character replaced by 'x': the same length and
// structure, all of it ASCII.
const std::string& asciiCopyJson() {
    static const std::string json = [] {
        // Only bytes of 0x80 and above change, one for one. The size and every ASCII structural
        // character stay as they were, so the two texts differ only in how their string bytes
        // decode.
        std::string copy = devanagariJson();
        for (char& c : copy)
            if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
        return copy;
    }();
    return json;
}

// The time of reading the text into values; letting the values go afterwards is not counted.
double parseSeconds(const std::string& json) {
    QElapsedTimer clock;
    clock.start();
    Value value = quorvane::json::parse(json);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // DoNotOptimize keeps the parsed value observable, so the parse cannot be dropped.
    benchmark::DoNotOptimize(value);
    return seconds;
}

struct ReaderSpeed {
    double devanagariMbps = -1, asciiCopyMbps = -1, backupMbps = -1, devanagariShare = 0;
};
ReaderSpeed readerSpeed;

// The two texts read in turn, each round timed on its own: the best round of each counts, so
// that a busy moment of the shared machine falls on neither alone.
void BM_ParseDevanagariAgainstAsciiCopy(benchmark::State& state) {
    const std::string& devanagari = devanagariJson();
    const std::string& ascii = asciiCopyJson();
    double bestDevanagari = 1e9, bestAscii = 1e9;
    for (auto _ : state) {
        // Both texts are parsed each round, Devanagari first. The round's time is their sum, while
        // the best time of each is kept apart.
        const double first = parseSeconds(devanagari), second = parseSeconds(ascii);
        state.SetIterationTime(first + second);
        bestDevanagari = std::min(bestDevanagari, first);
        bestAscii = std::min(bestAscii, second);
    }
    const double mb = static_cast<double>(devanagari.size()) / 1e6;
    // Both speeds divide the same size, since the copy has the Devanagari text's byte count. For
    // example, 300 against 400 MB/s gives a ratio of 0.75, the table's target.
    readerSpeed.devanagariMbps = mb / bestDevanagari;
    readerSpeed.asciiCopyMbps = mb / bestAscii;
    size_t multiByte = 0;
    for (char c : devanagari) multiByte += static_cast<unsigned char>(c) >= 0x80;
    // The fraction of bytes that belong to multi-byte characters, printed as a percentage in the
    // table.
    readerSpeed.devanagariShare = static_cast<double>(multiByte) / static_cast<double>(devanagari.size());
    state.counters["devanagari_mb_s"] = readerSpeed.devanagariMbps;
    state.counters["ascii_copy_mb_s"] = readerSpeed.asciiCopyMbps;
    state.counters["ratio"] = readerSpeed.devanagariMbps / readerSpeed.asciiCopyMbps;
    state.counters["json_mb"] = mb;
}

// Parsing the backup's JSON text alone (already unzipped): the reader's throughput (the best of
// its rounds in the table).
void BM_ParseBackupJson(benchmark::State& state) {
    const std::string& json = documentJson();
    double best = 1e9;
    for (auto _ : state) {
        const double seconds = parseSeconds(json);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.counters["json_mb"] = static_cast<double>(json.size()) / 1e6;
    // The MB/s figure comes from the fastest round, and printTable reports it.
    readerSpeed.backupMbps = static_cast<double>(json.size()) / 1e6 / best;
}

// Iterations fixes the round count of the slow benchmarks. UseManualTime makes the reported time
// the one set with SetIterationTime rather than the loop's wall time.
BENCHMARK(BM_ZlibDeflateJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipOfJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildBackupZip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseBackupJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ParseDevanagariAgainstAsciiCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_DecodeBackup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ReplaceRestore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void printTable() {
    std::printf("\n%-44s  %10s  %10s\n", "Backup restore (10,000 bills with images)", "measured", "target");
    const auto row = [](const char* label, double ms, double target) {
        // A negative value means the benchmark did not run, for example because a filter left it
        // out, so the row prints n/a.
        if (ms < 0) {
            std::printf("%-44s  %10s  <= %4.0f ms\n", label, "n/a", target);
        } else {
            std::printf("%-44s  %7.1f ms  <= %4.0f ms  %s\n", label, ms, target, ms <= target ? "met" : "MISSED");
        }
    };
    row("replace restore", measured.restoreMs, 2000);
    row("longest event-loop stall, replace restore", measured.stallMs, 50);
    if (readerSpeed.backupMbps > 0)
        std::printf("%-44s  %7.0f MB/s\n", "JSON reader, backup text", readerSpeed.backupMbps);
    if (readerSpeed.devanagariMbps > 0) {
        const double ratio = readerSpeed.devanagariMbps / readerSpeed.asciiCopyMbps;
        std::printf("%-44s  %7.0f MB/s  against its ASCII copy %.0f MB/s: %.2fx  (target >= 0.75x)  %s\n",
                    "JSON reader, mostly Devanagari text", readerSpeed.devanagariMbps, readerSpeed.asciiCopyMbps,
                    ratio, ratio >= 0.75 ? "met" : "MISSED");
        std::printf("(%.0f%% of its bytes are of Devanagari characters; the copy has each such byte replaced by 'x')\n",
                    readerSpeed.devanagariShare * 100);
    }
    // For example, a restore of 1500 ms and a decode of 600 ms print 2.50x and 600.0 ms.
    if (measured.restoreMs > 0 && measured.decodeMs > 0)
        std::printf("(the restore takes %.2fx decoding the backup alone, %.1f ms, which it does first; its writes\n"
                    " and the compaction after the deletions take the rest)\n",
                    measured.restoreMs / measured.decodeMs, measured.decodeMs);
}

}  // namespace

int main(int argc, char** argv) {
    // The application object exists before any benchmark builds the store, whose work runs on this
    // thread's event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // measured and readerSpeed are plain globals, so the table still has their figures after the
    // store is gone.
    theStore.reset();
    printTable();
    return 0;
}
