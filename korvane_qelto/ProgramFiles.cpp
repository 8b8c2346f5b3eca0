#include "korvane_qelto/ProgramFiles.h"

#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/JobMemberReader.h"
#include "korvane_qelto/OutputFolder.h"
#include "korvane_qelto/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_qelto
{

using Quelmar::Common::ArgumentException;
using Quelmar::Common::FileNotFoundException;
using Quelmar::Common::IOException;

namespace fs = std::filesystem;

std::string ProgramFiles::Quote(std::string_view text)
{
    return "'" + JobMemberReader::Shown(text, std::string_view::npos) + "'";
}

void ProgramFiles::CheckPath(const std::string& path)
{
    // The system would end the path at the null character and use what
    // comes before it.
    if (path.find('\0') != std::string::npos)
    {
        throw ArgumentException("The path " + Quote(path) + " contains a null character.", "path");
    }
}

namespace
{

// An open file or folder, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int value) : value_(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Descriptor()
    {
        if (value_ >= 0)
        {
            ::close(value_);
        }
    }
    int Get() const { return value_; }

private:
    int value_;
};

IOException TooLong(const std::string& path)
{
    return IOException("The file " + ProgramFiles::Quote(path) + " is longer than " +
                       std::to_string(ProgramFiles::MaxReadBytes) + " bytes.");
}

} // namespace

std::vector<std::uint8_t> ProgramFiles::ReadAllBytes(const std::string& path)
{
    CheckPath(path);
    if (path.empty())
    {
        throw FileNotFoundException("Could not find file " + Quote(path) + ".");
    }
    // Opened without waiting, then checked on what was opened: a device or
    // a pipe may never end (/dev/zero) or never deliver, and a check by
    // name could be raced by a rename.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
        {
            throw FileNotFoundException("Could not find file " + Quote(path) + ".");
        }
        throw IOException("Could not open " + Quote(path) + ": " + std::strerror(errno) + ".");
    }
    struct stat status;
    if (::fstat(file.Get(), &status) != 0)
    {
        throw IOException("Could not read " + Quote(path) + ": " + std::strerror(errno) + ".");
    }
    if (S_ISDIR(status.st_mode))
    {
        throw IOException("The path " + Quote(path) + " is a folder, not a file.");
    }
    if (!S_ISREG(status.st_mode))
    {
        throw IOException("The path " + Quote(path) + " is not a regular file.");
    }
    // Nothing larger can be translated (program sizes and addresses are
    // 32-bit), so such a file is refused before it is read: a job naming a
    // file of many gigabytes took as much memory and minutes before it
    // failed, or had the process ended by the system first. A file that
    // grows while it is read is held to the same bound.
    if (status.st_size > MaxReadBytes)
    {
        throw TooLong(path);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
    std::uint8_t buffer[65536];
    for (;;)
    {
        ssize_t count = ::read(file.Get(), buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            throw IOException("Could not read " + Quote(path) + ": " + std::strerror(errno) + ".");
        }
        if (count == 0)
        {
            return bytes;
        }
        if (bytes.size() + static_cast<std::size_t>(count) > static_cast<std::size_t>(MaxReadBytes))
        {
            throw TooLong(path);
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

std::string ProgramFiles::ReadAllText(const std::string& path)
{
    std::vector<std::uint8_t> bytes = ReadAllBytes(path);
    std::size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    {
        start = 3;
    }
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

void ProgramFiles::WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes)
{
    CheckPath(path);
    const fs::path full(path);
    const std::string name = full.filename().string();
    if (name.empty() || name == "." || name == "..")
    {
        throw IOException("The path " + Quote(path) + " is a folder, not a file.");
    }
    const std::string parent = full.has_parent_path() ? full.parent_path().string() : std::string(".");
    const OutputFolder folder = OutputFolder::Open(parent, path);
    StagedFile file(folder.Descriptor(), name, path);
    file.Write(bytes);
    file.Commit();
}

void ProgramFiles::WriteAllText(const std::string& path, std::string_view text)
{
    WriteAllBytes(path, AsBytes(text));
}

void ProgramFiles::CheckKey(std::string_view key)
{
    // Keys may name a file in a subfolder ("vs/main"), never one beside or
    // above the output folder.
    bool inside = true;
    if (!key.empty())
    {
        for (std::string_view rest = key;;)
        {
            std::size_t end = rest.find('/');
            std::string_view part = rest.substr(0, end);
            inside = inside && !part.empty() && part != "." && part != "..";
            if (end == std::string_view::npos)
            {
                break;
            }
            rest.remove_prefix(end + 1);
        }
    }
    if (!inside)
    {
        throw ArgumentException("The key " + Quote(key) +
                                " does not name a file inside the output folder: it must be relative, without"
                                " empty, \".\" or \"..\" parts.");
    }
}

void ProgramFiles::WriteKeyFiles(const std::string& folder, std::string_view key, std::span<const KeyFile> files)
{
    CheckKey(key);
    WriteKeyFiles(OutputFolder::Open(folder, folder), key, files);
}

void ProgramFiles::WriteKeyFiles(const OutputFolder& folder, std::string_view key, std::span<const KeyFile> files)
{
    CheckKey(key);
    int current = folder.Descriptor();
    Descriptor subfolder(-1);
    std::string_view stem = key;
    // Subfolders named by the key are made when missing and are entered
    // without following links: a link planted there could lead anywhere.
    for (std::size_t slash = stem.find('/'); slash != std::string_view::npos; slash = stem.find('/'))
    {
        const std::string part(stem.substr(0, slash));
        const std::string shown =
            Combine(folder.Path(), std::string(key.substr(0, key.size() - stem.size() + slash)));
        if (::mkdirat(current, part.c_str(), 0777) != 0 && errno != EEXIST)
        {
            const int error = errno;
            throw IOException("Could not create the folder " + Quote(shown) + ": " + std::strerror(error) + ".");
        }
        Descriptor next(::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0)
        {
            const int error = errno;
            throw IOException("The path " + Quote(shown) +
                              (error == ELOOP ? " is a link, and links are not followed." : " is not a folder."));
        }
        subfolder = std::move(next);
        current = subfolder.Get();
        stem.remove_prefix(slash + 1);
    }
    // Every file is whole before any of them takes its name.
    std::vector<StagedFile> staged;
    staged.reserve(files.size());
    for (const KeyFile& file : files)
    {
        const std::string name = std::string(stem) + std::string(file.Suffix);
        staged.emplace_back(current, name, Combine(folder.Path(), std::string(key) + std::string(file.Suffix)));
        staged.back().Write(file.Bytes);
    }
    for (StagedFile& file : staged)
    {
        file.Commit();
    }
}

void ProgramFiles::CreateDirectory(const std::string& path)
{
    if (path.empty())
    {
        throw ArgumentException("The output folder must not be empty.", "path");
    }
    CheckPath(path);
    // The folder nearly always exists already (a service writes request
    // after request into it): one look settles that case.
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    {
        return;
    }
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path, error))
    {
        throw IOException("Could not create the folder " + Quote(path) + ".");
    }
}

std::string ProgramFiles::Combine(const std::string& folder, const std::string& name)
{
    // Every output file's shown path is made here, for each job, so the
    // common case skips the path library, which splits both paths into parts
    // first: a relative name goes after the folder with one separator, unless
    // the folder is empty or already ends in one, exactly as the library
    // joins them.
    if (name.empty() || name.front() != '/')
    {
        const bool separator = !folder.empty() && folder.back() != '/';
        std::string joined;
        joined.reserve(folder.size() + 1 + name.size());
        joined.append(folder);
        if (separator)
        {
            joined.push_back('/');
        }
        joined.append(name);
        return joined;
    }
    return (fs::path(folder) / fs::path(name)).string();
}

} // namespace korvane_qelto
