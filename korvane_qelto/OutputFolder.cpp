/*
 * Opens or makes a folder and keeps its file descriptor in a move-only owner that closes it on
 * destruction. Both factories check the path first and then try a folder-only open. When that
 * fails, Create makes the folder and goes on through Open, which turns a failed open into an
 * exception.
 */
#include "korvane_qelto/OutputFolder.h"

#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/ProgramFiles.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace korvane_qelto
{

namespace
{

int OpenDescriptor(const std::string& path)
{
    // O_DIRECTORY makes a plain file fail here with ENOTDIR, and O_CLOEXEC keeps the descriptor
    // out of programs started by exec.
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

OutputFolder::OutputFolder(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor)
{
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1))
{
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept
{
    // Swapping hands the old descriptor to `other`, whose destructor closes it; a self-move
    // changes nothing.
    std::swap(path_, other.path_);
    std::swap(descriptor_, other.descriptor_);
    return *this;
}

OutputFolder::~OutputFolder()
{
    if (descriptor_ >= 0)
    {
        ::close(descriptor_);
    }
}

OutputFolder OutputFolder::Create(const std::string& path)
{
    if (path.empty())
    {
        throw Quelmar::Common::ArgumentException("The output folder must not be empty.", "path");
    }
    ProgramFiles::CheckPath(path);
    // The folder nearly always exists already (a service writes request
    // after request into it): opening it settles that case in one call.
    const int descriptor = OpenDescriptor(path);
    if (descriptor >= 0)
    {
        return OutputFolder(path, descriptor);
    }
    // Any failed open lands here, not only a missing folder. One that exists but can't be opened
    // passes CreateDirectory, and Open then reports the reason.
    ProgramFiles::CreateDirectory(path);
    return Open(path, path);
}

OutputFolder OutputFolder::Open(const std::string& path, const std::string& shownPath)
{
    ProgramFiles::CheckPath(path);
    const int descriptor = OpenDescriptor(path);
    if (descriptor < 0)
    {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
        {
            throw Quelmar::Common::DirectoryNotFoundException("Could not find a part of the path " +
                                                              ProgramFiles::Quote(shownPath) + ".");
        }
        throw Quelmar::Common::IOException("Could not open the folder " + ProgramFiles::Quote(path) + ": " +
                                           std::strerror(error) + ".");
    }
    return OutputFolder(path, descriptor);
}

} // namespace korvane_qelto
