/*
 * Decodes a shell link in file order: fixed header, optional target id list, link information,
 * strings, then extra data blocks. The flags in the header decide which of the optional sections
 * are expected. A Reader walks the file and remembers its first failure, so several reads can
 * share one check afterwards. Sections that carry their own size go to read_link_info and
 * read_property_store, which open narrower Readers over them. On failure the ShellLink may already
 * be partly filled.
 */
#include "ShellLinkReader.h"

#include <cstring>

namespace
{

// Bits of the header's flags. Each announces a section or string, except kIsUnicode, which sets
// the character width of the strings.
constexpr std::uint32_t kHasTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingFolder = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kPropertyStoreBlock = 0xA0000009;
constexpr std::uint32_t kPropertyStorageVersion = 0x53505331;
constexpr std::uint16_t kWideString = 31;
// Property sets under this format are keyed by name rather than by number.
constexpr GUID kNamedProperties = {0xD5CDD505, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};

// Bounds-checked little-endian reads over a window of the file.
class Reader
{
public:
    // Needs begin <= end <= bytes.size(), as reads are checked against end alone. The string is
    // held by reference and must outlive the Reader.
    Reader(const std::string& bytes, std::size_t begin, std::size_t end) : bytes_(bytes), at_(begin), end_(end) {}

    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }

    bool has(std::size_t count)
    {
        // Compares with what is left instead of adding to at_, which could wrap. Once ok_ is false
        // it stays false, so no later read succeeds or moves on.
        if (count > end_ - at_)
            ok_ = false;
        return ok_;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
    GUID guid()
    {
        GUID out{};
        if (has(16))
            std::memcpy(&out, bytes_.data() + at_, 16);
        skip(16);
        return out;
    }
    void skip(std::size_t count)
    {
        if (has(count))
            at_ += count;
    }
    std::wstring wide(std::size_t count)
    {
        std::wstring out;
        // Checked for the whole length up front, so a count that is too large gives an empty
        // string, not a partial one.
        if (!has(count * 2))
            return out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(static_cast<wchar_t>(u16()));
        return out;
    }
    std::wstring narrow_chars(std::size_t count)
    {
        std::wstring out;
        if (!has(count))
            return out;
        // Each byte becomes the character of the same value; no code page is applied.
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(static_cast<wchar_t>(u8()));
        return out;
    }
    // A NUL-terminated string: wide or single-byte.
    std::wstring terminated(bool is_wide)
    {
        std::wstring out;
        for (;;)
        {
            const wchar_t c = is_wide ? static_cast<wchar_t>(u16()) : static_cast<wchar_t>(u8());
            // A failed read also returns 0, so callers must ask ok() to tell a terminator from the
            // end of the window.
            if (!ok_ || c == L'\0')
                return out;
            out.push_back(c);
        }
    }

private:
    std::uint64_t number(std::size_t size)
    {
        if (!has(size))
            return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += size;
        return value;
    }

    const std::string& bytes_;
    std::size_t at_;
    std::size_t end_;
    bool ok_ = true;
};

// The section starts at its own size field, and the offsets in it count from begin. The caller has
// checked that size is at least 0x1C and stays within the file.
bool read_link_info(const std::string& bytes, std::size_t begin, std::size_t size, ShellLink& link)
{
    Reader info(bytes, begin, begin + size);
    info.skip(4);
    const std::uint32_t header_size = info.u32();
    const std::uint32_t info_flags = info.u32();
    info.skip(4);
    const std::uint32_t base_offset = info.u32();
    info.skip(4);
    const std::uint32_t suffix_offset = info.u32();
    std::uint32_t base_offset_wide = 0;
    std::uint32_t suffix_offset_wide = 0;
    // A header of 0x1C bytes ends after seven fields; the two offsets of wide strings exist only
    // from 0x24, nine fields.
    if (header_size >= 0x24)
    {
        base_offset_wide = info.u32();
        suffix_offset_wide = info.u32();
    }
    if (!info.ok())
        return false;
    auto string_at = [&](std::uint32_t offset, bool is_wide, std::wstring& out) {
        // Offset 0 means the string is absent, which is no error and leaves out empty. Rejecting
        // offsets past the section keeps the Reader's begin below its end.
        if (offset == 0)
            return true;
        if (offset >= size)
            return false;
        Reader text(bytes, begin + offset, begin + size);
        out = text.terminated(is_wide);
        return text.ok();
    };
    std::wstring base;
    std::wstring suffix;
    // The wide form wins when present. The base path is read only if bit 0 says there is one,
    // while the suffix is tried regardless.
    if ((info_flags & 1) != 0 && !(base_offset_wide != 0 ? string_at(base_offset_wide, true, base)
                                                         : string_at(base_offset, false, base)))
        return false;
    if (!(suffix_offset_wide != 0 ? string_at(suffix_offset_wide, true, suffix)
                                  : string_at(suffix_offset, false, suffix)))
        return false;
    link.target = base + suffix;
    return true;
}

// Walks two nested lists: storages, each with a format GUID, and the values inside each. Both end
// with a size of 0.
bool read_property_store(const std::string& bytes, std::size_t begin, std::size_t end, ShellLink& link)
{
    std::size_t storage = begin;
    for (;;)
    {
        Reader header(bytes, storage, end);
        const std::uint32_t storage_size = header.u32();
        if (!header.ok())
            return false;
        if (storage_size == 0)
            return true;
        // 24 bytes are the size, version and GUID, so the values start within the storage. The
        // minimum also ensures that each pass moves forward.
        if (storage_size < 24 || storage_size > end - storage || header.u32() != kPropertyStorageVersion)
            return false;
        const GUID format = header.guid();
        std::size_t value = header.at();
        const std::size_t storage_end = storage + storage_size;
        for (;;)
        {
            // Bounded by this storage, so a missing end marker fails instead of running into the
            // next storage.
            Reader entry(bytes, value, storage_end);
            const std::uint32_t value_size = entry.u32();
            if (!entry.ok())
                return false;
            if (value_size == 0)
                break;
            if (value_size < 4 || value_size > storage_end - value)
                return false;
            // Named values have a different layout, so they are stepped over by size.
            if (!IsEqualGUID(format, kNamedProperties))
            {
                // After the size come a 4-byte id, one skipped byte, a 2-byte type and two skipped
                // bytes, then the value.
                Reader item(bytes, value + 4, value + value_size);
                ShellLinkProperty property{format, item.u32(), 0, {}};
                item.skip(1);
                property.type = item.u16();
                item.skip(2);
                if (property.type == kWideString)
                {
                    const std::uint32_t count = item.u32();
                    property.text = item.wide(count);
                    // The count includes the terminator: "abc" is stored with 4, and the NUL would
                    // make comparisons with a literal fail.
                    if (!property.text.empty() && property.text.back() == L'\0')
                        property.text.pop_back();
                }
                if (!item.ok())
                    return false;
                link.properties.push_back(property);
            }
            // Steps by the declared size, which passes over any padding after the text.
            value += value_size;
        }
        storage = storage_end;
    }
}

} // namespace

bool read_shell_link(const std::string& bytes, ShellLink& link, std::string& error)
{
    Reader file(bytes, 0, bytes.size());
    if (file.u32() != 0x4C)
    {
        error = "header size is not 0x4C";
        return false;
    }
    link.link_class = file.guid();
    link.flags = file.u32();
    file.skip(4 + 8 + 8 + 8 + 4);
    link.icon_index = static_cast<std::int32_t>(file.u32());
    // With these 16 bytes the reads and skips add up to 76, the 0x4C checked above.
    file.skip(4 + 2 + 2 + 4 + 4);
    // The list's 2-byte size does not count itself, so exactly that many bytes follow.
    if ((link.flags & kHasTargetIdList) != 0)
        file.skip(file.u16());
    if ((link.flags & kHasLinkInfo) != 0)
    {
        // Noted before the size is read, because the size counts its own four bytes; the skip
        // below subtracts them for the same reason.
        const std::size_t begin = file.at();
        const std::uint32_t size = file.u32();
        if (!file.ok() || size < 0x1C || size > bytes.size() - begin || !read_link_info(bytes, begin, size, link))
        {
            error = "bad link information";
            return false;
        }
        file.skip(size - 4);
    }
    const bool is_wide = (link.flags & kIsUnicode) != 0;
    // The strings have no tags and are told apart only by position, so this order must match the
    // file's.
    const std::pair<std::uint32_t, std::wstring*> strings[] = {
        {kHasName, &link.description},
        {kHasRelativePath, &link.relative_path},
        {kHasWorkingFolder, &link.working_folder},
        {kHasArguments, &link.arguments},
        {kHasIconLocation, &link.icon_location},
    };
    for (const auto& [flag, out] : strings)
    {
        if ((link.flags & flag) == 0)
            continue;
        const std::uint16_t count = file.u16();
        *out = is_wide ? file.wide(count) : file.narrow_chars(count);
        // Some writers count the terminator too.
        if (!out->empty() && out->back() == L'\0')
            out->pop_back();
    }
    // Also catches a header or id list cut short, since the Reader keeps its first failure.
    if (!file.ok())
    {
        error = "string data runs past the end";
        return false;
    }
    for (std::size_t begin = file.at();;)
    {
        Reader block(bytes, begin, bytes.size());
        const std::uint32_t size = block.u32();
        if (!block.ok())
        {
            error = "extra data runs past the end";
            return false;
        }
        // A size too small to hold its own four bytes marks the end of the blocks.
        if (size < 4)
            return true;
        if (size < 8 || size > bytes.size() - begin)
        {
            error = "bad extra data block";
            return false;
        }
        // Other kinds of block are skipped by size. The store begins after the block's size and
        // signature, 8 bytes in.
        if (block.u32() == kPropertyStoreBlock && !read_property_store(bytes, begin + 8, begin + size, link))
        {
            error = "bad property store";
            return false;
        }
        begin += size;
    }
}
