#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_qelto
{

class OutputFolder;

// The translator's file access. Failures are IOException (or
// FileNotFoundException / DirectoryNotFoundException) with the path in the
// message; control characters of a path are shown escaped so a message
// always stays on one line. A path holding a null character is an
// ArgumentException; job programs are read from regular files only.
class ProgramFiles
{
public:
    ProgramFiles() = delete;

    // The longest file read: program sizes and addresses are 32-bit.
    static constexpr std::int64_t MaxReadBytes = 0x7FFFFFFF;
    // A regular file only: a device or a pipe may never end (/dev/zero) or
    // never deliver, and the program would hang on it or fill its memory.
    // Files longer than MaxReadBytes are refused.
    static std::vector<std::uint8_t> ReadAllBytes(const std::string& path);
    // UTF-8 text from a regular file; a leading byte-order mark is dropped.
    static std::string ReadAllText(const std::string& path);
    // Writes the file whole or not at all, replacing an existing file or
    // link of that name (StagedFile); a failed write leaves the old file.
    static void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes);
    static void WriteAllText(const std::string& path, std::string_view text);

    // One output of a job: the file `<key><Suffix>`.
    struct KeyFile
    {
        std::string_view Suffix;
        std::span<const std::uint8_t> Bytes;
    };
    // ArgumentException unless the key names a file inside the output
    // folder: empty, or relative parts joined by "/", none of them empty,
    // "." or "..". A key may name a file in a subfolder.
    static void CheckKey(std::string_view key);
    // Writes a job's files `<key><suffix>` into the existing output folder,
    // in the given order, each whole: all are written before any takes its
    // name. Subfolders the key names are made when missing and are never
    // entered through a link.
    static void WriteKeyFiles(const std::string& folder, std::string_view key, std::span<const KeyFile> files);
    // The same into a folder held open.
    static void WriteKeyFiles(const OutputFolder& folder, std::string_view key, std::span<const KeyFile> files);

    static std::span<const std::uint8_t> AsBytes(std::string_view text)
    {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    // Creates the folder with every missing parent; an existing folder is
    // fine.
    static void CreateDirectory(const std::string& path);
    // The folder joined with a file name, as the platform joins paths.
    static std::string Combine(const std::string& folder, const std::string& name);

    // ArgumentException for a path with a null character.
    static void CheckPath(const std::string& path);

    // `text` in quotes with control characters as \xNN, for messages
    // (JobMemberReader::Shown, never cut).
    static std::string Quote(std::string_view text);
};

} // namespace korvane_qelto
