// quorvane.exe run as a child process, from bundles in temporary folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quorvane::host {
namespace {

namespace fs = std::filesystem;
using testing::BundleParts;
using testing::HostRunOptions;
using testing::Journal;
using testing::ScopedEnvironment;
using testing::TempFolder;

// Each test gets its own temporary folder and journal. The program path sits in a bundle subfolder
// that tests fill with MakeBundle before they run it.
class ProgramTest : public ::testing::Test {
protected:
    TempFolder folder;
    Journal journal{folder.path() / L"journal.txt"};
    // Only a path: nothing exists there until a test calls MakeBundle on its parent folder.
    fs::path program = folder.path() / L"bundle" / L"quorvane.exe";
};

// The child must draw its first frame while hidden and run its next-frame callback once it is
// visible. When RunHost closes it, it must release its view controller once and exit with 0.
TEST_F(ProgramTest, ShowsItsWindowOnlyAfterTheFirstFrameAndExitsWithZeroWhenClosed) {
    testing::MakeBundle(program.parent_path());
    const testing::HostRun run = testing::RunHost({program});
    EXPECT_TRUE(run.reached_first_frame);
    EXPECT_EQ(journal.LinesStartingWith("frame 1 top-level-visible=0").size(), 1u) << "hidden while drawing it";
    EXPECT_EQ(journal.LinesStartingWith("next-frame-callback-ran"),
              std::vector<std::string>{"next-frame-callback-ran top-level-visible=1"});
    EXPECT_TRUE(run.visible_after_first_frame);
    EXPECT_EQ(journal.LinesStartingWith("destroy-view-controller").size(), 1u);
    EXPECT_EQ(run.exit_code, 0u);
}

// Each case builds a fresh bundle in its own folder, so a part left out in one case cannot be
// found in a folder from another case.
TEST_F(ProgramTest, ExitsWithOneWhenItCannotStart) {
    struct Case {
        const char* name;
        BundleParts parts;
        const wchar_t* app;
    };
    const Case cases[] = {
        {"no data folder", {.data = false, .engine = true}, L""},
        {"no engine", {.data = true, .engine = false}, L""},
        {"the application fails before its first frame", {}, L"fail-start"},
    };
    for (const Case& c : cases) {
        TempFolder bundle;
        testing::MakeBundle(bundle.path(), c.parts);
        ScopedEnvironment app(L"QUORVANE_STANDIN_APP", c.app);
        const testing::HostRun run = testing::RunHost({bundle.path() / L"quorvane.exe"});
        EXPECT_FALSE(run.reached_first_frame) << c.name;
        EXPECT_EQ(run.exit_code, 1u) << c.name;
    }
}

// The program must find its data beside its own file, not in the folder it is started from. With
// the data only in the working folder it exits with 1; once the program folder has its own data it
// exits with 0.
TEST_F(ProgramTest, LoadsTheBundleBesideTheProgramWhereverItIsStartedFrom) {
    // The working folder holds a data folder and an engine; the program's own folder has neither.
    const fs::path elsewhere = folder.path() / L"elsewhere";
    testing::MakeBundle(elsewhere);
    testing::MakeBundle(program.parent_path(), {.data = false, .engine = true});
    // The working folder is the bundle made elsewhere, so a program that used it would have exited
    // with 0 here.
    EXPECT_EQ(testing::RunHost({program, L"", elsewhere}).exit_code, 1u);

    testing::MakeDataFolder(program.parent_path() / L"data");
    // Removes the first run's lines so the project check below sees only this run.
    fs::remove(folder.path() / L"journal.txt");
    const testing::HostRun run = testing::RunHost({program, L"", elsewhere});
    EXPECT_EQ(run.exit_code, 0u);
    const std::string data = (program.parent_path() / L"data").string();
    // All three paths are built from the program's data folder, with main as the entry point.
    EXPECT_EQ(journal.LinesStartingWith("project"),
              std::vector<std::string>{"project assets=" + data + "\\app_assets icu=" + data +
                                       "\\icudtl.dat app=" + data + "\\app.so entry=main"});
}

// The window's position 10,10 and size 1280x720 scale by the DPI over 96. At 120 that gives
// 1600x900 at 12,12 (12.5 becomes 12), and at 144 it gives 1920x1080 at 15,15.
TEST_F(ProgramTest, WindowScalesWithTheMonitorDpi) {
    struct Case {
        DWORD dpi;
        std::string window;
    };
    const Case cases[] = {
        {96, "window=10,10 1280x720"},
        {120, "window=12,12 1600x900"},
        {144, "window=15,15 1920x1080"},
    };
    testing::MakeBundle(program.parent_path());
    // Sets LogPixels before each run and restores the earlier value when the test ends.
    testing::ScopedRegistryValue log_pixels(HKEY_CURRENT_CONFIG, L"Software\\Fonts", L"LogPixels");
    for (const Case& c : cases) {
        log_pixels.SetDword(c.dpi);
        // Each run starts from an empty journal, so the frame 1 check sees exactly one line per
        // DPI.
        fs::remove(folder.path() / L"journal.txt");
        const testing::HostRun run = testing::RunHost({program});
        EXPECT_EQ(run.exit_code, 0u) << c.dpi;
        EXPECT_EQ(journal.LinesStartingWith("frame 1"),
                  std::vector<std::string>{"frame 1 top-level-visible=0 " + c.window})
            << c.dpi;
    }
}

// Turns each byte into two lowercase hex digits, so "--" becomes "2d2d". Journal lines compare as
// plain ASCII whatever bytes the arguments hold.
std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char byte : bytes) {
        char digits[3];
        // digits holds two hex characters and the terminating null; the loop variable is unsigned,
        // so bytes of 0x80 and above print as two digits.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

TEST_F(ProgramTest, CommandLineArgumentsReachTheEngineAsUtf8) {
    testing::MakeBundle(program.parent_path());
    // A high surrogate with no low surrogate after it, which Utf16ToUtf8 turns into empty text.
    const std::wstring lone = std::wstring(L"x") + wchar_t(0xD83D) + L"y";
    const std::wstring arguments =
        L"--company \"Gr\u00fc\u00dfe \u0928\u092e\u0938\u094d\u0924\u0947\" " + lone + L" \u20b9\U0001F4B0 \"\"";
    const testing::HostRun run = testing::RunHost({program, arguments});
    EXPECT_EQ(run.exit_code, 0u);
    const std::vector<std::string> expected = {
        "argument 0 " + Hex("--company"),
        "argument 1 " + Hex("Gr\xc3\xbc\xc3\x9f" "e \xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87"),
        "argument 2 ",  // the lone surrogate: the empty text
        "argument 3 " + Hex("\xe2\x82\xb9\xf0\x9f\x92\xb0"),
        "argument 4 ",
    };
    EXPECT_EQ(journal.LinesStartingWith("argument"), expected);
}

}  // namespace
}  // namespace quorvane::host
