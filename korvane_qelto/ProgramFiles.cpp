#include "korvane_qelto/ProgramFiles.h"

#include "Quelmar.Common/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace korvane_qelto
{

using Quelmar::Common::ArgumentException;
using Quelmar::Common::DirectoryNotFoundException;
using Quelmar::Common::FileNotFoundException;
using Quelmar::Common::IOException;

namespace fs = std::filesystem;

std::string ProgramFiles::Quote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02X", byte);
            quoted += escape;
        }
        else
        {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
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

std::vector<std::uint8_t> ProgramFiles::ReadAllBytes(const std::string& path)
{
    return Read(path, true);
}

std::vector<std::uint8_t> ProgramFiles::Read(const std::string& path, bool regularOnly)
{
    CheckPath(path);
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (path.empty() || !fs::exists(status))
    {
        throw FileNotFoundException("Could not find file " + Quote(path) + ".");
    }
    if (fs::is_directory(status))
    {
        throw IOException("The path " + Quote(path) + " is a folder, not a file.");
    }
    // A device or a pipe may never end (/dev/zero) or never deliver
    // (a pipe nobody writes to): the service would hang on it.
    if (regularOnly && !fs::is_regular_file(status))
    {
        throw IOException("The path " + Quote(path) + " is not a regular file.");
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
    {
        throw IOException("Could not open " + Quote(path) + ": " + std::strerror(errno) + ".");
    }
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (stream)
    {
        stream.read(buffer, sizeof(buffer));
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
    }
    if (stream.bad())
    {
        throw IOException("Could not read " + Quote(path) + ".");
    }
    return bytes;
}

std::string ProgramFiles::ReadAllText(const std::string& path)
{
    std::vector<std::uint8_t> bytes = Read(path, false);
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
    // Opened without waiting: a pipe that nobody reads would hold the
    // service forever, and fails instead ("No such device or address").
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (file < 0)
    {
        const int openError = errno;
        std::error_code error;
        fs::path parent = fs::path(path).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, error))
        {
            throw DirectoryNotFoundException("Could not find a part of the path " + Quote(path) + ".");
        }
        throw IOException("Could not write " + Quote(path) + ": " + std::strerror(openError) + ".");
    }
    // Written with waiting: a pipe with a reader takes the bytes as it
    // reads them.
    int flags = ::fcntl(file, F_GETFL);
    if (flags != -1)
    {
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            const int writeError = count < 0 ? errno : EIO;
            ::close(file);
            throw IOException("Could not write " + Quote(path) + ": " + std::strerror(writeError) + ".");
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(file) != 0)
    {
        throw IOException("Could not write " + Quote(path) + ": " + std::strerror(errno) + ".");
    }
}

void ProgramFiles::WriteAllText(const std::string& path, std::string_view text)
{
    WriteAllBytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ProgramFiles::CreateDirectory(const std::string& path)
{
    if (path.empty())
    {
        throw ArgumentException("The output folder must not be empty.", "path");
    }
    CheckPath(path);
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path, error))
    {
        throw IOException("Could not create the folder " + Quote(path) + ".");
    }
}

std::string ProgramFiles::Combine(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / fs::path(name)).string();
}

} // namespace korvane_qelto
