// Reads the parts of a shell link (.lnk) file that the stub's shortcuts set,
// straight from the file's bytes, so the tests do not trust the shell that
// wrote it to also read it back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct ShellLinkProperty
{
    GUID format;
    std::uint32_t id;
    std::uint16_t type;
    // The value of a wide string property (type 31); empty for other types.
    std::wstring text;
};

struct ShellLink
{
    GUID link_class{};
    std::uint32_t flags = 0;
    std::int32_t icon_index = -1;
    // The target from the link information: local base path and common suffix.
    std::wstring target;
    std::wstring description;
    std::wstring relative_path;
    std::wstring working_folder;
    std::wstring arguments;
    std::wstring icon_location;
    std::vector<ShellLinkProperty> properties;
};

// False, with the reason in `error`, when the bytes are not a well-formed link.
bool read_shell_link(const std::string& bytes, ShellLink& link, std::string& error);
