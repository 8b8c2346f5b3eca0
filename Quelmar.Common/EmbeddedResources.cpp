/*
 * Finds resources in the built-in table and turns their bytes into UTF-8 text. A path is first
 * resolved to a module and a name, the name is rewritten as a manifest name, and a linear search
 * yields a view of the stored bytes. DecodeText then picks a decoder from the byte-order mark. A
 * missing resource is reported as nullopt, while a missing default module is an exception.
 */
#include "Quelmar.Common/EmbeddedResources.h"

#include "Quelmar.Common/Exception.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace Quelmar::Common
{

const EmbeddedResources::Module& EmbeddedResources::DefaultModule()
{
    for (const Module& module : LoadedModules())
    {
        if (module.Name == "Quelmar.Common")
        {
            return module;
        }
    }
    throw InvalidOperationException("The resource table has no module Quelmar.Common.");
}

std::optional<std::string> EmbeddedResources::ReadAllText(std::string_view path)
{
    // The module pointer is never null: resolving either finds a module or throws.
    auto [module, name] = ResolveManifestPath(path);
    return ReadAllText(*module, name);
}

std::optional<std::string> EmbeddedResources::ReadAllText(const Module& module, std::string_view name)
{
    auto stream = GetStream(module, name);
    if (!stream)
    {
        return std::nullopt;
    }
    return DecodeText(*stream);
}

std::optional<std::span<const unsigned char>> EmbeddedResources::GetStream(const Module& module,
                                                                           std::string_view name)
{
    // For module Quelmar.Common the name "a/b.txt" becomes "Quelmar.Common.a.b.txt", so "a/b.txt"
    // and "a.b.txt" find the same resource.
    std::string manifestName(module.Name);
    manifestName += '.';
    for (char c : name)
    {
        manifestName += c == '/' ? '.' : c;
    }
    for (const Resource& resource : module.Resources)
    {
        if (resource.ManifestName == manifestName)
        {
            return resource.Bytes;
        }
    }
    return std::nullopt;
}

std::pair<const EmbeddedResources::Module*, std::string>
EmbeddedResources::ResolveManifestPath(std::string_view path)
{
    // Split at the first "/" into at most two parts, dropping empty parts.
    std::vector<std::string_view> parts;
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
    {
        parts.push_back(path);
    }
    else
    {
        parts.push_back(path.substr(0, slash));
        parts.push_back(path.substr(slash + 1));
    }
    // "/x" and "x/" are left with one part, so they go to the default module with the whole path,
    // slash included.
    std::erase_if(parts, [](std::string_view part) { return part.empty(); });

    if (parts.size() == 2)
    {
        for (const Module& module : LoadedModules())
        {
            if (module.Name == parts[0])
            {
                return {&module, std::string(parts[1])};
            }
        }
    }
    // Also reached when the first part names no module; that part then stays in the name as a
    // folder.
    return {&DefaultModule(), std::string(path)};
}

namespace
{

void AppendUtf8(std::string& text, std::uint32_t codePoint)
{
    // Surrogates and values past the Unicode range have no UTF-8 form, so U+FFFD replaces them.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    {
        codePoint = 0xFFFD;
    }
    if (codePoint < 0x80)
    {
        text += static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        // U+20AC, for example, becomes E2 82 AC.
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::string DecodeUtf16(std::span<const unsigned char> bytes, bool bigEndian)
{
    std::string text;
    auto unit = [&](std::size_t i) -> std::uint32_t
    { return bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i] | bytes[i + 1] << 8); };
    // An odd byte at the end is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        std::uint32_t c = unit(i);
        // The i + 3 bound ensures that a whole second unit is there to read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size())
        {
            std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(text, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // An unpaired surrogate also lands here and comes out as U+FFFD; the unit after it is
        // decoded on its own.
        AppendUtf8(text, c);
    }
    return text;
}

std::string DecodeUtf32(std::span<const unsigned char> bytes, bool bigEndian)
{
    std::string text;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
    {
        // The top byte is widened to unsigned first, since shifting it by 24 as an int could reach
        // the sign bit.
        std::uint32_t c =
            bigEndian
                ? (std::uint32_t(bytes[i]) << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3])
                : (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | std::uint32_t(bytes[i + 3]) << 24);
        AppendUtf8(text, c);
    }
    return text;
}

} // namespace

std::string EmbeddedResources::DecodeText(std::span<const unsigned char> bytes)
{
    auto startsWith = [&](std::initializer_list<unsigned char> mark)
    { return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin()); };
    if (startsWith({0xEF, 0xBB, 0xBF}))
    {
        bytes = bytes.subspan(3);
    }
    else if (startsWith({0xFF, 0xFE, 0x00, 0x00}))
    {
        // Must be tested before the UTF-16 mark FF FE, which is how this mark begins.
        return DecodeUtf32(bytes.subspan(4), false);
    }
    else if (startsWith({0x00, 0x00, 0xFE, 0xFF}))
    {
        return DecodeUtf32(bytes.subspan(4), true);
    }
    else if (startsWith({0xFF, 0xFE}))
    {
        return DecodeUtf16(bytes.subspan(2), false);
    }
    else if (startsWith({0xFE, 0xFF}))
    {
        return DecodeUtf16(bytes.subspan(2), true);
    }
    // Without a UTF-16 or UTF-32 mark the bytes are copied as they are, with no check that they
    // are valid UTF-8.
    return std::string(bytes.begin(), bytes.end());
}

} // namespace Quelmar::Common
