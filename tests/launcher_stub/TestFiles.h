// Text and file helpers shared by the tests and the fake runtime.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring widen(const std::string& text)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call measures and the second fills. Passing the length keeps embedded NULs and
    // leaves no terminator in the result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Unpaired surrogates do not fail the conversion with these flags; they come out as the
// replacement character.
inline std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The whole file, or nothing when it cannot be opened.
inline std::string read_whole_file(const std::wstring& path)
{
    // Sharing writes and deletion lets a log be read while another process has it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string out;
    char buffer[4096];
    DWORD count = 0;
    // Success with zero bytes marks the end of the file. A read error also stops here and keeps
    // what came before.
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        out.append(buffer, count);
    CloseHandle(file);
    return out;
}
