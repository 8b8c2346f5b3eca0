#pragma once

#include <string>

namespace korvane_qelto
{

// A folder held open to write outputs into. Files written through it go
// into the folder that was found or made when it was opened, by descriptor,
// with no further look-up of its path: a service request or a batch run
// opens its folder once and writes every output through it.
class OutputFolder
{
public:
    // Opens the folder at `path`, making it and every missing parent first
    // when it is not there. Links on the way are followed: the caller chose
    // the path. ArgumentException for an empty path.
    static OutputFolder Create(const std::string& path);
    // Opens an existing folder; DirectoryNotFoundException naming
    // `shownPath` when there is none.
    static OutputFolder Open(const std::string& path, const std::string& shownPath);

    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    ~OutputFolder();

    // The path it was opened by, for messages.
    const std::string& Path() const { return path_; }
    int Descriptor() const { return descriptor_; }

private:
    OutputFolder(std::string path, int descriptor);

    std::string path_;
    int descriptor_;
};

} // namespace korvane_qelto
