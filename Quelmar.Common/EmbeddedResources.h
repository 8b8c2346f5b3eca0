#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Quelmar::Common
{

// Read-only text resources compiled into the program, grouped in modules
// (one per library). A resource's manifest name is its module's name, ".",
// and its path inside the module with "/" turned into ".".
class EmbeddedResources
{
public:
    struct Resource
    {
        std::string_view ManifestName;
        std::span<const unsigned char> Bytes;
    };

    struct Module
    {
        std::string_view Name;
        std::span<const Resource> Resources;
    };

    // Every module of the program, in a fixed order (generated at build time).
    static std::span<const Module> LoadedModules();

    // The module of this helper itself: paths that name no module are looked
    // up here.
    static const Module& DefaultModule();

    // The whole text of the resource at "Module.Name/folder/file", decoded as
    // UTF-8 unless a byte-order mark says otherwise; nullopt when there is no
    // such resource.
    static std::optional<std::string> ReadAllText(std::string_view path);
    static std::optional<std::string> ReadAllText(const Module& module, std::string_view name);

    // The resource's bytes, or nullopt.
    static std::optional<std::span<const unsigned char>> GetStream(const Module& module,
                                                                   std::string_view name);

    // Splits "Module/rest" at the first "/": when a module has that exact
    // name the answer is (that module, rest); otherwise (the default module,
    // the whole path).
    static std::pair<const Module*, std::string> ResolveManifestPath(std::string_view path);

    // Text of a byte sequence as UTF-8, honouring a UTF-8, UTF-16 or UTF-32
    // byte-order mark at its start.
    static std::string DecodeText(std::span<const unsigned char> bytes);
};

} // namespace Quelmar::Common
