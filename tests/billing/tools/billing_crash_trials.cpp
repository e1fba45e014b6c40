// Billing crash trials. Each trial fills a desktop store, starts a child process that runs
// operations through the services the way the screens call them (final confirm, edits of final
// bills, cancel, stock adjustment, the product dialog's stock edit, the merge of a paired device's
// push, new estimates), and stops it at a random moment: with SIGKILL, or through the
// fault-injecting file system at a sync point, keeping all, half or none of the bytes not yet
// synced (a power cut). In half of the trials one write fails on the way (an operation then
// undoes itself in the child, or stops, as a merge does). The parent then reopens the store as
// start-up does and checks:
// - stock, ledger and bills agree (support/stock_invariants.h), products still being adopted from
//   the device's cut push aside;
// - every ledger event and every bill state that the child acknowledged is there;
// then it finishes the device's push (the device paired again, as after any restart of the
// desktop) and repeats the operation that was cut short where that can be repeated (a second
// confirm must not deduct twice), and checks the invariants again, with no product left out. The
// device's pushes come now and then under a new pairing (its app started again), a push cut
// short included.
//
// Half of the power cuts are aimed: after a few operations that merge nothing, the child merges
// the device's first push, which adopts the device's new products, or that push cut short and
// then the device's next push under a new pairing, which carries the adopted products again; the
// power goes at a chosen sync point counted from the start of that merge. The sync points of
// those merges at which a cut landed are told before the last line.
//
// Prints "first seed <S>" first and "<N> trials, <K> broken" last; each broken trial is told on
// stderr with the command that runs it again. Trial t uses seed S + t.
// Usage: billing_crash_trials <N> [first seed]
//        billing_crash_trials --child <folder> <seed> <sync point or 0> <kept fraction> <failing write or 0> <aim>
//        (internal)
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "billing_trial_store.h"
#include "io/faulty_file_system.h"
#include "models/invoice_record.h"
#include "nestra.h"
#include "support/stock_invariants.h"
#include "util/json.h"
#include "util/log.h"
#include "util/value_text.h"

namespace {

using nestra::Value;
using trials::Operation;
using trials::TrialStore;

// A bill's stock state: status, whether stock is applied, the applied items.
std::string billState(const Value& record) {
    if (!record.isMap()) return "missing";
    return quorvane::textOrEmpty(record["billingStatus"]) + "|" + quorvane::textOrEmpty(record["stockApplied"]) + "|" +
           quorvane::json::stringify(record["stockAppliedItems"]);
}

std::set<std::string> ledgerKeys(TrialStore& store) {
    std::set<std::string> keys;
    for (const nestra::StoreKey& key : store.box("stockLedgerBox").keys()) keys.insert(key.toString());
    return keys;
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Where a power cut is aimed: the sync point counts from the child's start, or from the start of
// the merge that adopts the device's new products, or of the merge under a new pairing that
// carries them again after the adopting push was cut short.
enum class Aim { Anywhere = 0, Adoption = 1, RePairing = 2 };

const char* aimName(Aim aim) { return aim == Aim::Adoption ? "an adopting merge" : "a merge under a new pairing"; }

// ---- the child ----

// Set when the power goes: from then on the child shows nothing (an operation that fails because
// the files are gone is not an answer the user saw).
std::atomic<bool> powerGone{false};

// Prints and flushes, unless the power has gone.
void say(const std::string& line) {
    if (powerGone) {
        for (;;) ::pause();
    }
    std::fputs((line + "\n").c_str(), stdout);
}

// A merge of the device's push after one more session of its sales.
Operation mergeOf(int sessions, int pairing, bool cut) {
    Operation op;
    op.kind = "merge";
    op.sessions = sessions;
    op.pairing = pairing;
    op.cut = cut;
    return op;
}

int childMain(const std::string& folder, uint64_t seed, int syncPoint, double kept, int failingWrite, Aim aim) {
    int argc = 1;
    char name[] = "billing_crash_child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    quorvane::log::setSink([](std::string_view) {});

    std::shared_ptr<nestra::FaultyFileSystem> files;
    if (syncPoint > 0 || failingWrite > 0) files = std::make_shared<nestra::FaultyFileSystem>();
    if (failingWrite > 0) files->inject({nestra::FaultOp::Write, failingWrite, EIO});
    // Syncs run on the store's worker; an aimed cut counts them from the start of its merge on.
    auto syncs = std::make_shared<std::atomic<int>>(0);
    auto counting = std::make_shared<std::atomic<bool>>(aim == Aim::Anywhere);
    if (syncPoint > 0) {
        files->modelPowerCuts = true;
        nestra::FaultyFileSystem* fs = files.get();
        files->onCall = [fs, syncs, counting, syncPoint, kept](nestra::FaultOp op, const std::string&) {
            if (op != nestra::FaultOp::Sync || !*counting || ++*syncs != syncPoint) return;
            // The power goes at this sync: the files keep what was synced, and a part of the
            // rest; nothing of this process runs any more.
            powerGone = true;
            fs->powerCut(kept);
            ::_exit(0);
        };
    }
    TrialStore store(folder, files);
    store.open();
    int deviceSessions = 0, devicePairing = 0;
    // An aimed cut: the operations before its merge merge nothing, and the one before it is the
    // adopting push cut short where the aim is a new pairing's merge.
    const uint64_t aimedAt = aim == Aim::Anywhere ? UINT64_MAX : seed % 4 + (aim == Aim::RePairing ? 1 : 0);
    for (uint64_t i = 0; i < 100000; ++i) {
        std::mt19937_64 random(seed * 1000003u + i);
        Operation op;
        if (i == aimedAt) {
            const int pairing = std::max(1, devicePairing) + (aim == Aim::RePairing ? 1 : 0);
            op = mergeOf(deviceSessions + 1, pairing, random() % 2);
            say("aimed " + std::to_string(i));
            *syncs = 0;
            *counting = true;
        } else if (aim == Aim::RePairing && i + 1 == aimedAt) {
            op = mergeOf(deviceSessions + 1, std::max(1, devicePairing), true);
        } else {
            do op = trials::chooseOperation(store, random, seed, i, deviceSessions, devicePairing);
            while (i < aimedAt && op.kind == "merge");
        }
        if (op.kind == "merge") {
            deviceSessions = op.sessions;
            devicePairing = op.pairing;
        }
        say("begin " + std::to_string(i) + " " + op.describe());
        std::fflush(stdout);
        const std::set<std::string> before = ledgerKeys(store);
        std::string failure;
        try {
            trials::runOperation(store, seed, op);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            say("failed " + std::to_string(i) + " " + oneLine(failure));
        } else {
            for (const std::string& key : ledgerKeys(store))
                if (!before.count(key)) say("fact event " + key);
            if (op.kind == "confirm" || op.kind == "cancel" || op.kind == "edit")
                say("fact bill " + op.invoice.toString() + " " + billState(store.box(quorvane::kInvoicesBox).get(op.invoice)));
        }
        if (i == aimedAt) say("aimed merge synced " + std::to_string(*syncs));
        say("ack " + std::to_string(i));
        std::fflush(stdout);
    }
    return 0;
}

// ---- the parent ----

struct ChildRun {
    std::set<std::string> events;                  // ledger keys of acknowledged operations
    std::map<std::string, std::string> bills;      // invoice key -> state at its last acknowledged change
    std::optional<Operation> inFlight;             // begun and not acknowledged
    std::string failure;                           // how the child ended, when not as planned
    int deviceSessions = 0;                        // the device's sessions of the last merge begun
    uint64_t acknowledged = 0;
    bool inAimedMerge = false;                     // the operation in flight is the aimed merge
    int aimedMergeSyncs = 0;                       // how often the aimed merge synced, when it ended
};

// Starts the child, stops it as the mode says, and reads what it acknowledged.
ChildRun runChild(const std::string& folder, uint64_t seed, int syncPoint, double kept, int failingWrite, Aim aim,
                  uint64_t acksBeforeKill, int extraMicros) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const std::string seedText = std::to_string(seed), syncText = std::to_string(syncPoint),
                          keptText = std::to_string(kept), failText = std::to_string(failingWrite),
                          aimText = std::to_string(static_cast<int>(aim));
        ::execl("/proc/self/exe", "billing_crash_trials", "--child", folder.c_str(), seedText.c_str(), syncText.c_str(),
                keptText.c_str(), failText.c_str(), aimText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    FILE* in = ::fdopen(fds[0], "r");
    ChildRun run;
    // What the operation in progress has shown so far (its facts count once it is acknowledged).
    std::set<std::string> pendingEvents;
    std::map<std::string, std::string> pendingBills;
    bool killed = false;
    std::optional<std::string> aimedAt;  // the index of the aimed merge, once begun
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, in)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.rfind("aimed merge synced ", 0) == 0) {
            run.aimedMergeSyncs = std::stoi(line.substr(19));
        } else if (line.rfind("aimed ", 0) == 0) {
            aimedAt = line.substr(6);
        } else if (line.rfind("begin ", 0) == 0) {
            const size_t space = line.find(' ', 6);
            run.inFlight = Operation::parse(line.substr(space + 1));
            run.inAimedMerge = aimedAt == line.substr(6, space - 6);
            if (run.inFlight->kind == "merge") run.deviceSessions = run.inFlight->sessions;
            pendingEvents.clear();
            pendingBills.clear();
        } else if (line.rfind("fact event ", 0) == 0) {
            pendingEvents.insert(line.substr(11));
        } else if (line.rfind("fact bill ", 0) == 0) {
            const size_t space = line.find(' ', 10);
            pendingBills[line.substr(10, space - 10)] = line.substr(space + 1);
        } else if (line.rfind("ack ", 0) == 0) {
            run.events.insert(pendingEvents.begin(), pendingEvents.end());
            for (auto& [key, state] : pendingBills) run.bills[key] = state;
            run.inFlight.reset();
            run.inAimedMerge = false;
            ++run.acknowledged;
            if (syncPoint == 0 && !killed && run.acknowledged >= acksBeforeKill) {
                std::this_thread::sleep_for(std::chrono::microseconds(extraMicros));
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
    }
    if (!killed && syncPoint == 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(in);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        run.failure = "the child ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        run.failure = "the child ended with signal " + std::to_string(WTERMSIG(status));
    return run;
}

// The checks after the reopen: invariants, then what was acknowledged.
std::vector<std::string> checkAfterRestart(TrialStore& store, const ChildRun& run) {
    std::vector<std::string> broken =
        quorvane::testing::stockInvariantViolations(store.nestra(), trials::kUid, {.skipAdoptedProducts = true});
    for (const std::string& key : run.events)
        if (!store.box("stockLedgerBox").containsKey(nestra::StoreKey(key)))
            broken.push_back("acknowledged ledger event " + key + " is missing");
    for (const auto& [key, state] : run.bills) {
        if (run.inFlight && run.inFlight->invoice.toString() == key &&
            (run.inFlight->kind == "confirm" || run.inFlight->kind == "cancel" || run.inFlight->kind == "edit"))
            continue;
        const std::string now = billState(store.box(quorvane::kInvoicesBox).get(nestra::StoreKey(int64_t(std::stoll(key)))));
        if (now != state) broken.push_back("bill " + key + " was acknowledged as " + state + " but is " + now);
    }
    return broken;
}

// After the checks: the cut-short operation again where it can be repeated, then the device's
// whole push, as its next sync run sends it.
std::vector<std::string> finishAndCheck(TrialStore& store, uint64_t seed, const ChildRun& run) {
    if (run.inFlight && (run.inFlight->kind == "confirm" || run.inFlight->kind == "cancel" || run.inFlight->kind == "edit")) {
        try {
            trials::runOperation(store, seed, *run.inFlight);
        } catch (const std::exception&) {
            // Refused (already done, or not enough stock): the checks below say whether that is right.
        }
    }
    // The desktop's program started again: the device pairs again with its new server run.
    if (run.deviceSessions > 0)
        trials::pushToDesktop(store, trials::devicePayload(seed, run.deviceSessions), false, trials::devicePairingAfterRestart());
    std::vector<std::string> broken = quorvane::testing::stockInvariantViolations(store.nestra(), trials::kUid);
    for (std::string& b : broken) b = "after finishing the cut-short work: " + b;
    return broken;
}

// The sync points at which aimed cuts land: a little more than the aimed merges make (up to 7 for
// the adopting merge and 11 for the one under a new pairing, as the runs tell).
int aimedSyncPoints(Aim aim) { return aim == Aim::Adoption ? 8 : 12; }

// Where the aimed cuts of a run landed: per aim, the sync points inside the aimed merge, how many
// landed after it (the merge synced fewer times), and the most syncs such a merge made.
struct AimedCuts {
    std::map<Aim, std::map<int, int>> inside;
    std::map<Aim, int> after;
    std::map<Aim, int> mostSyncs;
    void tell() const {
        for (const Aim aim : {Aim::Adoption, Aim::RePairing}) {
            std::string points;
            int trials = 0;
            for (const auto& [point, count] : inside.count(aim) ? inside.at(aim) : std::map<int, int>{}) {
                points += " " + std::to_string(point);
                trials += count;
            }
            std::printf("power cuts aimed at %s: %d inside it, at syncs%s; %d after it (it synced up to %d times)\n",
                        aimName(aim), trials, points.empty() ? " (none)" : points.c_str(),
                        after.count(aim) ? after.at(aim) : 0, mostSyncs.count(aim) ? mostSyncs.at(aim) : 0);
        }
    }
};

int parentMain(int trialsWanted, uint64_t firstSeed) {
    std::printf("first seed %llu\n", static_cast<unsigned long long>(firstSeed));
    std::fflush(stdout);
    int argc = 1;
    char name[] = "billing_crash_trials";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<std::string> logLines;
    quorvane::log::setSink([&logLines](std::string_view line) { logLines.emplace_back(line); });

    std::string pattern = (std::filesystem::temp_directory_path() / "billing-crash-XXXXXX").string();
    const std::string root = ::mkdtemp(pattern.data());
    int brokenTrials = 0;
    AimedCuts aimedCuts;
    for (int t = 0; t < trialsWanted; ++t) {
        const uint64_t seed = firstSeed + static_cast<uint64_t>(t);
        std::mt19937_64 random(seed);
        const std::string folder = root + "/" + std::to_string(t);
        std::filesystem::create_directories(folder);
        logLines.clear();
        {
            TrialStore fresh(folder);
            fresh.open();
            fresh.fill(seed);
        }
        const int mode = static_cast<int>(random() % 4);  // 0: SIGKILL; 1-3: power cut keeping none, half, all
        const double kept = mode == 1 ? 0.0 : mode == 2 ? 0.5 : 1.0;
        int syncPoint = mode == 0 ? 0 : 1 + static_cast<int>(random() % 120);
        const uint64_t acksBeforeKill = 1 + random() % 12;
        const int extraMicros = static_cast<int>(random() % 20000);
        const int failingWrite = random() % 2 ? 1 + static_cast<int>(random() % 80) : 0;
        // Half of the power cuts aimed at a merge that adopts or carries adopted products again.
        Aim aim = Aim::Anywhere;
        if (mode != 0 && random() % 2) {
            aim = random() % 2 ? Aim::Adoption : Aim::RePairing;
            syncPoint = 1 + static_cast<int>(random() % aimedSyncPoints(aim));
        }
        const ChildRun run = runChild(folder, seed, syncPoint, kept, failingWrite, aim, acksBeforeKill, extraMicros);
        if (aim != Aim::Anywhere) {
            if (run.inAimedMerge) ++aimedCuts.inside[aim][syncPoint];
            else ++aimedCuts.after[aim];
            aimedCuts.mostSyncs[aim] = std::max(aimedCuts.mostSyncs[aim], run.aimedMergeSyncs);
        }

        std::vector<std::string> broken;
        if (!run.failure.empty()) broken.push_back(run.failure);
        try {
            TrialStore store(folder);
            store.open();
            for (const std::string& b : checkAfterRestart(store, run)) broken.push_back(b);
            for (const std::string& b : finishAndCheck(store, seed, run)) broken.push_back(b);
        } catch (const std::exception& e) {
            broken.push_back(std::string("the store could not be reopened or used: ") + e.what());
        }
        if (broken.empty()) {
            std::filesystem::remove_all(folder);
            continue;
        }
        ++brokenTrials;
        std::string how = mode == 0 ? "SIGKILL after " + std::to_string(run.acknowledged) + " operations"
                                    : "power cut at sync " + std::to_string(syncPoint) +
                                          (aim == Aim::Anywhere ? "" : std::string(" of ") + aimName(aim)) +
                                          " keeping " + std::to_string(kept) + " of the unsynced bytes";
        if (failingWrite > 0) how += ", write " + std::to_string(failingWrite) + " failing";
        std::fprintf(stderr, "trial %d (seed %llu, %s, in flight: %s):\n", t, static_cast<unsigned long long>(seed),
                     how.c_str(), run.inFlight ? run.inFlight->describe().c_str() : "nothing");
        for (const std::string& b : broken) std::fprintf(stderr, "  %s\n", b.c_str());
        for (const std::string& l : logLines) std::fprintf(stderr, "  log: %s\n", l.c_str());
        std::fprintf(stderr, "  again: billing_crash_trials 1 %llu (data kept in %s)\n",
                     static_cast<unsigned long long>(seed), folder.c_str());
    }
    if (brokenTrials == 0) std::filesystem::remove_all(root);
    aimedCuts.tell();
    std::printf("%d trials, %d broken\n", trialsWanted, brokenTrials);
    return brokenTrials == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--child")
        return childMain(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]), std::atof(argv[5]),
                         std::atoi(argv[6]), static_cast<Aim>(std::atoi(argv[7])));
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 20;
    const uint64_t firstSeed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    return parentMain(wanted, firstSeed);
}
