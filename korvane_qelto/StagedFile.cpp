#include "korvane_qelto/StagedFile.h"

#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/ProgramFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_qelto
{

using Quelmar::Common::IOException;

namespace
{

// Temporary names: a random per-process start, a range of numbers per
// thread, and within it names that are handed back once their file has been
// given its final name or removed. A thread writing job after job so keeps
// using the same few names, each of which the system already knows to be
// free in that folder, where a name never used before has the folder
// searched for it at every file (and is remembered after it, until memory
// runs short). A name found taken by someone else is not handed out again.
// The name does not depend on the final name, so it never gets too long.
class TemporaryNames
{
public:
    static std::string Take()
    {
        Names& names = Thread();
        if (names.Free.empty())
        {
            return Name(names.Base + names.Next++);
        }
        std::string name = std::move(names.Free.back());
        names.Free.pop_back();
        return name;
    }

    // Never fails: a name that cannot be kept is simply not used again.
    static void GiveBack(std::string name) noexcept
    {
        try
        {
            Thread().Free.push_back(std::move(name));
        }
        catch (...)
        {
        }
    }

private:
    struct Names
    {
        std::uint64_t Base = 0;
        std::uint64_t Next = 0;
        std::vector<std::string> Free;
    };

    static Names& Thread()
    {
        static std::atomic<std::uint64_t> threads{0};
        thread_local Names names{threads.fetch_add(1, std::memory_order_relaxed) << 32, 0, {}};
        return names;
    }

    static std::string Name(std::uint64_t number)
    {
        static const std::uint64_t start = [] {
            std::random_device device;
            return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(::getpid());
        }();
        char name[40];
        std::snprintf(name, sizeof(name), ".qelto-%016llx.tmp", static_cast<unsigned long long>(start + number));
        return name;
    }
};

} // namespace

StagedFile::StagedFile(int folder, std::string name, std::string shownPath)
    : folder_(folder), name_(std::move(name)), shownPath_(std::move(shownPath))
{
    // Only files are replaced: renaming over a pipe or a device would
    // remove it, and a folder cannot be replaced by a file.
    struct stat existing;
    replaces_ = ::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces_ && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    {
        throw IOException("The path " + ProgramFiles::Quote(shownPath_) + " is not a regular file.");
    }
    // A name the folder cannot hold (too long, say) fails here, while the
    // files staged with this one can still be dropped; found only when the
    // file takes its name, it would leave the others already in place.
    if (!replaces_ && errno != ENOENT)
    {
        Fail("write", errno);
    }
    for (int attempt = 0; file_ < 0; attempt++)
    {
        temporary_ = TemporaryNames::Take();
        file_ = ::openat(folder_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file_ < 0)
        {
            const int error = errno;
            // A name taken by someone else stays out of use; one that could
            // not be made for any other reason is free again.
            std::string unused = std::exchange(temporary_, {});
            if (error != EEXIST)
            {
                TemporaryNames::GiveBack(std::move(unused));
            }
            if (error != EEXIST || attempt == 16)
            {
                Fail("write", error);
            }
        }
    }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      shownPath_(std::move(other.shownPath_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::exchange(other.file_, -1)),
      written_(other.written_),
      replaces_(other.replaces_)
{
}

StagedFile::~StagedFile()
{
    Discard();
}

void StagedFile::Discard() noexcept
{
    if (file_ >= 0)
    {
        ::close(file_);
        file_ = -1;
    }
    if (!temporary_.empty())
    {
        std::string temporary = std::exchange(temporary_, {});
        if (::unlinkat(folder_, temporary.c_str(), 0) == 0)
        {
            TemporaryNames::GiveBack(std::move(temporary));
        }
    }
}

void StagedFile::Fail(const std::string& what, int error)
{
    Discard();
    throw IOException("Could not " + what + " " + ProgramFiles::Quote(shownPath_) + ": " + std::strerror(error) +
                      ".");
}

void StagedFile::Write(std::span<const std::uint8_t> bytes)
{
    if (file_ < 0 || written_)
    {
        throw Quelmar::Common::InvalidOperationException("The staged file " + ProgramFiles::Quote(shownPath_) +
                                                         " is already written.");
    }
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t count = ::write(file_, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            Fail("write", count < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(count);
    }
    // Some file systems report a failed write only when the file is closed.
    const int file = std::exchange(file_, -1);
    if (::close(file) != 0)
    {
        Fail("write", errno);
    }
    written_ = true;
}

void StagedFile::Commit()
{
    if (!written_ || temporary_.empty())
    {
        throw Quelmar::Common::InvalidOperationException("The staged file " + ProgramFiles::Quote(shownPath_) +
                                                         " is not written.");
    }
    // An existing file is swapped with the new one and then removed under
    // the temporary name. Renaming over it would do the same for readers,
    // but ext4 then writes the new file out to disk before the rename
    // returns (its guard for programs that replace files without syncing
    // them), which costs ten times the whole replacement. The swap keeps
    // every promise made here: the name always holds a whole file, old or
    // new, and a link at the name is swapped out and removed, never
    // followed. A name that was free when the file was staged is simply
    // taken; should a file have appeared there since, the rename replaces
    // it just as whole.
    if (replaces_ && ::renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0)
    {
        if (::unlinkat(folder_, temporary_.c_str(), 0) != 0)
        {
            // Something other than a file or link appeared at the name
            // since it was checked (a folder, say): put it back.
            const int error = errno;
            ::renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE);
            Fail("write", error);
        }
    }
    else if (replaces_ && errno != ENOENT && errno != EINVAL && errno != ENOSYS)
    {
        Fail("write", errno);
    }
    // Nothing at the name, when staged or by now, or a file system that
    // cannot swap.
    else if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
    {
        Fail("write", errno);
    }
    TemporaryNames::GiveBack(std::exchange(temporary_, {}));
}

} // namespace korvane_qelto
