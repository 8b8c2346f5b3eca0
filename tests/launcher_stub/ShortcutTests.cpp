#include "ShellLinkReader.h"
#include "StubTestSupport.h"

namespace
{

constexpr GUID kLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kDesktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr GUID kPrograms = {0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
constexpr GUID kAppUserModel = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};

class ShortcutTest : public StubTest
{
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        // A usable install, so a shortcut option that fell through would start
        // the script or swap the runtime.
        ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\Korvane.exe").c_str(), at(L"Korvane.exe").c_str(), FALSE));
        add_runtime();
        add_runtime(L"python.next", "staged");
        add_version(L"1.0");
        write(L"app\\current.txt", "1.0\n");
    }

    void TearDown() override
    {
        EXPECT_TRUE(runs().empty());
        EXPECT_TRUE(exists(L"python.next"));
        EXPECT_TRUE(messages_.empty());
        StubTest::TearDown();
    }

    std::wstring link_in(bool desktop) const { return (desktop ? desktop_ : programs_) + L"\\Korvane.lnk"; }
    bool link_exists(bool desktop) const
    {
        return GetFileAttributesW(link_in(desktop).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void put_link(bool desktop) const
    {
        HANDLE file = CreateFileW(link_in(desktop).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }

    void expect_shortcut(bool desktop) const
    {
        SCOPED_TRACE(desktop ? "desktop" : "start menu");
        ShellLink link;
        std::string error;
        ASSERT_TRUE(read_shell_link(read_whole_file(link_in(desktop)), link, error)) << error;
        EXPECT_TRUE(IsEqualGUID(link.link_class, kLinkClass));
        EXPECT_EQ(link.target, at(L"Korvane.exe"));
        EXPECT_EQ(link.working_folder, folder());
        EXPECT_EQ(link.icon_location, at(L"Korvane.exe"));
        EXPECT_EQ(link.icon_index, 0);
        EXPECT_EQ(link.description, L"Play and update Korvane");
        EXPECT_TRUE(link.arguments.empty());
        // Windows keeps the property store in the file; wine's shell does not
        // write one, and there the recorded calls below stand for it.
        for (const ShellLinkProperty& property : link.properties)
        {
            if (IsEqualGUID(property.format, kAppUserModel) && property.id == 5)
            {
                EXPECT_EQ(property.type, 31);
                EXPECT_EQ(property.text, L"Korvane.Launcher");
            }
        }
    }

    // Each shell link asked for is the shell's own, in process, and gets the
    // application's identity as a wide string, committed.
    void expect_identity_set(std::size_t links) const
    {
        ASSERT_EQ(classes_created_.size(), links);
        ASSERT_EQ(properties_set_.size(), links);
        for (std::size_t i = 0; i < links; ++i)
        {
            EXPECT_TRUE(IsEqualGUID(classes_created_[i], kLinkClass));
            EXPECT_EQ(create_contexts_[i], static_cast<DWORD>(CLSCTX_INPROC_SERVER));
            EXPECT_TRUE(IsEqualGUID(properties_set_[i].key.fmtid, kAppUserModel));
            EXPECT_EQ(properties_set_[i].key.pid, 5u);
            EXPECT_EQ(properties_set_[i].type, 31);
            EXPECT_EQ(properties_set_[i].text, L"Korvane.Launcher");
        }
        EXPECT_EQ(property_commits_, static_cast<int>(links));
    }

    void expect_folders_asked(const std::vector<GUID>& expected) const
    {
        ASSERT_EQ(folders_asked_.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(IsEqualGUID(folders_asked_[i], expected[i])) << i;
    }
};

TEST_F(ShortcutTest, ShortcutsOnCreatesBoth)
{
    EXPECT_EQ(run(L"--shortcuts on"), 0);
    expect_folders_asked({kDesktop, kPrograms});
    expect_identity_set(2);
    expect_shortcut(true);
    expect_shortcut(false);

    // Again: the links are overwritten.
    EXPECT_EQ(run(L"--shortcuts on"), 0);
    expect_shortcut(true);
    expect_shortcut(false);
}

// "C:" alone would make the shortcut start the program in whatever folder is
// current on drive C.
TEST_F(ShortcutTest, ShortcutToAProgramAtTheRootOfADrive)
{
    module_path_ = L"C:\\Korvane.exe";
    EXPECT_EQ(run(L"--desktop-shortcut on"), 0);
    ShellLink link;
    std::string error;
    ASSERT_TRUE(read_shell_link(read_whole_file(link_in(true)), link, error)) << error;
    EXPECT_EQ(link.working_folder, L"C:\\");
    EXPECT_EQ(link.icon_location, L"C:\\Korvane.exe");
}

TEST_F(ShortcutTest, DesktopShortcutOnCreatesOnlyThatOne)
{
    EXPECT_EQ(run(L"--desktop-shortcut on"), 0);
    expect_folders_asked({kDesktop});
    expect_identity_set(1);
    expect_shortcut(true);
    EXPECT_FALSE(link_exists(false));
}

struct OptionCase
{
    const char* name;
    const wchar_t* arguments;
    bool desktop_before;
    bool programs_before;
    bool desktop_after;
    bool programs_after;
};

TEST_F(ShortcutTest, OptionsDecideWhatIsCreatedAndRemoved)
{
    const OptionCase cases[] = {
        {"off removes both", L"--shortcuts off", true, true, false, false},
        {"missing links count as removed", L"--shortcuts off", false, false, false, false},
        {"only the exact on creates", L"--shortcuts ON", true, true, false, false},
        {"any other value removes", L"--desktop-shortcut yes", true, true, false, true},
        {"only the first option counts", L"--desktop-shortcut off --shortcuts on", true, false, false, false},
        {"an option after other arguments", L"play --desktop-shortcut on", false, false, true, false},
    };
    for (const OptionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteFileW(link_in(true).c_str());
        DeleteFileW(link_in(false).c_str());
        if (c.desktop_before)
            put_link(true);
        if (c.programs_before)
            put_link(false);
        EXPECT_EQ(run(c.arguments), 0);
        EXPECT_EQ(link_exists(true), c.desktop_after);
        EXPECT_EQ(link_exists(false), c.programs_after);
    }
}

TEST_F(ShortcutTest, FolderThatCannotBeFoundFails)
{
    desktop_result_ = E_FAIL;
    // The Start-menu shortcut is still made, but the run fails.
    EXPECT_EQ(run(L"--shortcuts on"), 1);
    expect_folders_asked({kDesktop, kPrograms});
    expect_shortcut(false);

    EXPECT_EQ(run(L"--desktop-shortcut off"), 1);
    EXPECT_EQ(run(L"--shortcuts off"), 1);
    EXPECT_FALSE(link_exists(false));
}

TEST_F(ShortcutTest, RemovalWhereTheFolderIsMissingSucceeds)
{
    put_link(true);
    // The Start-menu folder is named but not there: neither is its link.
    programs_ = root_ + L"\\NoPrograms";
    EXPECT_EQ(run(L"--shortcuts off"), 0);
    EXPECT_FALSE(link_exists(true));
}

TEST_F(ShortcutTest, LinkThatCannotBeRemovedFails)
{
    put_link(true);
    HANDLE holder = CreateFileW(link_in(true).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run(L"--desktop-shortcut off"), 1);
    CloseHandle(holder);
    EXPECT_TRUE(link_exists(true));
}

// The shell link holds paths of fewer than MAX_PATH characters. A longer
// target is not kept whole, though the link is still saved without complaint:
// such a shortcut would start nothing, or whatever its remains name.
TEST_F(ShortcutTest, TargetMustFitTheLink)
{
    struct Case
    {
        const char* name;
        std::size_t target_length;
        int exit;
    };
    const Case cases[] = {
        {"259 characters", 259, 0},
        {"260 characters", 260, 1},
        {"300 characters", 300, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        put_link(true);
        // C:\ddd...\Korvane.exe
        const std::wstring program_folder = L"C:\\" + std::wstring(c.target_length - 15, L'd');
        module_path_ = program_folder + L"\\Korvane.exe";
        ASSERT_EQ(module_path_.size(), c.target_length);
        EXPECT_EQ(run(L"--desktop-shortcut on"), c.exit);
        const std::string bytes = read_whole_file(link_in(true));
        if (c.exit != 0)
        {
            // The link that was there is left as put_link made it: empty.
            EXPECT_EQ(bytes.size(), 0u);
            continue;
        }
        ShellLink link;
        std::string error;
        ASSERT_TRUE(read_shell_link(bytes, link, error)) << error;
        EXPECT_EQ(link.target, module_path_);
        EXPECT_EQ(link.working_folder, program_folder);
    }
}

// A link that did not take its target or working folder is not saved.
TEST_F(ShortcutTest, LinkThatRefusesItsPathsIsNotSaved)
{
    for (const char* setter : {"SetPath", "SetWorkingDirectory"})
    {
        SCOPED_TRACE(setter);
        put_link(true);
        refused_setter_ = setter;
        EXPECT_EQ(run(L"--desktop-shortcut on"), 1);
        EXPECT_EQ(read_whole_file(link_in(true)).size(), 0u);
    }
}

TEST_F(ShortcutTest, LinkThatCannotBeSavedFails)
{
    // A folder in the link's place.
    CreateDirectoryW(link_in(true).c_str(), nullptr);
    EXPECT_EQ(run(L"--desktop-shortcut on"), 1);
    RemoveDirectoryW(link_in(true).c_str());
}

} // namespace
