// Korvane.exe: the product's entry point. It finishes a staged update of the
// Python runtime, picks the application version, starts that version's
// launcher script and rolls back to the previous version when a new one fails
// at once; with a shortcut option it creates or removes the shortcuts instead.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstddef>

// The few desktop services the stub reaches through a seam, so that the tests
// can run the stub in their own process and watch what it shows and where it
// puts shortcuts. The program itself fills it with the plain Windows calls.
struct LauncherPlatform
{
    // GetModuleFileNameW for the running program.
    DWORD (*module_path)(wchar_t* buffer, DWORD capacity);
    // GetCommandLineW: the whole command line, program name included.
    const wchar_t* (*command_line)();
    // MessageBoxW.
    int (*message_box)(HWND owner, const wchar_t* text, const wchar_t* title, UINT flags);
    // SHGetKnownFolderPath; the path is freed with CoTaskMemFree.
    HRESULT (*known_folder)(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, wchar_t** path);
    // GetTickCount: names the retired runtime's folder.
    DWORD (*tick_count)();
    // CoCreateInstance, for the shell link that becomes a shortcut.
    HRESULT (*create_instance)(REFCLSID type, IUnknown* outer, DWORD context, REFIID id, void** object);
};

// The Windows calls themselves.
const LauncherPlatform& windows_platform();

constexpr std::size_t kPathCapacity = 1024;
constexpr std::size_t kVersionCapacity = 128;
constexpr std::size_t kCommandLineCapacity = 32768;
constexpr DWORD kLaunchWaitMs = 6000;
constexpr int kCrashLogExitCode = 86;

// How one start of the launcher script ended.
enum class LaunchOutcome
{
    // The process could not be started; the message has been shown.
    StartFailed,
    // Still running after the wait, or its exit code could not be read.
    Running,
    // Ended within the wait with `exit_code`.
    Exited,
};

struct LaunchResult
{
    LaunchOutcome outcome;
    DWORD exit_code;
};

// Reads the version named by a version file into `version`. False when the file
// cannot be opened, holds no version, or holds one that is too long, is not
// UTF-8, or could not safely name a folder of its own.
bool read_version_file(const wchar_t* path, wchar_t (&version)[kVersionCapacity]);

// Replaces a version file with `version` and one LF. The text goes to a
// temporary file beside it first, which is then moved over the old one, so the
// file holds either the old version or the new one. False when the version
// could not be written; the old file is then untouched.
bool write_version_file(const wchar_t* path, const wchar_t* version);

// True when `version` can stand in a path and on a command line: non-empty, no
// path separator, no "..", no ':', no '"' and no control character.
bool version_is_safe(const wchar_t* version);

// Starts python\pythonw.exe on the launcher script of `version` in the install
// folder, with the stub's argument text and an extra text after it, and waits
// up to kLaunchWaitMs for it to end. A quote that the argument text leaves
// open is closed before the extra text, which thus stays apart from it.
LaunchResult start_launcher(const LauncherPlatform& platform, const wchar_t* folder, const wchar_t* version,
                            const wchar_t* arguments, const wchar_t* extra);

// Creates (on) or removes the Desktop or Start-menu shortcut to the program.
// A shortcut is only saved when the link holds the program's path and folder
// whole; an existing one is otherwise left as it is.
bool set_shortcut(const LauncherPlatform& platform, const wchar_t* folder, bool desktop, bool on);

// The whole run of the program: `arguments` is the command line after the
// program name, as the GUI entry receives it. Returns the exit code.
int launcher_main(const LauncherPlatform& platform, const wchar_t* arguments);

// The texts the stub shows.
inline constexpr const wchar_t* kMessageTitle = L"Korvane";
inline constexpr const wchar_t* kFilesIncompleteMessage =
    L"Korvane's files are incomplete. Run Korvane-Setup.exe again to repair the installation.";
inline constexpr const wchar_t* kPythonMissingMessage =
    L"The launcher's Python is missing. Run Korvane-Setup.exe again to repair the installation.";
inline constexpr const wchar_t* kStartFailedMessage =
    L"The launcher could not be started. Run Korvane-Setup.exe again to repair the installation.";
inline constexpr const wchar_t* kCrashLogMessage =
    L"Korvane could not start. data\\logs\\crash.log in its folder says why.";
