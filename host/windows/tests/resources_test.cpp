// The resources that the build puts into quorvane.exe, read back from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvane::host {
namespace {

// Reads quorvane.exe from the folder that holds the test program, so the resources checked are
// those of the build just made.
class ResourcesTest : public ::testing::Test {
protected:
    std::wstring program = (testing::BuildFolder() / L"quorvane.exe").wstring();
};

TEST_F(ResourcesTest, VersionRecordNamesTheProductAndItsVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, record.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000003u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000003u);

    struct Translation {
        WORD language;
        WORD code_page;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, sizeof(Translation));
    // These two values make up the string table key used below: 0409 followed by 04e4, which is
    // 1252 in hex.
    EXPECT_EQ(translation->language, 0x0409);
    EXPECT_EQ(translation->code_page, 1252);

    const std::pair<const wchar_t*, std::wstring> texts[] = {
        {L"FileVersion", L"1.0.0+3"},       {L"ProductVersion", L"1.0.0+3"},
        {L"FileDescription", L"Quorvane"},  {L"InternalName", L"Quorvane"},
        {L"ProductName", L"Quorvane"},      {L"OriginalFilename", L"Quorvane.exe"},
        {L"CompanyName", QUORVANE_COMPANY_NAME_EXPECTED},
    };
    for (const auto& [name, expected] : texts) {
        wchar_t* value = nullptr;
        // A string table under any other language and code page would not be found at this path,
        // and the assertion fails.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
        ASSERT_TRUE(VerQueryValueW(record.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        EXPECT_EQ(std::wstring(value), expected);
    }
}

// Maps the program as a data file and image resource, so its resources can be read without running
// any of its code.
class ProgramImage {
public:
    // _module is null if the load fails; tests check loaded() before calling Resource.
    explicit ProgramImage(const std::wstring& path)
        : _module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ProgramImage() { FreeLibrary(_module); }
    bool loaded() const { return _module != nullptr; }
    std::string Resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(_module, name, type);
        if (found == nullptr) {
            return {};
        }
        // The bytes point into the mapped image and stay valid only while the module is loaded, so
        // they are copied into the returned string.
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(_module, found)));
        return std::string(bytes, SizeofResource(_module, found));
    }

private:
    HMODULE _module;
};

#pragma pack(push, 2)
// The on-disk layout of one icon group entry. Packing to 2 gives 14 bytes, where the default
// alignment would pad the structure to 16 and shift id.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits_per_pixel;
    DWORD size;
    WORD id;
};
#pragma pack(pop)

// Reads four bytes most significant first, as PNG stores them. Each char goes through uint8_t
// first so a byte of 0x80 or above does not spread its sign into the upper bits; 00 00 00 30 gives
// 48.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

TEST_F(ResourcesTest, Icon101IsOne48PixelPngIconOf32BitsPerPixel) {
    ProgramImage image(program);
    ASSERT_TRUE(image.loaded());
    const std::string group = image.Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
    // A 6-byte group header followed by exactly one 14-byte entry, 20 bytes in all.
    ASSERT_EQ(group.size(), 6 + sizeof(IconGroupEntry));
    // Byte 4 is the low byte of the header's image count.
    EXPECT_EQ(uint8_t(group[4]), 1) << "one image";
    IconGroupEntry entry;
    std::memcpy(&entry, group.data() + 6, sizeof entry);
    EXPECT_EQ(entry.width, 48);
    EXPECT_EQ(entry.height, 48);
    EXPECT_EQ(entry.bits_per_pixel, 32);

    const std::string icon = image.Resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    // The shortest PNG start read here is 33 bytes: the 8-byte signature, the IHDR length and
    // type, 13 bytes of IHDR data and 4 bytes of checksum.
    ASSERT_GT(icon.size(), 33u);
    // After the signature come the chunk length at 8 and the type at 12; width, height, bit depth
    // and colour type follow at 16, 20, 24 and 25.
    EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(icon.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(icon, 16), 48u);
    EXPECT_EQ(BigEndian32(icon, 20), 48u);
    EXPECT_EQ(uint8_t(icon[24]), 8) << "8 bits per channel";
    EXPECT_EQ(uint8_t(icon[25]), 6) << "with alpha";
}

// Searches the raw manifest text, so each marker must appear with exactly this spelling, quoting
// and attribute order.
TEST_F(ResourcesTest, ManifestAsksForPerMonitorDpiAwarenessAndTheInvokersRights) {
    ProgramImage image(program);
    ASSERT_TRUE(image.loaded());
    const std::string manifest = image.Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos) << "Windows 10";
}

}  // namespace
}  // namespace quorvane::host
