// Shared set-up for the engine's tests: a temporary home folder, a manual executor that the test
// drains, an engine on a fault-injecting file system, and the captured log lines.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <coroutine>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "io/faulty_file_system.h"
#include "nestra.h"
#include "util/logger.h"

namespace nestra {
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.toString(); }
}  // namespace nestra

namespace nestra::test {

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nestra-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The message of a future's error ("" when it succeeded).
template <class T>
std::string errorOf(const Future<T>& future) {
    if (!future.hasError()) return "";
    try {
        future.get();
    } catch (const NestraError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogger([this](std::string_view line) { logs.emplace_back(line); });
        engine = makeEngine();
    }
    void TearDown() override {
        engine.reset();
        executor.runAll();
        setLogger({});
    }

    // The file system the engine works on: the fault-injecting one, or one a test puts over it.
    virtual std::shared_ptr<FileSystem> fileSystem() { return fs; }

    std::unique_ptr<Nestra> makeEngine() {
        auto e = std::make_unique<Nestra>(executor, fileSystem());
        e->init(dir.path);
        e->setWorkerEncodingThreshold(workerThreshold);
        return e;
    }

    Box& open(const std::string& name) {
        auto future = engine->openBox(name);
        executor.runAll();
        return *future.get();
    }

    // The program after a power cut (FaultyFileSystem::powerCut): the engine that lost the power
    // is let go, the power comes back, and a fresh engine starts.
    void restartAfterPowerCut() {
        fs->onCall = nullptr;
        engine.reset();
        executor.runAll();
        fs->powerOn();
        engine = makeEngine();
    }

    // Drops the engine (releasing its boxes' files) and opens the box with a fresh one.
    Box& reopen(const std::string& name) {
        engine.reset();
        executor.runAll();
        engine = makeEngine();
        return open(name);
    }

    template <class T>
    T await(const Future<T>& future) {
        executor.runAll();
        return future.get();
    }

    std::vector<uint8_t> boxBytes(const std::string& name) { return readFile(dir.file(name + ".nestra")); }

    // Every (key, value) in key order.
    static std::vector<std::pair<std::string, Value>> contents(Box& box) {
        std::vector<std::pair<std::string, Value>> out;
        for (size_t i = 0; i < box.length(); ++i) out.emplace_back(box.keyAt(i).toString(), box.getAt(i));
        return out;
    }

    // Writes larger than this are encoded on the engine's worker (0: every write).
    size_t workerThreshold = Nestra::kDefaultWorkerEncodingThreshold;
    TempDir dir;
    ManualExecutor executor;
    std::shared_ptr<FaultyFileSystem> fs = std::make_shared<FaultyFileSystem>();
    std::unique_ptr<Nestra> engine;
    std::vector<std::string> logs;
};

// Where a write's values are checked and encoded: at the call (every write below the engine's
// threshold) or on the sync worker (a large write; here every write, with the threshold at 0).
enum class WriteRoute { AtTheCall, OnTheWorker };

inline std::string routeName(const ::testing::TestParamInfo<WriteRoute>& info) {
    return info.param == WriteRoute::AtTheCall ? "AtTheCall" : "OnTheWorker";
}

// A store test that runs once per write route: what it pins must hold on both.
class RoutedStoreTest : public StoreTest, public ::testing::WithParamInterface<WriteRoute> {
protected:
    void SetUp() override {
        if (GetParam() == WriteRoute::OnTheWorker) workerThreshold = 0;
        StoreTest::SetUp();
    }
};

#define NESTRA_BOTH_WRITE_ROUTES(suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Routes, suite, ::testing::Values(WriteRoute::AtTheCall, WriteRoute::OnTheWorker), \
                             routeName)

// A fire-and-forget coroutine for tests that await store futures.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

}  // namespace nestra::test
