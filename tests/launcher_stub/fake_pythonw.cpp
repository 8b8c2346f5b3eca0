// Stands in for python\pythonw.exe in the launcher stub's tests. It appends
// what it was started with to runs.log beside itself, then behaves as the
// script it was given says, one directive a line:
//   exit N          end with exit code N (decimal, may be negative); default 0
//   wait-for PATH   first wait until PATH exists (at most a minute)
// The record, in UTF-8:
//   command=<its whole command line>
//   folder=<its working folder>
//   root=<KORVANE_LAUNCHER_ROOT, or "(unset)">
//   runtime=<the first line of id.txt beside it>
//   end
// and, once it is about to exit, a line "exited" of its own.
#include <windows.h>

#include <shellapi.h>

#include "TestFiles.h"

#include <cstdlib>
#include <string>

namespace
{

void append_file(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t own[4096];
    const DWORD length = GetModuleFileNameW(nullptr, own, 4096);
    std::wstring folder(own, length);
    folder.resize(folder.find_last_of(L"\\/"));
    const std::wstring log = folder + L"\\runs.log";

    wchar_t current[4096];
    const DWORD current_length = GetCurrentDirectoryW(4096, current);
    wchar_t root[4096];
    const DWORD root_length = GetEnvironmentVariableW(L"KORVANE_LAUNCHER_ROOT", root, 4096);
    std::string record = "command=" + narrow(GetCommandLineW()) + "\n";
    record += "folder=" + narrow(std::wstring(current, current_length)) + "\n";
    record += "root=" + (root_length == 0 ? std::string("(unset)") : narrow(std::wstring(root, root_length))) + "\n";
    record += "runtime=" + first_line(read_whole_file(folder + L"\\id.txt")) + "\n";
    record += "end\n";
    append_file(log, record);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::string script = argc > 1 ? read_whole_file(argv[1]) : std::string();
    LocalFree(argv);

    long long code = 0;
    std::size_t at = 0;
    while (at < script.size())
    {
        std::size_t end = script.find('\n', at);
        if (end == std::string::npos)
            end = script.size();
        const std::string line = first_line(script.substr(at, end - at));
        at = end + 1;
        if (line.rfind("exit ", 0) == 0)
            code = std::strtoll(line.c_str() + 5, nullptr, 10);
        else if (line.rfind("wait-for ", 0) == 0)
        {
            const std::wstring release = widen(line.substr(9));
            for (int i = 0; i < 3000 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
                Sleep(20);
        }
    }
    append_file(log, "exited\n");
    return static_cast<int>(static_cast<UINT>(code));
}
