/*
 * Tests how the launcher reads, checks and replaces app\current.txt. The tests call its version
 * functions directly, without starting the stub, and use the fixture for a fresh install folder
 * and for raw file access. Because raw bytes are written and read back outside the functions under
 * test, an error in one direction cannot hide one in the other.
 */
#include "StubTestSupport.h"

namespace
{

using VersionFileTest = StubTest;

// One file content and the expected outcome; version is compared only when ok is true.
struct ReadCase
{
    const char* name;
    std::string bytes;
    bool ok;
    std::wstring version;
};

TEST_F(VersionFileTest, ReadsTheFirstLineTrimmed)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Some literals are split after a hex escape because a digit that followed directly would be
    // taken as part of the escape.
    const ReadCase cases[] = {
        {"mark, blanks, CR LF", bom + "  1.2.3 \r\n", true, L"1.2.3"},
        {"no line end", "1.2.3", true, L"1.2.3"},
        {"tabs and a second line", "\t2.0\t\nignored\n", true, L"2.0"},
        {"CR alone ends the line", "3.1\rrest", true, L"3.1"},
        {"inner blank kept", "4 beta\n", true, L"4 beta"},
        {"UTF-8 text", "\xE7\x89\x88" "1\n", true, L"\x7248" L"1"},
        {"empty file", "", false, L""},
        {"mark only", bom, false, L""},
        {"blank first line", "   \r\n1.0\n", false, L""},
        {"mark not at the start is text", " " + bom + "1\n", true, L"\xFEFF" L"1"},
        {"invalid UTF-8", "1.\xFF\n", false, L""},
        {"127 characters", std::string(127, 'a') + "\n", true, std::wstring(127, L'a')},
        {"128 characters", std::string(128, 'a') + "\n", false, L""},
        // 85 three-byte characters fill the 255 bytes read; 86 do not fit.
        {"line of 255 bytes", [] { std::string s; for (int i = 0; i < 85; ++i) s += "\xE7\x89\x88"; return s; }(),
         true, std::wstring(85, L'\x7248')},
        {"line past 255 bytes", [] { std::string s; for (int i = 0; i < 90; ++i) s += "\xE7\x89\x88"; return s; }(),
         false, L""},
        {"NUL ends the text", std::string("5.0\0junk", 8), true, L"5.0"},
    };
    // write replaces the file on each pass, so no case sees the bytes of the one before.
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(L"app\\current.txt", c.bytes);
        wchar_t version[kVersionCapacity];
        EXPECT_EQ(read_version_file(at(L"app\\current.txt").c_str(), version), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(std::wstring(version), c.version);
        }
    }
}

TEST_F(VersionFileTest, RefusesVersionsThatCouldLeaveTheAppFolder)
{
    // Covers separators, a drive colon, dot names, a double dot inside a name, and characters not
    // allowed in file names. The two accepted names below show that single dots are fine, even in
    // front.
    const char* unsafe[] = {"..", ".", "..\\outside", "../outside", "a\\b", "a/b", "C:x", "1..2", "say\"hi\"",
                            "a|b", "a*", "tab\tinside"};
    for (const char* text : unsafe)
    {
        SCOPED_TRACE(text);
        write(L"app\\current.txt", std::string(text) + "\n");
        wchar_t version[kVersionCapacity];
        EXPECT_FALSE(read_version_file(at(L"app\\current.txt").c_str(), version));
    }
    EXPECT_TRUE(version_is_safe(L"1.2.3-rc.1"));
    EXPECT_TRUE(version_is_safe(L".hidden"));
}

TEST_F(VersionFileTest, MissingFileReadsNothing)
{
    // SetUp makes the install folder but not app, so the parent folder is missing here as well.
    wchar_t version[kVersionCapacity];
    EXPECT_FALSE(read_version_file(at(L"app\\current.txt").c_str(), version));
}

TEST_F(VersionFileTest, WriteReplacesTheWholeFile)
{
    // The old content is longer than the new and has a mark and a second line, so anything left of
    // it would show in the comparison.
    write(L"app\\current.txt", "\xEF\xBB\xBF" "10.20.30-a-much-longer-version\r\nsecond line\r\n");
    ASSERT_TRUE(write_version_file(at(L"app\\current.txt").c_str(), L"1.2\x7248"));
    EXPECT_EQ(read(L"app\\current.txt"), "1.2\xE7\x89\x88\n");
    EXPECT_FALSE(exists(L"app\\current.txt.tmp"));

    wchar_t version[kVersionCapacity];
    ASSERT_TRUE(read_version_file(at(L"app\\current.txt").c_str(), version));
    EXPECT_EQ(std::wstring(version), L"1.2\x7248");
}

TEST_F(VersionFileTest, WriteCreatesAMissingFile)
{
    // write_version_file gets an existing folder here; only the file itself is missing.
    make_folder(L"app");
    ASSERT_TRUE(write_version_file(at(L"app\\current.txt").c_str(), L"7"));
    EXPECT_EQ(read(L"app\\current.txt"), "7\n");
}

TEST_F(VersionFileTest, FailedWriteLeavesTheOldFile)
{
    write(L"app\\current.txt", "1.0\n");

    // The temporary file cannot be made.
    make_folder(L"app\\current.txt.tmp");
    EXPECT_FALSE(write_version_file(at(L"app\\current.txt").c_str(), L"2.0"));
    EXPECT_EQ(read(L"app\\current.txt"), "1.0\n");
    // Clears the blocking folder so that the next failure can come only from the open handle.
    RemoveDirectoryW(at(L"app\\current.txt.tmp").c_str());

    // The file cannot be replaced while another program has it open.
    HANDLE holder = CreateFileW(at(L"app\\current.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_version_file(at(L"app\\current.txt").c_str(), L"2.0"));
    // Closed before the last case, so that only the text can make that write fail.
    CloseHandle(holder);
    EXPECT_EQ(read(L"app\\current.txt"), "1.0\n");
    EXPECT_FALSE(exists(L"app\\current.txt.tmp"));

    // Unpaired surrogates have no UTF-8 form.
    EXPECT_FALSE(write_version_file(at(L"app\\current.txt").c_str(), L"2.\xD800"));
    EXPECT_EQ(read(L"app\\current.txt"), "1.0\n");
}

} // namespace
