#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane_qelto
{

// One translation job: the JSON object a host sends, read member by member
// with the job contract's rules (JobMemberReader). Members are read when
// asked for, so a bad member fails the job at the point it matters. The
// job translation writes "local_mem", "local" and "shared" back into it for
// the accessor of the same job.
class JobObject
{
public:
    using Json = nlohmann::ordered_json;

    // The "mesh" object of a task or mesh job, checked: stage 6 or 7, a
    // positive thread count, a payload that is not negative.
    struct MeshMembers
    {
        std::int32_t Stage = 0;
        std::int32_t Threads = 0;
        std::int32_t MaxVertices = 0;
        std::int32_t MaxPrimitives = 0;
        std::int32_t Topology = 0;
        std::int32_t Payload = 0;
        bool Task = false;
    };

    // One member of "attr" or "fout": the index its name gives and its type
    // text (none for null).
    using IndexedType = std::pair<std::int32_t, std::optional<std::string>>;

    // A job must be a JSON object (JsonException otherwise).
    explicit JobObject(Json json);

    const Json& Value() const { return json_; }

    // The job's name. A key with a line break fails: it would split the
    // one-line reply it appears in; so does one with a null character.
    std::optional<std::string> Key() const;
    std::string Code() const;
    bool Sm86() const;
    std::optional<std::int32_t> Size() const;
    // "c1" decoded from hex digit pairs.
    std::optional<std::vector<std::uint8_t>> C1() const;
    // "nvn2_table" when it is an array of exactly three integers.
    std::optional<std::array<std::int32_t, 3>> Nvn2Table() const;
    // "mesh" when it is an object; other types count as absent.
    std::optional<MeshMembers> Mesh() const;
    std::optional<std::string> Stage() const;
    std::optional<std::int32_t> LocalMem() const;
    std::optional<std::string> LoweredOut() const;
    // Debug mode is on unless the job says false.
    bool Debug() const;
    std::optional<std::string> GlslOut() const;
    std::optional<std::string> ComputeOut() const;

    // Workgroup size component 0-2; 1 when "local" or the element is
    // missing; a size below 1 fails.
    std::int32_t Local(std::int32_t index) const;
    std::int32_t Shared() const;
    // "tex" or "img" when it is an object; other types count as absent.
    const Json* SlotTable(std::string_view kind) const;
    // The members of "attr" or "fout" in object order; names are decimal
    // indices below `count`.
    std::vector<IndexedType> IndexedTypes(std::string_view name, std::int32_t count) const;

    bool EarlyFragmentTests() const;
    bool SoftFloat64() const;
    bool Bda() const;
    bool Reduced() const;
    bool ZeroLocals() const;
    bool MvPrev() const;
    std::int32_t GatherBias() const;
    bool HasSbufAlign() const;
    std::int32_t SbufAlign() const;
    std::int32_t Subgroup() const;

    // Write-backs of the sm86 lowering.
    void SetLocalMem(std::int32_t bytes);
    void SetLocal(std::int32_t threads);
    void SetShared(std::int32_t bytes);

    // Containers a job, a request or a jobs file may nest. Deeper JSON is
    // refused while it is parsed: copying or destroying it would recurse
    // as deep.
    static constexpr int MaxJsonDepth = 64;
    // Parses JSON text, a request line or a jobs file (`what` names it in
    // messages): JsonException for text that is not one JSON value or nests
    // deeper than MaxJsonDepth.
    static Json ParseJson(std::string_view text, std::string_view what);

    // Hex digit pairs, letter case free, to bytes; FormatException for an
    // odd length or a non-hex character.
    static std::vector<std::uint8_t> DecodeHex(std::string_view text, std::string_view what);
    // A decimal integer with optional surrounding white space and sign;
    // none when the text is not one or does not fit 32 bits.
    static std::optional<std::int32_t> ParseDecimal(std::string_view text);

private:
    Json json_;
};

} // namespace korvane_qelto
