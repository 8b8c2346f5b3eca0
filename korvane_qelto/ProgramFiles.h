#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_qelto
{

// The translator's file access. Failures are IOException (or
// FileNotFoundException / DirectoryNotFoundException) with the path in the
// message; control characters of a path are shown escaped so a message
// always stays on one line.
class ProgramFiles
{
public:
    ProgramFiles() = delete;

    static std::vector<std::uint8_t> ReadAllBytes(const std::string& path);
    // UTF-8 text; a leading byte-order mark is dropped.
    static std::string ReadAllText(const std::string& path);
    // Replaces an existing file.
    static void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes);
    static void WriteAllText(const std::string& path, std::string_view text);
    // Creates the folder with every missing parent; an existing folder is
    // fine.
    static void CreateDirectory(const std::string& path);
    // The folder joined with a file name, as the platform joins paths.
    static std::string Combine(const std::string& folder, const std::string& name);

    // `text` in quotes with control characters as \xNN, for messages.
    static std::string Quote(std::string_view text);
};

} // namespace korvane_qelto
