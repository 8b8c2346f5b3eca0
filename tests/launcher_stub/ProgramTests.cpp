// Korvane.exe as built: its entry, its resources and the Windows calls behind
// the seam.
#include "ShellLinkReader.h"
#include "StubTestSupport.h"

#include <cstring>

namespace
{

// Runs the built executable as a separate process inside a scratch install. SetUp copies it in, a
// test lays out runtimes, versions and pointer files around it, and run_program starts it. The
// recorded runs then show what it launched.
class ProgramTest : public StubTest
{
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\Korvane.exe").c_str(), at(L"Korvane.exe").c_str(), FALSE));
    }

    // Runs the copy in F from another working folder; the exit code, or -2
    // when it could not be run or did not end within a minute.
    int run_program(const std::wstring& arguments) const
    {
        // The path is quoted so that blanks in the folder don't split it. The arguments are
        // appended untouched, so the quoting inside them is up to the test.
        std::wstring command = L"\"" + at(L"Korvane.exe") + L"\" " + arguments;
        STARTUPINFOW startup;
        std::memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        // CreateProcessW may write into the command line, so it gets the buffer of a local,
        // non-const string. Naming the program separately keeps Windows from searching for it.
        if (!CreateProcessW(at(L"Korvane.exe").c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            root_.c_str(), &startup, &process))
            return -2;
        CloseHandle(process.hThread);
        DWORD code = static_cast<DWORD>(-2);
        // The exit code is asked for only after the wait succeeds, because a process still running
        // would report STILL_ACTIVE (259) as if it were its code.
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process.hProcess, &code))
            code = static_cast<DWORD>(-2);
        CloseHandle(process.hProcess);
        return static_cast<int>(code);
    }
};

// Version 2.0.0 exits with 2, which leads to a start of the previous version, whose 0 becomes the
// program's own exit code.
TEST_F(ProgramTest, SwapsStartsAndRollsBack)
{
    add_runtime(L"python", "installed");
    add_runtime(L"python.next", "staged");
    add_version(L"2.0.0", "exit 2\n");
    add_version(L"1.9.5", "exit 0\n");
    write(L"app\\current.txt", "2.0.0\n");
    write(L"app\\previous.txt", "1.9.5\n");

    EXPECT_EQ(run_program(L"hello \"big world\""), 0);

    EXPECT_EQ(read(L"python\\id.txt"), "staged\n");
    EXPECT_FALSE(exists(L"python.next"));
    const std::vector<RuntimeRun> started = runs();
    // Fatal on a mismatch, since the lines below index both runs.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].command, expected_command(L"2.0.0", L"hello \"big world\""));
    EXPECT_EQ(started[1].command, expected_command(L"1.9.5", L"hello \"big world\"", L"--rolled-back 2.0.0"));
    // Both runs report the staged runtime, so the swap has to come before the first start, not
    // between the two.
    for (const RuntimeRun& run : started)
    {
        EXPECT_EQ(run.folder, narrow(folder()));
        EXPECT_EQ(run.root, narrow(folder()));
        EXPECT_EQ(run.runtime, "staged");
    }
    EXPECT_EQ(read(L"app\\current.txt"), "1.9.5\n");
    EXPECT_FALSE(exists(L"app\\previous.txt"));
}

// Blanks and non-ASCII characters in the install folder and a blank in the
// failed version: every path and the rolled-back version arrive whole.
TEST_F(ProgramTest, InstallFolderWithBlanksAndNonAsciiNames)
{
    // Moves the install after SetUp has already copied the program to the old place, hence the
    // second copy below.
    install_ = root_ + L"\\Kor vane \x7248\x672C";
    ASSERT_TRUE(CreateDirectoryW(install_.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\Korvane.exe").c_str(), at(L"Korvane.exe").c_str(), FALSE));
    add_runtime(L"python", "installed");
    add_runtime(L"python.next", "staged");
    add_version(L"2.0 beta", "exit 2\n");
    add_version(L"1.9.5", "exit 0\n");
    write(L"app\\current.txt", "2.0 beta\n");
    write(L"app\\previous.txt", "1.9.5\n");

    EXPECT_EQ(run_program(L"hello \"big world\""), 0);

    const std::vector<RuntimeRun> started = runs();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].command, expected_command(L"2.0 beta", L"hello \"big world\""));
    // The failed version is quoted here because of its blank; 2.0.0 in the test above is passed
    // bare.
    EXPECT_EQ(started[1].command,
              expected_command(L"1.9.5", L"hello \"big world\"", L"--rolled-back \"2.0 beta\""));
    for (const RuntimeRun& run : started)
    {
        EXPECT_EQ(run.folder, narrow(folder()));
        EXPECT_EQ(run.root, narrow(folder()));
        EXPECT_EQ(run.runtime, "staged");
    }
    EXPECT_EQ(read(L"app\\current.txt"), "1.9.5\n");
}

// The argument text reaches the script as the program was given it: characters
// outside ASCII and the local code page, tabs, runs of blanks, quotes.
TEST_F(ProgramTest, ArgumentTextArrivesWhole)
{
    add_runtime();
    add_version(L"1.0", "exit 0\n");
    write(L"app\\current.txt", "1.0\n");
    // A hex escape takes in every hex digit that follows, so \x00F6 ends only because "r" is not
    // one. The pair \xD83D\xDE80 is a single character stored as two UTF-16 units.
    const std::wstring text = L"\x7248\x672C --name=\"K\x00F6rvane \xD83D\xDE80\"\t--b   \"  c  \"";
    EXPECT_EQ(run_program(text), 0);
    const std::vector<RuntimeRun> started = runs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command, expected_command(L"1.0", text));
}

TEST_F(ProgramTest, ExitCodes)
{
    // Under wine without a display a message box returns at once, so the
    // failure paths end with their codes.
    EXPECT_EQ(run_program(L""), 1);

    // A version without a runtime still gives 1, not 86, as nothing can run its script.
    add_version(L"1.0", "exit 86\n");
    write(L"app\\current.txt", "1.0\n");
    EXPECT_EQ(run_program(L""), 1);

    add_runtime();
    EXPECT_EQ(run_program(L""), 86);
    // This is 0xC0000005 read as a signed int, the code of a process ended by an access violation.
    // It checks that codes with the top bit set pass through unchanged.
    write(L"app\\1.0\\launcher\\start.pyw", "exit -1073741819\n");
    EXPECT_EQ(run_program(L""), -1073741819);
    write(L"app\\1.0\\launcher\\start.pyw", "exit 0\n");
    EXPECT_EQ(run_program(L""), 0);
    // Only the runs made after add_runtime count; the two failures before it started no script.
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(ProgramTest, DesktopShortcutInTheRealDesktop)
{
    wchar_t* place = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &place)));
    const std::wstring link = std::wstring(place) + L"\\Korvane.lnk";
    // The shell allocates the path and the caller must free it, which is done once it has been
    // copied into link.
    CoTaskMemFree(place);

    EXPECT_EQ(run_program(L"--desktop-shortcut on"), 0);
    ShellLink parsed;
    std::string error;
    ASSERT_TRUE(read_shell_link(read_whole_file(link), parsed, error)) << error;
    EXPECT_EQ(parsed.target, at(L"Korvane.exe"));
    EXPECT_EQ(parsed.working_folder, folder());

    EXPECT_EQ(run_program(L"--desktop-shortcut off"), 0);
    EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
    // Removing a link that is already gone counts as success.
    EXPECT_EQ(run_program(L"--desktop-shortcut off"), 0);
}

// Returns a copy of the resource's bytes, or an empty string when it can't be found or loaded, so
// a missing resource shows up as a failed check in the caller.
std::string resource(HMODULE module, const wchar_t* type, WORD id)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    return data != nullptr ? std::string(static_cast<const char*>(data), SizeofResource(module, found)) : std::string();
}

// Reads up to four bytes, low byte first: 00 01 gives 256. Bytes past the end count as zero, so
// callers check sizes separately.
std::uint32_t little(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Reads four bytes, high byte first, as PNG stores its numbers: 00 00 01 00 gives 256.
std::uint32_t big(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The last parameter carries the address of the caller's int counter; returning TRUE keeps the
// enumeration going.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

TEST_F(ProgramTest, IconGroupAndManifest)
{
    // Mapped as data only: none of the program's code runs, yet the resource functions accept the
    // handle.
    HMODULE module = LoadLibraryExW(at(L"Korvane.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);

    int groups = 0;
    EnumResourceNamesW(module, RT_GROUP_ICON, count_name, reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, 1);
    const std::string group = resource(module, RT_GROUP_ICON, 1);
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(little(group, 2, 2), 1u);
    const unsigned sizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    ASSERT_EQ(little(group, 4, 2), 10u);
    // A 6-byte header and ten 14-byte entries make 146 bytes. Entries in a resource end with a
    // 2-byte icon id, where those in an .ico file have a 4-byte offset.
    ASSERT_EQ(group.size(), 6u + 10 * 14);
    for (std::size_t i = 0; i < 10; ++i)
    {
        SCOPED_TRACE(sizes[i]);
        const std::size_t entry = 6 + 14 * i;
        // Width and height have one byte each, so 256 is stored as 0 while 48 stays 48.
        EXPECT_EQ(little(group, entry, 1), sizes[i] % 256);
        EXPECT_EQ(little(group, entry + 1, 1), sizes[i] % 256);
        EXPECT_EQ(little(group, entry + 6, 2), 32u);
        const std::string image = resource(module, RT_ICON, static_cast<WORD>(little(group, entry + 12, 2)));
        EXPECT_EQ(image.size(), little(group, entry + 8, 4));
        // An image may be a PNG or a bitmap. Searching backwards from position 0 matches only a
        // prefix.
        if (image.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        {
            // Width and height follow the 8-byte signature and the 4-byte length and 4-byte type
            // of the first chunk, hence offsets 16 and 20.
            EXPECT_EQ(big(image, 16), sizes[i]);
            EXPECT_EQ(big(image, 20), sizes[i]);
            EXPECT_EQ(image.substr(24, 2), std::string("\x08\x06", 2)); // 8 bits a channel, RGBA
        }
        else
        {
            EXPECT_EQ(little(image, 0, 4), 40u);
            EXPECT_EQ(little(image, 4, 4), sizes[i]);
            // The bitmap height covers the colour rows and the mask rows together, so a 32-pixel
            // icon says 64.
            EXPECT_EQ(little(image, 8, 4), 2 * sizes[i]);
            EXPECT_EQ(little(image, 14, 2), 32u);
        }
    }

    int manifests = 0;
    EnumResourceNamesW(module, RT_MANIFEST, count_name, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
    const std::string manifest = resource(module, RT_MANIFEST, 1);
    // These are matched as plain text, so a change of spacing or quotes in the manifest fails the
    // test even if its meaning stays the same.
    const char* parts[] = {
        "level=\"asInvoker\"", "uiAccess=\"false\"", ">true/pm</dpiAware>", ">PerMonitorV2</dpiAwareness>",
        ">UTF-8</activeCodePage>", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
    };
    for (const char* part : parts)
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    FreeLibrary(module);

    // A GUI program: no console window.
    const std::string file = read_whole_file(at(L"Korvane.exe"));
    // The four bytes at 0x3C hold the offset of the PE signature. The explicit length below is
    // needed because the literal contains NULs.
    const std::uint32_t header = little(file, 0x3C, 4);
    ASSERT_EQ(file.substr(header, 4), std::string("PE\0\0", 4));
    // The signature (4) and file header (20) come before the optional header, whose subsystem
    // field is at 68; 2 means GUI, 3 console.
    EXPECT_EQ(little(file, header + 24 + 68, 2), 2u);
}

} // namespace
