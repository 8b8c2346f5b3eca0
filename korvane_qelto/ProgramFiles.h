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
// always stays on one line. A path holding a null character is an
// ArgumentException; job programs are read from regular files only.
class ProgramFiles
{
public:
    ProgramFiles() = delete;

    // A regular file only: a device or a pipe named by a job may never end
    // (/dev/zero) or never deliver, and the service would hang on it.
    static std::vector<std::uint8_t> ReadAllBytes(const std::string& path);
    // UTF-8 text; a leading byte-order mark is dropped. A pipe is read to
    // its end, so a jobs file may come from one.
    static std::string ReadAllText(const std::string& path);
    // Replaces an existing file. A pipe without a reader fails at once
    // rather than holding the caller.
    static void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes);
    static void WriteAllText(const std::string& path, std::string_view text);
    // Creates the folder with every missing parent; an existing folder is
    // fine.
    static void CreateDirectory(const std::string& path);
    // The folder joined with a file name, as the platform joins paths.
    static std::string Combine(const std::string& folder, const std::string& name);

    // ArgumentException for a path with a null character.
    static void CheckPath(const std::string& path);

    // `text` in quotes with control characters as \xNN, for messages.
    static std::string Quote(std::string_view text);

private:
    static std::vector<std::uint8_t> Read(const std::string& path, bool regularOnly);
};

} // namespace korvane_qelto
