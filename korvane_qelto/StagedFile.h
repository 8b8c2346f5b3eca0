#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvane_qelto
{

// One output file, written under a temporary name in its folder and given
// its final name only once it is whole. Until Commit the old file of that
// name, if any, stays as it was, so a full disk, a failed job or a second
// process writing the same name never leaves a truncated or torn file. A
// staged file that is not committed is removed.
//
// The final name is replaced as a directory entry: a link planted there is
// replaced, never written through. An existing entry that is neither a
// regular file nor a link (a folder, a pipe, a device) is refused before
// anything is written.
class StagedFile
{
public:
    // `folder` is an open folder descriptor that must outlive this object;
    // `name` is the final file name in it (no folder separator); `shownPath`
    // names the file in messages.
    StagedFile(int folder, std::string name, std::string shownPath);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // Writes all bytes and closes the temporary file; once only.
    void Write(std::span<const std::uint8_t> bytes);
    // Gives the written file its final name.
    void Commit();

private:
    void Discard() noexcept;
    [[noreturn]] void Fail(const std::string& what, int error);

    int folder_;
    std::string name_;
    std::string shownPath_;
    std::string temporary_;
    int file_ = -1;
    bool written_ = false;
    // Whether something stood at the final name when the file was staged.
    bool replaces_ = false;
};

} // namespace korvane_qelto
