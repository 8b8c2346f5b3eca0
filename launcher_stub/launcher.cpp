#include "launcher.h"

#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace
{

// The shell objects and places the shortcuts use.
constexpr CLSID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr KNOWNFOLDERID kDesktopFolder = {
    0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr KNOWNFOLDERID kProgramsFolder = {
    0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
constexpr PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

constexpr const wchar_t* kShortcutName = L"Korvane";
constexpr const wchar_t* kShortcutDescription = L"Play and update Korvane";
constexpr const wchar_t* kAppUserModelIdValue = L"Korvane.Launcher";
constexpr const wchar_t* kRootVariable = L"KORVANE_LAUNCHER_ROOT";
constexpr std::size_t kExtraCapacity = 160;
// A version file's first line is read from its first 255 bytes.
constexpr DWORD kVersionFileBytes = 255;

// Writes the parts one after another into `out`. False, leaving `out` empty,
// when they do not fit with the terminator.
bool join(wchar_t* out, std::size_t capacity, std::initializer_list<const wchar_t*> parts)
{
    std::size_t used = 0;
    for (const wchar_t* part : parts)
    {
        const std::size_t length = std::wcslen(part);
        if (length >= capacity - used)
        {
            out[0] = L'\0';
            return false;
        }
        std::wmemcpy(out + used, part, length);
        used += length;
    }
    out[used] = L'\0';
    return true;
}

template <std::size_t N> bool join(wchar_t (&out)[N], std::initializer_list<const wchar_t*> parts)
{
    return join(out, N, parts);
}

bool exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The install folder as the script's working folder, its root variable and a
// shortcut's working folder. Paths inside it are built as the folder, '\' and
// a name; but the root of a drive is "D:\" on its own, since "D:" names the
// current folder of drive D, which may be anywhere on it.
bool folder_itself(const wchar_t* folder, wchar_t (&out)[kPathCapacity])
{
    const std::size_t length = std::wcslen(folder);
    const bool drive = length > 0 && folder[length - 1] == L':';
    return join(out, {folder, drive ? L"\\" : L""});
}

// What closes a quote that the argument text leaves open, so that what the
// stub puts after the text on the script's command line is not taken into
// its last argument (a folder given as "C:\Games\" leaves one open: the
// backslash makes the last quote part of the text). As the C runtime splits
// a command line, 2n backslashes before a quote stand for n and the quote
// opens or closes a quoted part; 2n+1 stand for n and a quote of the text.
// Two quotes inside a quoted part stand for one and leave it open, as two
// toggles would. The closer is the backslashes the text ends with, once more
// so that they keep their number, and a quote; empty when no quote is open.
struct QuoteCloser
{
    const wchar_t* backslashes;
    const wchar_t* quote;
};

QuoteCloser quote_closer(const wchar_t* text)
{
    bool open = false;
    std::size_t backslashes = 0;
    const wchar_t* c = text;
    for (; *c != L'\0'; ++c)
    {
        if (*c == L'\\')
        {
            ++backslashes;
            continue;
        }
        if (*c == L'"' && backslashes % 2 == 0)
            open = !open;
        backslashes = 0;
    }
    if (!open)
        return {L"", L""};
    return {c - backslashes, L"\""};
}

void show_error(const LauncherPlatform& platform, const wchar_t* text)
{
    platform.message_box(nullptr, text, kMessageTitle, MB_ICONERROR);
}

// A version is usable when it is read and its launcher script is there.
bool script_exists(const wchar_t* folder, const wchar_t* version)
{
    wchar_t script[kPathCapacity];
    return join(script, {folder, L"\\app\\", version, L"\\launcher\\start.pyw"}) && exists(script);
}

bool read_usable_version(const wchar_t* folder, const wchar_t* file_name, wchar_t (&version)[kVersionCapacity])
{
    wchar_t path[kPathCapacity];
    return join(path, {folder, L"\\app\\", file_name}) && read_version_file(path, version) &&
           script_exists(folder, version);
}

void format_unsigned(DWORD value, wchar_t (&out)[16])
{
    wchar_t digits[16];
    std::size_t count = 0;
    do
    {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = L'\0';
}

// Moves a staged runtime into place. The current runtime is kept as
// python.old-N; when the staged one cannot take its place, the current one
// is moved back. Nothing is deleted.
void swap_runtime(const LauncherPlatform& platform, const wchar_t* folder)
{
    wchar_t staged[kPathCapacity];
    wchar_t staged_program[kPathCapacity];
    wchar_t current[kPathCapacity];
    wchar_t retired[kPathCapacity];
    wchar_t tick[16];
    format_unsigned(platform.tick_count(), tick);
    if (!join(staged, {folder, L"\\python.next"}) || !join(staged_program, {staged, L"\\pythonw.exe"}) ||
        !join(current, {folder, L"\\python"}) || !join(retired, {folder, L"\\python.old-", tick}))
        return;
    // A staged runtime without its program was not copied in whole: taking it
    // would retire the runtime that works for one that cannot start.
    if (!is_folder(staged) || !exists(staged_program) || is_folder(staged_program))
        return;
    bool retired_current = false;
    if (is_folder(current))
    {
        if (!MoveFileExW(current, retired, 0))
            return;
        retired_current = true;
    }
    if (!MoveFileExW(staged, current, 0) && retired_current)
        MoveFileExW(retired, current, 0);
}

// Handles --desktop-shortcut and --shortcuts. True when one was given, with
// the exit code in `exit_code`.
bool run_shortcut_option(const LauncherPlatform& platform, const wchar_t* folder, int& exit_code)
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(platform.command_line(), &count);
    if (argv == nullptr)
        return false;
    bool found = false;
    for (int j = 1; j + 1 < count && !found; ++j)
    {
        const bool on = std::wcscmp(argv[j + 1], L"on") == 0;
        if (std::wcscmp(argv[j], L"--desktop-shortcut") == 0)
        {
            found = true;
            exit_code = set_shortcut(platform, folder, true, on) ? 0 : 1;
        }
        else if (std::wcscmp(argv[j], L"--shortcuts") == 0)
        {
            found = true;
            const bool desktop = set_shortcut(platform, folder, true, on);
            const bool programs = set_shortcut(platform, folder, false, on);
            exit_code = desktop && programs ? 0 : 1;
        }
    }
    LocalFree(argv);
    return found;
}

// The exit code for a start that is not followed by a rollback.
int exit_code_for(const LauncherPlatform& platform, const LaunchResult& result)
{
    switch (result.outcome)
    {
    case LaunchOutcome::StartFailed:
        return 1;
    case LaunchOutcome::Running:
        return 0;
    case LaunchOutcome::Exited:
        break;
    }
    if (result.exit_code == kCrashLogExitCode)
        show_error(platform, kCrashLogMessage);
    return static_cast<int>(result.exit_code);
}

// True when two versions name the same folder under app: Windows ignores
// letter case in folder names, and drops the one dot that a folder name in
// the middle of a path ends with ("2.0." is the folder "2.0").
bool same_folder(const wchar_t* a, const wchar_t* b)
{
    auto name_length = [](const wchar_t* version) {
        std::size_t length = std::wcslen(version);
        if (length > 0 && version[length - 1] == L'.')
            --length;
        return static_cast<int>(length);
    };
    return CompareStringOrdinal(a, name_length(a), b, name_length(b), TRUE) == CSTR_EQUAL;
}

// After `failed` ended with a failure: makes the version in previous.txt the
// current one and starts it. False, with nothing changed, when there is no
// other usable version or the switch cannot be recorded.
bool roll_back(const LauncherPlatform& platform, const wchar_t* folder, const wchar_t* failed,
               const wchar_t* arguments, LaunchResult& result)
{
    wchar_t current_path[kPathCapacity];
    wchar_t previous_path[kPathCapacity];
    wchar_t previous[kVersionCapacity];
    wchar_t extra[kExtraCapacity];
    if (!join(current_path, {folder, L"\\app\\current.txt"}) || !join(previous_path, {folder, L"\\app\\previous.txt"}))
        return false;
    if (!read_version_file(previous_path, previous) || same_folder(previous, failed) ||
        !script_exists(folder, previous))
        return false;
    // A version with a blank in it reaches the script as one argument.
    const bool blank = std::wcschr(failed, L' ') != nullptr;
    if (!(blank ? join(extra, {L"--rolled-back \"", failed, L"\""}) : join(extra, {L"--rolled-back ", failed})))
        return false;
    // previous.txt goes only once current.txt safely names its version; if
    // that deletion fails, both name it, which is still a consistent state.
    if (!write_version_file(current_path, previous))
        return false;
    DeleteFileW(previous_path);
    result = start_launcher(platform, folder, previous, arguments, extra);
    return true;
}

DWORD windows_module_path(wchar_t* buffer, DWORD capacity)
{
    return GetModuleFileNameW(nullptr, buffer, capacity);
}

const wchar_t* windows_command_line()
{
    return GetCommandLineW();
}

int windows_message_box(HWND owner, const wchar_t* text, const wchar_t* title, UINT flags)
{
    return MessageBoxW(owner, text, title, flags);
}

HRESULT windows_known_folder(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, wchar_t** path)
{
    return SHGetKnownFolderPath(id, flags, token, path);
}

DWORD windows_tick_count()
{
    return GetTickCount();
}

HRESULT windows_create_instance(REFCLSID type, IUnknown* outer, DWORD context, REFIID id, void** object)
{
    return CoCreateInstance(type, outer, context, id, object);
}

} // namespace

const LauncherPlatform& windows_platform()
{
    static const LauncherPlatform platform = {windows_module_path, windows_command_line, windows_message_box,
                                              windows_known_folder, windows_tick_count, windows_create_instance};
    return platform;
}

bool version_is_safe(const wchar_t* version)
{
    if (version[0] == L'\0' || std::wcscmp(version, L".") == 0 || std::wcsstr(version, L"..") != nullptr)
        return false;
    for (const wchar_t* c = version; *c != L'\0'; ++c)
    {
        if (*c < 0x20 || std::wcschr(L"\\/:\"<>|?*", *c) != nullptr)
            return false;
    }
    return true;
}

bool read_version_file(const wchar_t* path, wchar_t (&version)[kVersionCapacity])
{
    version[0] = L'\0';
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // One byte past the limit tells a first line that ends at the limit from
    // one that goes on beyond it.
    char bytes[kVersionFileBytes + 1];
    DWORD count = 0;
    if (!ReadFile(file, bytes, sizeof bytes, &count, nullptr) || count > sizeof bytes)
        count = 0;
    CloseHandle(file);

    DWORD begin = 0;
    if (count >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
        static_cast<unsigned char>(bytes[2]) == 0xBF)
        begin = 3;
    DWORD end = begin;
    while (end < count && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != '\0')
        ++end;
    if (end > kVersionFileBytes)
        return false;
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    if (begin == end)
        return false;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes + begin, static_cast<int>(end - begin),
                                           version, static_cast<int>(kVersionCapacity - 1));
    if (length <= 0)
    {
        version[0] = L'\0';
        return false;
    }
    version[length] = L'\0';
    if (!version_is_safe(version))
    {
        version[0] = L'\0';
        return false;
    }
    return true;
}

bool write_version_file(const wchar_t* path, const wchar_t* version)
{
    char bytes[510];
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, version, -1, bytes, sizeof bytes, nullptr,
                                           nullptr);
    if (length <= 0)
        return false;
    bytes[length - 1] = '\n';

    wchar_t temporary[kPathCapacity];
    if (!join(temporary, {path, L".tmp"}))
        return false;
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) &&
              written == static_cast<DWORD>(length) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temporary);
    return ok;
}

LaunchResult start_launcher(const LauncherPlatform& platform, const wchar_t* folder, const wchar_t* version,
                            const wchar_t* arguments, const wchar_t* extra)
{
    wchar_t python[kPathCapacity];
    if (!join(python, {folder, L"\\python\\pythonw.exe"}) || !exists(python))
    {
        show_error(platform, kPythonMissingMessage);
        return {LaunchOutcome::StartFailed, 1};
    }
    // A command line that does not fit is never cut short: the script would
    // run with arguments it was not given.
    static wchar_t command[kCommandLineCapacity];
    wchar_t root[kPathCapacity];
    const QuoteCloser closer = quote_closer(arguments);
    if (!join(command, {L"\"", python, L"\" \"", folder, L"\\app\\", version, L"\\launcher\\start.pyw\" ", arguments,
                        closer.backslashes, closer.quote, L" ", extra}) ||
        !folder_itself(folder, root) || !SetEnvironmentVariableW(kRootVariable, root))
    {
        show_error(platform, kStartFailedMessage);
        return {LaunchOutcome::StartFailed, 1};
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    if (!CreateProcessW(python, command, nullptr, nullptr, FALSE, 0, nullptr, root, &startup, &process))
    {
        show_error(platform, kStartFailedMessage);
        return {LaunchOutcome::StartFailed, 1};
    }
    CloseHandle(process.hThread);
    LaunchResult result = {LaunchOutcome::Running, 0};
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, kLaunchWaitMs) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &code))
        result = {LaunchOutcome::Exited, code};
    CloseHandle(process.hProcess);
    return result;
}

bool set_shortcut(const LauncherPlatform& platform, const wchar_t* folder, bool desktop, bool on)
{
    wchar_t* place = nullptr;
    const HRESULT found = platform.known_folder(desktop ? kDesktopFolder : kProgramsFolder, 0, nullptr, &place);
    wchar_t link[kPathCapacity];
    const bool fits = SUCCEEDED(found) && place != nullptr && std::wcslen(place) <= kPathCapacity - 1 &&
                      join(link, {place, L"\\", kShortcutName, L".lnk"});
    CoTaskMemFree(place);
    if (!fits)
        return false;

    // A link that is not there, nor its folder, is as good as removed.
    if (!on)
        return DeleteFileW(link) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;

    // A shell link holds its paths in MAX_PATH characters: a longer target is
    // not kept whole, though the link may still be saved without complaint.
    wchar_t target[MAX_PATH];
    wchar_t working_folder[kPathCapacity];
    if (!join(target, {folder, L"\\Korvane.exe"}) || !folder_itself(folder, working_folder))
        return false;
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool saved = false;
    IShellLinkW* shell_link = nullptr;
    if (SUCCEEDED(platform.create_instance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell_link))))
    {
        // A link that did not take its target or working folder would start
        // nothing, or something else: it is not saved. The icon and the
        // description only dress it.
        const bool described = SUCCEEDED(shell_link->SetPath(target)) &&
                               SUCCEEDED(shell_link->SetWorkingDirectory(working_folder));
        shell_link->SetIconLocation(target, 0);
        shell_link->SetDescription(kShortcutDescription);
        IPropertyStore* store = nullptr;
        if (described &&
            SUCCEEDED(shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))))
        {
            PROPVARIANT value;
            PropVariantInit(&value);
            value.vt = VT_LPWSTR;
            value.pwszVal = const_cast<wchar_t*>(kAppUserModelIdValue);
            store->SetValue(kAppUserModelId, value);
            store->Commit();
            store->Release();
        }
        IPersistFile* file = nullptr;
        if (described && SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
        {
            saved = SUCCEEDED(file->Save(link, TRUE));
            file->Release();
        }
        shell_link->Release();
    }
    if (SUCCEEDED(initialized))
        CoUninitialize();
    return saved;
}

int launcher_main(const LauncherPlatform& platform, const wchar_t* arguments)
{
    if (arguments == nullptr)
        arguments = L"";

    wchar_t folder[kPathCapacity];
    const DWORD length = platform.module_path(folder, kPathCapacity);
    if (length == 0 || length >= kPathCapacity)
        return 1;
    folder[length] = L'\0';
    wchar_t* separator = nullptr;
    for (wchar_t* c = folder; *c != L'\0'; ++c)
    {
        if (*c == L'\\' || *c == L'/')
            separator = c;
    }
    if (separator == nullptr || separator == folder)
        return 1;
    *separator = L'\0';

    int shortcut_exit = 0;
    if (run_shortcut_option(platform, folder, shortcut_exit))
        return shortcut_exit;

    swap_runtime(platform, folder);

    wchar_t version[kVersionCapacity];
    if (!read_usable_version(folder, L"current.txt", version) && !read_usable_version(folder, L"previous.txt", version))
    {
        show_error(platform, kFilesIncompleteMessage);
        return 1;
    }

    const LaunchResult result = start_launcher(platform, folder, version, arguments, L"");
    // Only a script that ran and failed is the version's fault; a start that
    // failed is the runtime's, and the version stays as it is.
    const bool failed = result.outcome == LaunchOutcome::Exited && result.exit_code != 0 &&
                        (result.exit_code & 0x80000000u) == 0;
    if (failed)
    {
        LaunchResult rolled_back;
        if (roll_back(platform, folder, version, arguments, rolled_back))
            return exit_code_for(platform, rolled_back);
    }
    return exit_code_for(platform, result);
}
