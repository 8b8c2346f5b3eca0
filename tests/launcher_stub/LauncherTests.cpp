/*
 * Runs the launcher stub against a small install folder and checks its exit code, the scripts it
 * started, its message boxes and the version files it leaves. A test first lays out the runtime,
 * the version folders, current.txt and previous.txt, then calls run() with an argument text and
 * compares runs(), messages_ and the files with what it expects. The script text given to
 * add_version decides how a started version behaves, for instance "exit 2". runs() keeps growing
 * through a test, so tests that loop count from the runs before. LauncherTest holds the shared
 * layouts and checks, ExitCodeTest drives them from a table and RuntimeSwapTest adds the exchange
 * of the Python folder.
 */
#include "StubTestSupport.h"

#include <shellapi.h>

namespace
{

// The tests compare message texts in full, so a change of wording in the stub has to be made here
// too.
const std::wstring kIncomplete =
    L"Korvane's files are incomplete. Run Korvane-Setup.exe again to repair the installation.";
const std::wstring kPythonMissing =
    L"The launcher's Python is missing. Run Korvane-Setup.exe again to repair the installation.";
const std::wstring kCouldNotStart =
    L"The launcher could not be started. Run Korvane-Setup.exe again to repair the installation.";
const std::wstring kCrashLog = L"Korvane could not start. data\\logs\\crash.log in its folder says why.";

// The version files are written with literal "2.0.0" and "1.9.5" in the tests, so a new value here
// needs the same change there.
const std::wstring kNew = L"2.0.0";
const std::wstring kOld = L"1.9.5";

class LauncherTest : public StubTest
{
protected:
    // Every message is an error box without owner, titled "Korvane".
    void expect_messages(const std::vector<std::wstring>& texts) const
    {
        // Stops here on a different count, since the loop would index past the end of messages_ if
        // fewer had been shown.
        ASSERT_EQ(messages_.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
        {
            EXPECT_EQ(messages_[i].text, texts[i]);
            EXPECT_EQ(messages_[i].title, L"Korvane");
            // 0x10 is MB_ICONERROR; the OK button adds nothing because MB_OK is 0.
            EXPECT_EQ(messages_[i].flags, 0x10u);
            EXPECT_EQ(messages_[i].owner, nullptr);
        }
    }

    // The new version is current, the old one previous; both are installed.
    void install_two_versions(const std::string& new_script, const std::string& old_script = "exit 0\n")
    {
        // The two files differ on purpose: current.txt ends in CR LF and previous.txt starts with
        // a UTF-8 byte order mark. The stub has to strip both to find the folders, and a file that
        // it rewrites can be told from one that it left alone.
        add_runtime();
        add_version(kNew, new_script);
        add_version(kOld, old_script);
        write(L"app\\current.txt", "2.0.0\r\n");
        // The literal is split because a hex escape takes in every hex digit that follows: in one
        // piece, \xBF would go on into the 1 of "1.9.5".
        write(L"app\\previous.txt", "\xEF\xBB\xBF" "1.9.5\n");
    }

    // Compares the exact bytes of install_two_versions, so it only fits tests that used that
    // layout. Writing the same version again without its CR or byte order mark would fail here.
    void expect_versions_untouched() const
    {
        EXPECT_EQ(read(L"app\\current.txt"), "2.0.0\r\n");
        EXPECT_EQ(read(L"app\\previous.txt"), "\xEF\xBB\xBF" "1.9.5\n");
        EXPECT_FALSE(exists(L"app\\current.txt.tmp"));
    }

    // A finished rollback has moved the old version's name into current.txt, as plain text with
    // one line feed, and removed previous.txt. With no previous version left, a later failure has
    // nothing to roll back to. The .tmp file, which the new content goes through, must be gone as
    // well.
    void expect_rolled_back() const
    {
        EXPECT_EQ(read(L"app\\current.txt"), "1.9.5\n");
        EXPECT_FALSE(exists(L"app\\previous.txt"));
        EXPECT_FALSE(exists(L"app\\current.txt.tmp"));
    }
};

TEST_F(LauncherTest, StartsTheCurrentVersion)
{
    install_two_versions("exit 0\n");
    EXPECT_EQ(run(L"--from-setup \"two words\""), 0);

    const std::vector<RuntimeRun> started = runs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command, expected_command(kNew, L"--from-setup \"two words\""));
    EXPECT_EQ(started[0].folder, narrow(folder()));
    EXPECT_EQ(started[0].root, narrow(folder()));
    EXPECT_EQ(started[0].runtime, "installed");
    expect_messages({});
    expect_versions_untouched();
}

// The stub must pass its argument text on without parsing and rebuilding it: leading and trailing
// blanks, escaped quotes and characters outside ASCII arrive unchanged.
TEST_F(LauncherTest, ArgumentTextGoesToTheScriptAsGiven)
{
    install_two_versions("exit 0\n");
    const std::wstring texts[] = {
        L"",
        L"--desktop-shortcut",
        L"play --desktop-shortcut",
        L"--shortcuts",
        L"  spaced   \"quoted \\\" text\"  ",
        L"\x7248\x672C --verbose",
    };
    std::size_t count = 0;
    for (const std::wstring& text : texts)
    {
        SCOPED_TRACE(narrow(text));
        EXPECT_EQ(run(text), 0);
        const std::vector<RuntimeRun> started = runs();
        // runs() still holds the starts of the earlier texts, so the count goes up by one each
        // time and back() is the new start.
        ASSERT_EQ(started.size(), ++count);
        EXPECT_EQ(started.back().command, expected_command(kNew, text));
    }
    expect_messages({});
    expect_versions_untouched();
}

// current.txt names a version that has no folder. Nothing was started and failed, so this is no
// rollback: the old version gets no --rolled-back argument and both files keep their bytes.
TEST_F(LauncherTest, FallsBackToPreviousWithoutRewritingCurrent)
{
    add_runtime();
    add_version(kOld);
    write(L"app\\current.txt", "2.0.0\r\n");
    write(L"app\\previous.txt", "1.9.5\n");
    EXPECT_EQ(run(L""), 0);

    const std::vector<RuntimeRun> started = runs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command, expected_command(kOld, L""));
    EXPECT_EQ(read(L"app\\current.txt"), "2.0.0\r\n");
    EXPECT_EQ(read(L"app\\previous.txt"), "1.9.5\n");
}

TEST_F(LauncherTest, VersionThatWouldLeaveTheAppFolderIsNotUsed)
{
    add_runtime();
    // The script the version would reach if it were used as it stands.
    write(L"outside\\launcher\\start.pyw", "exit 0\n");
    // Joined to the app folder, this name leads to the script written above, which exists. Only a
    // check of the name itself, not of the script's presence, keeps it from running.
    write(L"app\\current.txt", "..\\outside\n");
    add_version(kOld);
    write(L"app\\previous.txt", "1.9.5\n");
    EXPECT_EQ(run(L""), 0);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].command, expected_command(kOld, L""));

    // Without previous.txt no usable version is left, so the second run must end with 1 and the
    // message, and the run count stays at 1.
    DeleteFileW(at(L"app\\previous.txt").c_str());
    EXPECT_EQ(run(L""), 1);
    EXPECT_EQ(runs().size(), 1u);
    expect_messages({kIncomplete});
}

TEST_F(LauncherTest, IncompleteFilesWithoutAUsableVersion)
{
    struct Case
    {
        // A null current or previous leaves that file out, while an empty string writes a file
        // without content.
        const char* name;
        const char* current;
        const char* previous;
    };
    const Case cases[] = {
        {"no version files", nullptr, nullptr},
        {"versions without scripts", "2.0.0\n", "1.9.5\n"},
        {"empty files", "", " \t\r\n"},
        {"current without script, no previous", "2.0.0\n", nullptr},
    };
    // The runtime is in place, so the versions are the only thing the stub can complain about.
    add_runtime();
    make_folder(L"app");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes what the case before wrote; otherwise a null entry would still find a file.
        DeleteFileW(at(L"app\\current.txt").c_str());
        DeleteFileW(at(L"app\\previous.txt").c_str());
        if (c.current != nullptr)
            write(L"app\\current.txt", c.current);
        if (c.previous != nullptr)
            write(L"app\\previous.txt", c.previous);
        messages_.clear();
        EXPECT_EQ(run(L""), 1);
        expect_messages({kIncomplete});
    }
    EXPECT_TRUE(runs().empty());
}

// How the script's exit code decides the stub's, with and without a version
// to roll back to.
enum class Previous
{
    None,
    // previous.txt names the very version that failed, which leaves nothing else to try.
    SameVersion,
    Other,
    // previous.txt names another version, but its start.pyw is not there.
    OtherWithoutScript,
};

// One row of the exit code table. previous_exit counts only with Previous::Other, the one choice
// that installs a second script; in the other rows it is 0 and unused.
struct ExitCase
{
    const char* name;
    long long script_exit;
    Previous previous;
    long long previous_exit;
    int stub_exit;
    bool rolled_back;
    bool crash_message;
};

class ExitCodeTest : public LauncherTest, public ::testing::WithParamInterface<ExitCase>
{
};

// Installs the new version with the row's exit code and the previous one as the row asks, runs the
// stub once and checks starts, files and messages. The row "rolled_back_version_fails_too" starts
// 2.0.0, which exits with 2, then 1.9.5, which exits with 5, and the stub returns 5.
TEST_P(ExitCodeTest, DecidesExitAndRollback)
{
    const ExitCase& c = GetParam();
    add_runtime();
    add_version(kNew, "exit " + std::to_string(c.script_exit) + "\n");
    write(L"app\\current.txt", "2.0.0\n");
    // Stays empty for Previous::None, where no file is written. The comparison after the run then
    // relies on read() giving an empty string for a missing file.
    std::string previous_bytes;
    switch (c.previous)
    {
    case Previous::None:
        break;
    case Previous::SameVersion:
        previous_bytes = "2.0.0\n";
        break;
    case Previous::Other:
        add_version(kOld, "exit " + std::to_string(c.previous_exit) + "\n");
        previous_bytes = "1.9.5\n";
        break;
    case Previous::OtherWithoutScript:
        previous_bytes = "1.9.5\n";
        break;
    }
    if (!previous_bytes.empty())
        write(L"app\\previous.txt", previous_bytes);

    EXPECT_EQ(run(L"--go"), c.stub_exit);

    const std::vector<RuntimeRun> started = runs();
    // A rollback adds exactly one start: the old version is not followed by a third try, even if
    // it fails too.
    ASSERT_EQ(started.size(), c.rolled_back ? 2u : 1u);
    EXPECT_EQ(started[0].command, expected_command(kNew, L"--go"));
    if (c.rolled_back)
    {
        // The old version gets the same arguments as the failed one, then the option that names
        // the version it replaces.
        EXPECT_EQ(started[1].command, expected_command(kOld, L"--go", L"--rolled-back 2.0.0"));
        EXPECT_EQ(started[1].root, narrow(folder()));
        expect_rolled_back();
    }
    else
    {
        EXPECT_EQ(read(L"app\\current.txt"), "2.0.0\n");
        EXPECT_EQ(read(L"app\\previous.txt"), previous_bytes);
    }
    // The crash log message depends on the last script that ran: 86 followed by a rollback that
    // ends in 0 shows nothing, while 2 followed by 86 shows it.
    if (c.crash_message)
        expect_messages({kCrashLog});
    else
        expect_messages({});
}

// The rule behind the rows: 0 and negative codes are passed on without a rollback, and a positive
// code from 1 to 2147483647 rolls back if previous.txt names a different version that has its
// script. Without such a version the code itself is returned, and 86 also shows the crash log
// message.
const ExitCase kExitCases[] = {
    {"success", 0, Previous::Other, 0, 0, false, false},
    {"top_bit_set", -1073741819, Previous::Other, 0, -1073741819, false, false},
    {"minus_one", -1, Previous::Other, 0, -1, false, false},
    {"failure_without_previous", 2, Previous::None, 0, 2, false, false},
    {"crash_log_without_previous", 86, Previous::None, 0, 86, false, true},
    {"crash_log_previous_is_the_same", 86, Previous::SameVersion, 0, 86, false, true},
    {"previous_without_script", 3, Previous::OtherWithoutScript, 0, 3, false, false},
    {"rollback", 2, Previous::Other, 0, 0, true, false},
    {"one_rolls_back", 1, Previous::Other, 0, 0, true, false},
    {"largest_positive_rolls_back", 2147483647, Previous::Other, 0, 0, true, false},
    {"crash_log_rolls_back", 86, Previous::Other, 0, 0, true, false},
    {"rolled_back_version_fails_too", 2, Previous::Other, 5, 5, true, false},
    {"rolled_back_version_writes_crash_log", 2, Previous::Other, 86, 86, true, true},
};

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Launcher, ExitCodeTest, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// The version name is written into the old version's command line, where an unquoted blank would
// make two arguments of "2.0 beta".
TEST_F(LauncherTest, FailedVersionWithABlankReachesTheScriptAsOneArgument)
{
    add_runtime();
    add_version(L"2.0 beta", "exit 2\n");
    add_version(kOld);
    write(L"app\\current.txt", "2.0 beta\n");
    write(L"app\\previous.txt", "1.9.5\n");
    EXPECT_EQ(run(L"--go"), 0);

    const std::vector<RuntimeRun> started = runs();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].command, expected_command(L"2.0 beta", L"--go"));
    // Split as the script's runtime splits its command line.
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(widen(started[1].command).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // Copies the strings before LocalFree, which releases the array and its texts as one block.
    const std::vector<std::wstring> arguments(argv, argv + count);
    LocalFree(argv);
    const std::vector<std::wstring> expected = {at(L"python\\pythonw.exe"),
                                                at(L"app\\1.9.5\\launcher\\start.pyw"), L"--go",
                                                L"--rolled-back", L"2.0 beta"};
    EXPECT_EQ(arguments, expected);
    expect_rolled_back();
    expect_messages({});
}

// The arguments of a command line as the script's runtime splits it.
std::vector<std::wstring> split(const std::string& command)
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(widen(command).c_str(), &count);
    std::vector<std::wstring> arguments;
    // If the split fails, argv is null and the result is empty; LocalFree accepts null.
    if (argv != nullptr)
        arguments.assign(argv, argv + count);
    LocalFree(argv);
    return arguments;
}

// An argument text can end inside a quote, as a folder given as "C:\Games\"
// does (the backslash makes its last quote part of the text). What the stub
// puts after the text must still reach the script apart from it, and the
// text's own last argument must stay as it was given.
TEST_F(LauncherTest, ArgumentTextThatEndsInsideAQuote)
{
    // Text put right behind these would change them or be swallowed. The first two leave a quote
    // open, so a plain " --rolled-back" would join the last argument. The last two also end in
    // backslashes: two of them before a closing quote would shrink to one, and three would become
    // one backslash and a literal quote.
    const std::wstring texts[] = {
        L"--dir \"C:\\Games\\\"",
        L"--name \"open to the end",
        L"--dir \"C:\\Games\\\\",
        L"\"a b\" \"c\\\" d\\\\\\",
    };
    std::size_t before = 0;
    for (const std::wstring& text : texts)
    {
        SCOPED_TRACE(narrow(text));
        // Every round ends in a rollback that rewrites current.txt and deletes previous.txt, so
        // both versions are set up again.
        install_two_versions("exit 2\n");
        EXPECT_EQ(run(text), 0);

        // The "x" takes the place of the program name, which Windows splits by other rules than
        // the arguments behind it, and is then dropped. What remains is how the text reads on its
        // own.
        std::vector<std::wstring> given = split("x " + narrow(text));
        given.erase(given.begin());
        const std::vector<RuntimeRun> started = runs();
        ASSERT_EQ(started.size(), before + 2);
        std::vector<std::wstring> expected = {at(L"python\\pythonw.exe"), at(L"app\\2.0.0\\launcher\\start.pyw")};
        expected.insert(expected.end(), given.begin(), given.end());
        EXPECT_EQ(split(started[before].command), expected);
        expected = {at(L"python\\pythonw.exe"), at(L"app\\1.9.5\\launcher\\start.pyw")};
        expected.insert(expected.end(), given.begin(), given.end());
        // The added option must appear as two arguments of its own after the unchanged ones.
        expected.insert(expected.end(), {L"--rolled-back", L"2.0.0"});
        EXPECT_EQ(split(started[before + 1].command), expected);
        before = started.size();
    }
    expect_messages({});
}

// Folder names ignore letter case: previous.txt names the version that failed.
TEST_F(LauncherTest, PreviousThatDiffersOnlyInLetterCaseIsTheFailedVersion)
{
    add_runtime();
    // Only one folder exists, and both spellings lead to it. A comparison that minds letter case
    // would take the failed version for another one and start it a second time.
    add_version(L"2.0.0-beta", "exit 2\n");
    write(L"app\\current.txt", "2.0.0-beta\n");
    write(L"app\\previous.txt", "2.0.0-BETA\n");
    EXPECT_EQ(run(L""), 2);

    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(read(L"app\\current.txt"), "2.0.0-beta\n");
    EXPECT_EQ(read(L"app\\previous.txt"), "2.0.0-BETA\n");
    expect_messages({});
}

// Windows drops the dot that a folder name inside a path ends with: "2.0.0."
// names the folder of "2.0.0", so it is no version to roll back to, whichever
// of the two files holds it.
TEST_F(LauncherTest, VersionsThatNameTheSameFolderDoNotRollBack)
{
    struct Case
    {
        const char* current;
        const char* previous;
    };
    // Tries the dot in either file, since removing it from only one of the two names would still
    // let one order roll back.
    for (const Case& c : {Case{"2.0.0\n", "2.0.0.\n"}, Case{"2.0.0.\n", "2.0.0\n"}})
    {
        SCOPED_TRACE(c.previous);
        add_runtime();
        add_version(L"2.0.0", "exit 2\n");
        write(L"app\\current.txt", c.current);
        write(L"app\\previous.txt", c.previous);
        const std::size_t before = runs().size();
        EXPECT_EQ(run(L""), 2);

        EXPECT_EQ(runs().size(), before + 1);
        EXPECT_EQ(read(L"app\\current.txt"), c.current);
        EXPECT_EQ(read(L"app\\previous.txt"), c.previous);
    }
    expect_messages({});
}

// The old version is started only once the change is on disk. If current.txt cannot be replaced,
// the stub returns the failed version's own code, 2, and leaves both files as they were.
TEST_F(LauncherTest, RollbackThatCannotBeRecordedChangesNothing)
{
    install_two_versions("exit 2\n");
    // Another program holds current.txt open, so it cannot be replaced.
    HANDLE holder = CreateFileW(at(L"app\\current.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run(L""), 2);
    CloseHandle(holder);

    EXPECT_EQ(runs().size(), 1u);
    expect_versions_untouched();
    expect_messages({});
}

TEST_F(LauncherTest, RollbackWithoutRoomForTheNewFileChangesNothing)
{
    install_two_versions("exit 86\n");
    // A folder of this name keeps the stub from creating its temporary file, so the rollback fails
    // before current.txt is touched. The 86 then counts as final and brings up the crash log
    // message.
    make_folder(L"app\\current.txt.tmp");
    EXPECT_EQ(run(L""), 86);

    EXPECT_EQ(runs().size(), 1u);
    // Checks the files one by one because expect_versions_untouched() also wants no
    // current.txt.tmp, and here the folder of that name is still there.
    EXPECT_EQ(read(L"app\\current.txt"), "2.0.0\r\n");
    EXPECT_EQ(read(L"app\\previous.txt"), "\xEF\xBB\xBF" "1.9.5\n");
    expect_messages({kCrashLog});
}

// Once current.txt names the old version the rollback stands; deleting previous.txt comes after
// that and may fail.
TEST_F(LauncherTest, RollbackGoesOnWhenPreviousCannotBeDeleted)
{
    install_two_versions("exit 2\n");
    HANDLE holder = CreateFileW(at(L"app\\previous.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run(L""), 0);
    CloseHandle(holder);

    // Both files name the version that runs: nothing is lost.
    EXPECT_EQ(read(L"app\\current.txt"), "1.9.5\n");
    EXPECT_EQ(read(L"app\\previous.txt"), "\xEF\xBB\xBF" "1.9.5\n");
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].command, expected_command(kOld, L"", L"--rolled-back 2.0.0"));
}

// A start that fails is the runtime's fault, not the version's: no rollback.
TEST_F(LauncherTest, MissingPythonDoesNotRollBack)
{
    install_two_versions("exit 0\n");
    DeleteFileW(at(L"python\\pythonw.exe").c_str());
    EXPECT_EQ(run(L""), 1);
    expect_messages({kPythonMissing});
    expect_versions_untouched();
}

TEST_F(LauncherTest, RuntimeThatCannotStartDoesNotRollBack)
{
    install_two_versions("exit 0\n");
    // The file exists, so it is not reported as missing; it is the start itself that fails, which
    // has its own message.
    write(L"python\\pythonw.exe", "not a program\n");
    EXPECT_EQ(run(L""), 1);
    expect_messages({kCouldNotStart});
    expect_versions_untouched();
}

TEST_F(LauncherTest, CommandLineTooLongIsNotCutShort)
{
    install_two_versions("exit 0\n");
    // Windows takes at most 32767 characters in a command line, so 33000 cannot fit. The stub has
    // to refuse it rather than start the script with part of its arguments.
    EXPECT_EQ(run(std::wstring(33000, L'x')), 1);
    expect_messages({kCouldNotStart});
    EXPECT_TRUE(runs().empty());
    expect_versions_untouched();

    // A long one that fits arrives whole.
    messages_.clear();
    // The " end" at the tail would be the first thing lost if a shorter buffer cut the text.
    const std::wstring long_text = L"--data=" + std::wstring(20000, L'y') + L" end";
    EXPECT_EQ(run(long_text), 0);
    expect_messages({});
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].command, expected_command(kNew, long_text));
}

TEST_F(LauncherTest, ScriptStillRunningIsASuccess)
{
    const std::wstring release = root_ + L"\\release";
    // The script holds on until the release file appears and would then exit with 2, a code that
    // rolls back if the stub is still waiting for it.
    install_two_versions("wait-for " + narrow(release) + "\nexit 2\n");
    const ULONGLONG started = GetTickCount64();
    EXPECT_EQ(run(L""), 0);
    const ULONGLONG waited = GetTickCount64() - started;
    // The lower bound shows that the stub gives a script time to fail; the upper one, wide enough
    // for a slow machine, shows that it does not wait for the script to end.
    EXPECT_GE(waited, 5900u);
    EXPECT_LT(waited, 30000u);

    // Lets the script finish. Its exit code 2 comes after the stub has returned, so the version
    // files must stay as they are.
    HANDLE file = CreateFileW(release.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
    EXPECT_TRUE(wait_for_exits(1));
    EXPECT_EQ(runs().size(), 1u);
    expect_versions_untouched();
    expect_messages({});
}

TEST_F(LauncherTest, InstallFolderComesFromTheProgramPath)
{
    install_two_versions("exit 0\n");
    struct Case
    {
        const char* name;
        std::wstring path;
        int exit;
    };
    // The first three paths yield no install folder: the stub ends with 1, starts nothing and
    // shows no message. The last one shows that a forward slash separates the folder as well.
    const Case cases[] = {
        {"no separator", L"Korvane.exe", 1},
        {"empty folder", L"\\Korvane.exe", 1},
        {"path that does not fit", install_ + L"\\" + std::wstring(1100, L'k') + L".exe", 1},
        {"forward slash", install_ + L"/Korvane.exe", 0},
    };
    std::size_t expected_runs = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        module_path_ = c.path;
        EXPECT_EQ(run(L""), c.exit);
        if (c.exit == 0)
            ++expected_runs;
        EXPECT_EQ(runs().size(), expected_runs);
    }
    expect_messages({});
}

// Installed at the root of a drive: the script works in the root and is told
// the root, never "C:" alone, which names whatever folder is current on C.
TEST_F(LauncherTest, InstallFolderAtTheRootOfADrive)
{
    // C:\ is shared by every run of these tests on this desktop: one run at a
    // time uses it, and only where no install is there already.
    struct DriveRoot
    {
        HANDLE lock = CreateMutexW(nullptr, FALSE, L"korvane-stub-tests-drive-root");
        // An abandoned mutex, left by a run that died holding it, also gives ownership; only a
        // timeout after two minutes or a missing mutex counts as not taken.
        bool taken = lock != nullptr && WaitForSingleObject(lock, 120000) != WAIT_TIMEOUT;
        // Set only after the checks below find none of the folders, so a skipped test never
        // deletes an install that was there before.
        bool ours = false;
        wchar_t current[MAX_PATH + 1] = {};
        ~DriveRoot()
        {
            if (current[0] != L'\0')
                SetCurrentDirectoryW(current);
            if (ours)
            {
                remove_tree(L"C:\\python");
                remove_tree(L"C:\\app");
            }
            if (taken)
                ReleaseMutex(lock);
            if (lock != nullptr)
                CloseHandle(lock);
        }
    } drive;
    ASSERT_TRUE(drive.taken);
    // python.next is checked too, because the stub would move a staged runtime found there into
    // place.
    for (const wchar_t* name : {L"C:\\python", L"C:\\python.next", L"C:\\app"})
    {
        if (GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << narrow(name) << " is there already";
    }
    drive.ours = true;
    install_ = L"C:";
    module_path_ = L"C:\\Korvane.exe";
    add_runtime();
    add_version(kNew);
    write(L"app\\current.txt", "2.0.0\n");
    // The stub itself runs in another folder of the same drive.
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, drive.current), 0u);
    const std::wstring elsewhere = root_ + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    // From here on "C:" without a backslash means this folder, so a stub that passes the bare
    // drive on would show up in the folder check below.
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));

    EXPECT_EQ(run(L"--go"), 0);
    const std::vector<RuntimeRun> started = runs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command, "\"C:\\python\\pythonw.exe\" \"C:\\app\\2.0.0\\launcher\\start.pyw\" --go ");
    EXPECT_EQ(started[0].folder, "C:\\");
    EXPECT_EQ(started[0].root, "C:\\");
    expect_messages({});
}

// The staged runtime in python.next replaces python, which is kept as
// python.old-<tick count>.
class RuntimeSwapTest : public LauncherTest
{
protected:
    // Sets up a version that exits with 0 but no runtime: each test lays out python and
    // python.next itself.
    void SetUp() override
    {
        LauncherTest::SetUp();
        add_version(kNew);
        write(L"app\\current.txt", "2.0.0\n");
    }
};

TEST_F(RuntimeSwapTest, StagedRuntimeTakesOver)
{
    add_runtime(L"python", "installed");
    add_runtime(L"python.next", "staged");
    // The largest 32-bit tick count: printed as a signed number it would turn the folder name into
    // python.old--1.
    tick_ = 4294967295u;
    EXPECT_EQ(run(L""), 0);

    EXPECT_EQ(read(L"python\\id.txt"), "staged\n");
    EXPECT_EQ(read(L"python.old-4294967295\\id.txt"), "installed\n");
    EXPECT_FALSE(exists(L"python.next"));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].runtime, "staged");
}

// With no python folder there is nothing to retire, so the staged one is simply renamed. The
// checks for python.old-424242 count on that being the tick count while a test leaves tick_ alone.
TEST_F(RuntimeSwapTest, StagedRuntimeWithoutACurrentOne)
{
    add_runtime(L"python.next", "staged");
    EXPECT_EQ(run(L""), 0);
    EXPECT_EQ(read(L"python\\id.txt"), "staged\n");
    EXPECT_FALSE(exists(L"python.next"));
    EXPECT_FALSE(exists(L"python.old-424242"));
    EXPECT_EQ(runs().size(), 1u);
}

// A plain file called python.next must be neither moved nor deleted, and the installed runtime
// stays in use.
TEST_F(RuntimeSwapTest, StagedFileIsNoRuntime)
{
    add_runtime(L"python", "installed");
    write(L"python.next", "staged\n");
    EXPECT_EQ(run(L""), 0);
    EXPECT_EQ(read(L"python\\id.txt"), "installed\n");
    EXPECT_EQ(read(L"python.next"), "staged\n");
    EXPECT_FALSE(exists(L"python.old-424242"));
}

// A staged runtime that was not copied in whole never replaces the one that
// works.
TEST_F(RuntimeSwapTest, StagedRuntimeWithoutItsProgramIsLeftStaged)
{
    struct Case
    {
        const char* name;
        bool program_is_folder;
    };
    const Case cases[] = {
        {"no pythonw.exe", false},
        {"pythonw.exe is a folder", true},
    };
    add_runtime(L"python", "installed");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the layout of the case before, so that id.txt, and in the second case the folder
        // pythonw.exe, are all that is staged.
        remove_tree(at(L"python.next"));
        write(L"python.next\\id.txt", "staged\n");
        if (c.program_is_folder)
            make_folder(L"python.next\\pythonw.exe");
        const std::size_t before = runs().size();
        EXPECT_EQ(run(L""), 0);

        EXPECT_EQ(read(L"python\\id.txt"), "installed\n");
        EXPECT_EQ(read(L"python.next\\id.txt"), "staged\n");
        EXPECT_FALSE(exists(L"python.old-424242"));
        const std::vector<RuntimeRun> started = runs();
        ASSERT_EQ(started.size(), before + 1);
        EXPECT_EQ(started.back().runtime, "installed");
    }
    expect_messages({});
}

// The name for the retired runtime is already in use. The stub must not overwrite or merge that
// folder; it drops the swap, keeps the staged runtime for later and starts with the installed one.
TEST_F(RuntimeSwapTest, TakenRetiredNameStopsTheSwap)
{
    add_runtime(L"python", "installed");
    add_runtime(L"python.next", "staged");
    write(L"python.old-7\\id.txt", "older\n");
    tick_ = 7;
    EXPECT_EQ(run(L""), 0);

    EXPECT_EQ(read(L"python\\id.txt"), "installed\n");
    EXPECT_EQ(read(L"python.next\\id.txt"), "staged\n");
    EXPECT_EQ(read(L"python.old-7\\id.txt"), "older\n");
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].runtime, "installed");
}

// The installed runtime must be back under its own name when the staged one cannot take its place,
// with no python.old folder left behind. A swap that fails is no reason to fail the start or to
// touch the version files.
TEST_F(RuntimeSwapTest, StagedRuntimeThatCannotBeMovedLeavesTheCurrentOne)
{
    add_runtime(L"python", "installed");
    add_runtime(L"python.next", "staged");
    write(L"app\\previous.txt", "1.9.5\n");
    // Another program has the staged folder open, so it cannot be renamed.
    HANDLE holder = CreateFileW(at(L"python.next").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and leaving out FILE_SHARE_DELETE is what
    // blocks the rename; if the open failed, the test would see an ordinary swap.
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run(L""), 0);
    CloseHandle(holder);

    EXPECT_EQ(read(L"python\\id.txt"), "installed\n");
    EXPECT_EQ(read(L"python.next\\id.txt"), "staged\n");
    EXPECT_FALSE(exists(L"python.old-424242"));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].runtime, "installed");
    EXPECT_EQ(read(L"app\\current.txt"), "2.0.0\n");
    EXPECT_EQ(read(L"app\\previous.txt"), "1.9.5\n");
    expect_messages({});
}

} // namespace
