// The windows driven directly in this process, with the stand-in engine beside the test program.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine_library.h"
#include "host_window.h"
#include "system_theme.h"
#include "test_support.h"

namespace quorvane::host {
namespace {

using testing::Journal;
using testing::PumpPendingMessages;
using testing::ScopedEnvironment;
using testing::ScopedRegistryValue;
using testing::TempFolder;

// Every monitor reports 96 DPI, so window sizes in these tests come out unscaled.
UINT Dpi96(HMONITOR) { return 96; }

// A plain window (no engine) that remembers what it saw while it was torn down.
class PlainWindow : public Win32Window {
public:
    // Win32Window takes a function that gives a monitor's DPI; Dpi96 is passed here in place of a
    // real lookup.
    PlainWindow() : Win32Window(Dpi96) {}
    std::wstring title_while_destroyed;

protected:
    // Keeps its own copy of the handle, because window_handle() is already null by the time
    // OnDestroyed runs.
    bool OnCreated() override {
        _created = window_handle();
        return true;
    }
    // GetWindowTextW sends WM_GETTEXT to the window while it is being destroyed. A title comes
    // back only if that message still reaches the default handling for this window.
    void OnDestroyed() override {
        if (_created != nullptr && IsWindow(_created)) {
            wchar_t title[64] = L"";
            GetWindowTextW(_created, title, 64);
            title_while_destroyed = title;
        }
    }

private:
    // Null until OnCreated runs, so OnDestroyed skips the title read for a window that was never
    // created.
    HWND _created = nullptr;
};

// Asks Windows directly, so the check does not depend on Win32Window's own ClassRegistered flag.
bool ClassExists() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::ClassName(), &info) != FALSE;
}

// The class is counted per Win32Window object, not per open window. Destroying the first window's
// handle alone must not unregister the class while either object is still alive.
TEST(Win32Window, ClassStaysRegisteredUntilTheLastWindowObjectIsGone) {
    auto first = std::make_unique<PlainWindow>();
    auto second = std::make_unique<PlainWindow>();
    ASSERT_TRUE(first->Create(L"first", {10, 10}, {300, 200}));
    ASSERT_TRUE(second->Create(L"second", {20, 20}, {300, 200}));

    // Closing a window keeps the class: its object still exists.
    DestroyWindow(first->window_handle());
    // WM_DESTROY clears the object's handle even though the object itself lives on.
    EXPECT_EQ(first->window_handle(), nullptr);
    EXPECT_TRUE(ClassExists());
    // One object remains, so the class must survive this reset.
    first.reset();
    EXPECT_TRUE(ClassExists());
    EXPECT_TRUE(Win32Window::ClassRegistered());

    // The last object is gone, so both Windows and Win32Window must now report the class
    // unregistered.
    second.reset();
    EXPECT_FALSE(ClassExists());
    EXPECT_FALSE(Win32Window::ClassRegistered());

    // And it comes back for the next window.
    PlainWindow third;
    // Creating a window after that must register the class again instead of failing.
    ASSERT_TRUE(third.Create(L"third", {10, 10}, {300, 200}));
    EXPECT_TRUE(ClassExists());
}

TEST(Win32Window, MessagesDuringTeardownStillReachTheirOwnWindow) {
    PlainWindow window;
    ASSERT_TRUE(window.Create(L"Quorvane", {10, 10}, {300, 200}));
    DestroyWindow(window.window_handle());
    // WM_GETTEXT arrives after WM_DESTROY cleared window_handle; its default handling must still
    // be given the window it was sent to.
    EXPECT_EQ(window.title_while_destroyed, L"Quorvane");
}

// A DPI change to 144 comes with a suggested rectangle at 40,50 of 450x300. The window must take
// exactly that position and size, not a size it works out for itself.
TEST(Win32Window, MovesToTheRectangleSuggestedForANewDpi) {
    PlainWindow window;
    ASSERT_TRUE(window.Create(L"dpi", {10, 10}, {300, 200}));
    RECT suggested{40, 50, 40 + 450, 50 + 300};
    // WM_DPICHANGED carries the new DPI in both halves of wParam and a pointer to the suggested
    // RECT in lParam.
    SendMessageW(window.window_handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(window.window_handle(), &now);
    EXPECT_EQ(now.left, 40);
    EXPECT_EQ(now.top, 50);
    EXPECT_EQ(now.right - now.left, 450);
    EXPECT_EQ(now.bottom - now.top, 300);
}

// Records the dark-mode attribute instead of asking the DWM.
class ThemeTest : public ::testing::Test {
protected:
    // Keeps the previous setter so TearDown can put it back, which leaves later tests with the
    // setter they expect.
    void SetUp() override { _previous = ReplaceWindowAttributeSetter(Record); }
    void TearDown() override { ReplaceWindowAttributeSetter(_previous); }

    // Only calls with attribute 20 and a BOOL-sized value are recorded. Every call reports
    // success, so the window code goes on as if the call had worked.
    static HRESULT WINAPI Record(HWND, DWORD attribute, LPCVOID value, DWORD size) {
        if (attribute == 20 && size == sizeof(BOOL)) {
            calls.push_back(*static_cast<const BOOL*>(value));
        }
        return S_OK;
    }
    // Static because Record is a plain function pointer with no object to write to; each test
    // clears it before the step it checks.
    static inline std::vector<BOOL> calls;

    // The user's AppsUseLightTheme value is saved here and restored when the fixture is destroyed,
    // so the cases below can overwrite or delete it.
    ScopedRegistryValue theme{HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              L"AppsUseLightTheme"};

private:
    WindowAttributeSetter _previous = nullptr;
};

// A DWORD of 0 must make the title bar dark and 1 light. A string value or a missing value must
// leave the attribute untouched, with no call at all.
TEST_F(ThemeTest, TitleBarFollowsTheAppsThemeChoiceWhenTheWindowIsMade) {
    struct Case {
        const char* name;
        std::optional<DWORD> dword;
        std::optional<std::wstring> text;
        std::vector<BOOL> dark;
    };
    const Case cases[] = {
        {"dark apps", 0u, std::nullopt, {TRUE}},
        {"light apps", 1u, std::nullopt, {FALSE}},
        {"a text value is no choice", std::nullopt, L"0", {}},
        {"no value", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // Starts each case from no value, so a DWORD left by the previous case cannot leak into a
        // string or missing-value case.
        theme.Remove();
        if (c.dword) {
            theme.SetDword(*c.dword);
        }
        if (c.text) {
            theme.SetString(*c.text);
        }
        // Cleared right before the window is made, so only the calls made while creating this
        // window are compared.
        calls.clear();
        PlainWindow window;
        ASSERT_TRUE(window.Create(L"theme", {10, 10}, {300, 200}));
        EXPECT_EQ(calls, c.dark) << c.name;
    }
}

// Creates the window with the light setting, switches the registry to dark, and clears the record.
// Only the messages sent afterwards can cause the calls being checked.
TEST_F(ThemeTest, TitleBarFollowsASwitchWhileTheWindowIsOpen) {
    theme.SetDword(1);
    PlainWindow window;
    ASSERT_TRUE(window.Create(L"theme", {10, 10}, {300, 200}));
    theme.SetDword(0);
    calls.clear();

    // An ImmersiveColorSet setting change makes the window read the registry again; at this point
    // it reads 0, which gives one dark call.
    SendMessageW(window.window_handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_EQ(calls, std::vector<BOOL>{TRUE});
    SendMessageW(window.window_handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
    SendMessageW(window.window_handle(), WM_SETTINGCHANGE, 0, 0);
    // A different setting name, or none at all, must not touch the title bar, so the count stays
    // at 1.
    EXPECT_EQ(calls.size(), 1u) << "other setting changes leave the title bar alone";

    theme.SetDword(1);
    // A colourization change also makes the window read the registry again, which now gives light,
    // so FALSE is added.
    SendMessageW(window.window_handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    EXPECT_EQ(calls, (std::vector<BOOL>{TRUE, FALSE}));
}

// A host window with the stand-in engine and a bundle in a temporary folder.
class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = LoadEngineLibrary(testing::BuildFolder().wstring()).api;
        ASSERT_NE(engine, nullptr);
        testing::MakeDataFolder(folder.path() / L"data");
    }

    std::unique_ptr<HostWindow> MakeWindow() {
        // The project points at the temporary folder with data as the data folder name, so each
        // test can change the bundle before it makes its window.
        return std::make_unique<HostWindow>(*engine, MakeEngineProject(folder.path().wstring(), L"data"));
    }

    const QuorvaneEngineApi* engine = nullptr;
    TempFolder folder;
    // Declared after folder because members are built in declaration order and the journal path
    // uses folder.path(). Destruction runs in the reverse order, so the journal is destroyed
    // before the folder is removed.
    Journal journal{folder.path() / L"journal.txt"};
};

// Create must leave the window hidden with no frame drawn yet. After the queued messages are
// handled, the first frame is drawn while the window is still hidden, then the window is shown
// with the engine's view as a child that fills its client area.
TEST_F(HostWindowTest, StaysHiddenUntilTheEnginesFirstFrameThenShowsWithTheViewFillingIt) {
    auto window = MakeWindow();
    ASSERT_TRUE(window->Create(L"Quorvane", {10, 10}, {640, 480}));
    HWND handle = window->window_handle();
    EXPECT_FALSE(IsWindowVisible(handle));
    EXPECT_TRUE(journal.LinesStartingWith("frame").empty());

    // The first frame is only drawn once the messages queued by Create are dispatched.
    PumpPendingMessages();
    // The frame line records that the window was still hidden while the frame was drawn, at the
    // position and size passed to Create.
    EXPECT_EQ(journal.LinesStartingWith("frame"), std::vector<std::string>{"frame 1 top-level-visible=0 window=10,10 640x480"});
    EXPECT_TRUE(IsWindowVisible(handle));

    HWND view = window->content_handle();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetParent(view), handle);
    RECT client{};
    RECT content{};
    GetClientRect(handle, &client);
    GetClientRect(view, &content);
    EXPECT_EQ(content.right, client.right);
    EXPECT_EQ(content.bottom, client.bottom);
    // The view controller must be created at the client size, which is smaller than the 640x480
    // outer size by the frame and title bar.
    EXPECT_EQ(journal.LinesStartingWith("create-view-controller"),
              std::vector<std::string>{"create-view-controller " + std::to_string(client.right) + "x" +
                                       std::to_string(client.bottom)});
}

TEST_F(HostWindowTest, RegistersTheSevenPluginsInOrderEachWithItsOwnRegistrar) {
    auto window = MakeWindow();
    ASSERT_TRUE(window->Create(L"Quorvane", {10, 10}, {640, 480}));
    const std::vector<std::string> expected = {
        "plugin CloudFirestorePluginCApi registrar=CloudFirestorePluginCApi",
        "plugin FileSelectionPlugin registrar=FileSelectionPlugin",
        "plugin FirebaseAuthPluginCApi registrar=FirebaseAuthPluginCApi",
        "plugin FirebaseCorePluginCApi registrar=FirebaseCorePluginCApi",
        "plugin FirebaseStoragePluginCApi registrar=FirebaseStoragePluginCApi",
        "plugin PdfPrintingPlugin registrar=PdfPrintingPlugin",
        "plugin UrlLaunchPlugin registrar=UrlLaunchPlugin",
    };
    EXPECT_EQ(journal.LinesStartingWith("plugin"), expected);
}

// A font change while the view controller exists reaches the engine once. After the window is
// destroyed, the controller is released and a broadcast font change leaves the count at 1.
TEST_F(HostWindowTest, FontChangesReachTheEngineOnlyWhileItRuns) {
    auto window = MakeWindow();
    ASSERT_TRUE(window->Create(L"Quorvane", {10, 10}, {640, 480}));
    SendMessageW(window->window_handle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(journal.LinesStartingWith("reload-system-fonts").size(), 1u);

    DestroyWindow(window->window_handle());
    EXPECT_EQ(window->view_controller(), nullptr);
    EXPECT_EQ(journal.LinesStartingWith("destroy-view-controller").size(), 1u);
    // HWND_BROADCAST reaches only top-level windows that still exist, so the destroyed host window
    // cannot pass it on.
    SendMessageW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(journal.LinesStartingWith("reload-system-fonts").size(), 1u);
}

TEST_F(HostWindowTest, AnApplicationThatFailsToStartTakesTheHiddenWindowDown) {
    ScopedEnvironment fails(L"QUORVANE_STANDIN_APP", L"fail-start");
    auto window = MakeWindow();
    ASSERT_TRUE(window->Create(L"Quorvane", {10, 10}, {640, 480}));
    HWND handle = window->window_handle();
    // Asks for a WM_QUIT when the window is destroyed, which PumpPendingMessages then reports as
    // true.
    window->SetQuitOnDestroy(true);

    // Handling the queued messages is where the start fails: the window is destroyed and a quit is
    // posted.
    EXPECT_TRUE(PumpPendingMessages()) << "the message loop is told to end";
    EXPECT_TRUE(window->start_failed());
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window->view_controller(), nullptr);
    EXPECT_TRUE(journal.LinesStartingWith("frame").empty());
}

// Removing icudtl.dat from the data folder makes the engine fail to start. Create must then return
// false after one create-failed line and before any plug-in is registered.
TEST_F(HostWindowTest, CreateFailsWhenTheEngineCannotStartFromTheBundle) {
    std::filesystem::remove(folder.path() / L"data" / L"icudtl.dat");
    auto window = MakeWindow();
    EXPECT_FALSE(window->Create(L"Quorvane", {10, 10}, {640, 480}));
    EXPECT_EQ(journal.LinesStartingWith("create-failed").size(), 1u);
    EXPECT_EQ(journal.LinesStartingWith("plugin").size(), 0u);
}

}  // namespace
}  // namespace quorvane::host
