/*
 * Answers the shader library's questions during a translation from the program's bytes and the
 * job's members. Code requests are served from words built out of the bytes, and resource
 * questions turn a handle into a slot number that is looked up in the job's "tex" or "img" table.
 * Where the job has no answer for a buffer read, a sampler type or a format, a default is returned
 * and a note is kept, so translation goes on. Queries change state as they run: notes, queried
 * slots, unaligned code copies and the binding counter all build up, so binding numbers depend on
 * the order of the calls.
 */
#include "korvane_qelto/DoduQeltoAccessor.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/JobMemberReader.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace korvane_qelto
{

using namespace Quelmar::Graphics::Shader;
using Quelmar::Common::ArgumentOutOfRangeException;
using Quelmar::Common::Memory::Array32;
using Quelmar::Common::Memory::Array8;

namespace
{

// Upper-case hex without leading zeros; negative numbers as their 32-bit
// two's complement.
std::string Hex(std::int32_t value)
{
    // A 32-bit value has at most eight hex digits, so the buffer cannot be outgrown. For example,
    // -1 gives FFFFFFFF and 360 gives 168.
    char text[16];
    std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return text;
}

// Assembles eight bytes with the lowest address in the lowest bits, whatever the byte order of the
// host. There is no bounds check: the caller must ensure that offset + 8 does not pass the end.
std::uint64_t ReadWord(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; i++)
    {
        word |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return word;
}

// Folds only A to Z and leaves other bytes alone, so comparisons do not depend on the process
// locale.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i++)
    {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
        {
            return false;
        }
    }
    return true;
}

// Overwrites only the entries the job names; the others keep what the caller put there. N goes to
// IndexedTypes as the limit, because the index is used here without a check of its own.
template <std::size_t N>
void FillTypes(Quelmar::Common::Memory::InlineArray<AttributeType, N>& types, const JobObject& job,
               std::string_view name)
{
    for (const auto& [index, text] : job.IndexedTypes(name, static_cast<std::int32_t>(N)))
    {
        types[static_cast<std::size_t>(index)] = DoduQelto::Accessor::Attr(text);
    }
}

} // namespace

// Takes over the program bytes and splits them into words at once. A tail shorter than eight bytes
// gives no word: 20 bytes become two words. Without "c1" nothing is put into cbuf1_, and each read
// of constant buffer 1 then takes the out-of-range path.
DoduQelto::Accessor::Accessor(std::vector<std::uint8_t> programBytes, const JobObject& job)
    : programBytes_(std::move(programBytes)), job_(job)
{
    words_.reserve(programBytes_.size() / 8);
    for (std::size_t offset = 0; offset + 8 <= programBytes_.size(); offset += 8)
    {
        words_.push_back(ReadWord(programBytes_, offset));
    }
    if (std::optional<std::vector<std::uint8_t>> c1 = job_.C1())
    {
        cbuf1_ = std::move(*c1);
    }
    // A job with an alignment that is not a power of two fails here, before
    // anything is translated, whether or not its program uses buffers.
    job_.SbufAlign();
}

// Returns the code from the address to the end of the program and ignores the requested minimum,
// so the span may be shorter than asked. An address equal to the program length is accepted and
// gives an empty span; one beyond it throws. The spans point into vectors held by the accessor, so
// they must not outlive it.
std::span<const std::uint64_t> DoduQelto::Accessor::GetCode(std::uint64_t address, std::int32_t /*minimumSize*/)
{
    if (address > programBytes_.size())
    {
        throw ArgumentOutOfRangeException("address", "The translation asked for code at byte " +
                                                         std::to_string(address) + " of a program of " +
                                                         std::to_string(programBytes_.size()) + " bytes.");
    }
    if (address % 8 == 0)
    {
        return std::span<const std::uint64_t>(words_).subspan(static_cast<std::size_t>(address / 8));
    }
    // One copy per byte offset in a word, so that branch targets at many
    // unaligned addresses do not each copy the rest of the program.
    const auto shift = static_cast<std::size_t>(address % 8);
    // Word i of this copy starts at byte shift + 8 * i. Address 12 has shift 4 and index 1, which
    // is the word starting at byte 12.
    std::vector<std::uint64_t>& words = unalignedWords_[shift];
    // A separate flag is needed because a short program can leave the copy empty, so emptiness
    // does not tell whether it was built. Building once also keeps spans handed out earlier valid,
    // as the vector does not grow again.
    if (!unalignedBuilt_[shift])
    {
        for (std::size_t offset = shift; offset + 8 <= programBytes_.size(); offset += 8)
        {
            words.push_back(ReadWord(programBytes_, offset));
        }
        unalignedBuilt_[shift] = true;
    }
    return std::span<const std::uint64_t>(words).subspan(
        std::min(static_cast<std::size_t>(address / 8), words.size()));
}

// Reads four bytes, lowest first. All four must lie inside the buffer: with 10 bytes, offset 6 is
// read but offset 8 yields 0 and a note.
std::uint32_t DoduQelto::Accessor::ConstantBuffer1Read(std::int32_t offset)
{
    // Widened to 64 bits so that adding 4 to an offset near the 32-bit limit cannot overflow and
    // slip past the check.
    std::int64_t start = offset;
    if (start >= 0 && start + 4 <= static_cast<std::int64_t>(cbuf1_.size()))
    {
        auto at = static_cast<std::size_t>(start);
        return static_cast<std::uint32_t>(cbuf1_[at]) | static_cast<std::uint32_t>(cbuf1_[at + 1]) << 8 |
               static_cast<std::uint32_t>(cbuf1_[at + 2]) << 16 | static_cast<std::uint32_t>(cbuf1_[at + 3]) << 24;
    }
    notes_.push_back("c1 读越界 +" + Hex(offset) + "（c1 长 " + std::to_string(cbuf1_.size()) + "）");
    return 0;
}

// Only the early fragment tests and the two type tables come from the job; the rest of the state
// is fixed. The constructor arguments are positional, with runs of plain booleans, so a swapped
// pair would still compile.
GpuGraphicsState DoduQelto::Accessor::QueryGraphicsState()
{
    Array32<AttributeType> attributeTypes{};
    Array8<AttributeType> fragmentOutputTypes{};
    FillTypes(attributeTypes, job_, "attr");
    FillTypes(fragmentOutputTypes, job_, "fout");
    return GpuGraphicsState(job_.EarlyFragmentTests(), InputTopology::Triangles, false, TessPatchType::Triangles,
                            TessSpacing::EqualSpacing, false, false, false, false, false, 1.0f, AlphaTestOp::Always,
                            0.0f, attributeTypes, false, fragmentOutputTypes, false, false, true, false);
}

std::int32_t DoduQelto::Accessor::Local(std::int32_t index) const
{
    return job_.Local(index);
}

std::int32_t DoduQelto::Accessor::QueryComputeLocalSizeX()
{
    return Local(0);
}

std::int32_t DoduQelto::Accessor::QueryComputeLocalSizeY()
{
    return Local(1);
}

std::int32_t DoduQelto::Accessor::QueryComputeLocalSizeZ()
{
    return Local(2);
}

// 4096 applies only when the job gives no local memory size; an explicit 0 is passed on as 0.
std::int32_t DoduQelto::Accessor::QueryComputeLocalMemorySize()
{
    return job_.LocalMem().value_or(4096);
}

std::int32_t DoduQelto::Accessor::QueryComputeSharedMemorySize()
{
    return job_.Shared();
}

// Maps a handle to a "tex" slot, or -1 when it has none. A negative cbufSlot skips the buffer
// check; otherwise its low 16 bits must be 2.
std::int32_t DoduQelto::Accessor::TexSlot(std::int32_t handle, std::int32_t cbufSlot)
{
    if (cbufSlot >= 0 && (cbufSlot & 0xFFFF) != 2)
    {
        return -1;
    }
    // The low 14 bits of the handle count four-byte units, and slots are eight bytes apart from
    // 0x168. Handle 0x5A gives offset 0 and slot 0, 0x5B gives offset 4 and is rejected, and 0x5C
    // gives slot 1. The highest slot is 127.
    std::int32_t byteOffset = (handle & 0x3FFF) * 4 - 0x168;
    if (byteOffset < 0 || byteOffset > 0x3FF || byteOffset % 8 != 0)
    {
        return -1;
    }
    return byteOffset / 8;
}

// Works like TexSlot, but for the nine slots that start at 0x120: handle 0x48 is slot 0 and 0x58
// is slot 8. The range ends exactly where that of TexSlot begins, so no handle has a slot in both.
std::int32_t DoduQelto::Accessor::ImgSlot(std::int32_t handle, std::int32_t cbufSlot)
{
    if (cbufSlot >= 0 && (cbufSlot & 0xFFFF) != 2)
    {
        return -1;
    }
    std::int32_t byteOffset = (handle & 0x3FFF) * 4 - 0x120;
    if (byteOffset < 0 || byteOffset > 0x47 || byteOffset % 8 != 0)
    {
        return -1;
    }
    return byteOffset / 8;
}

// Looks up a slot's type text under its decimal number. An entry may be an object with a "type"
// member or a bare value, which is itself the type. A missing table and a missing entry both give
// none.
std::optional<std::string> DoduQelto::Accessor::Get(std::string_view kind, std::int32_t slot) const
{
    const JobObject::Json* table = job_.SlotTable(kind);
    if (table == nullptr)
    {
        return std::nullopt;
    }
    std::string name = std::to_string(slot);
    const JobObject::Json* entry = JobMemberReader::Find(*table, name);
    if (entry == nullptr)
    {
        return std::nullopt;
    }
    std::string owner = std::string(kind);
    if (entry->is_object())
    {
        return JobMemberReader::String(*entry, "type", owner + "." + name);
    }
    return JobMemberReader::ToString(*entry, JobMemberReader::Describe(name, owner));
}

// Drops a "_depth" ending before the lookup, so "cube_depth" and "cube" give the same result and
// the depth property is not passed on. Names are matched with exact case.
SamplerType DoduQelto::Accessor::SamplerTypeOf(std::string_view text)
{
    constexpr std::string_view depthSuffix = "_depth";
    if (text.size() >= depthSuffix.size() && text.substr(text.size() - depthSuffix.size()) == depthSuffix)
    {
        text.remove_suffix(depthSuffix.size());
    }
    struct Entry
    {
        std::string_view Name;
        SamplerType Type;
    };
    static constexpr Entry entries[] = {
        {"1d", SamplerType::Texture1D},
        {"buffer", SamplerType::TextureBuffer},
        {"3d", SamplerType::Texture3D},
        {"cube", SamplerType::TextureCube},
        {"1darray", SamplerType::Texture1D | SamplerType::Array},
        {"2darray", SamplerType::Texture2D | SamplerType::Array},
        {"2dms", SamplerType::Texture2D | SamplerType::Multisample},
        {"2dmsarray", SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Array},
        {"cubearray", SamplerType::TextureCube | SamplerType::Array},
    };
    for (const Entry& entry : entries)
    {
        if (entry.Name == text)
        {
            return entry.Type;
        }
    }
    // Reached by "2d", which has no table entry, and by every unknown name alike, without a note.
    return SamplerType::Texture2D;
}

// Tries the "tex" table first and then the same slot number in "img". A handle without a slot goes
// straight to the noted 2D default.
SamplerType DoduQelto::Accessor::QuerySamplerType(std::int32_t handle, std::int32_t cbufSlot)
{
    std::int32_t slot = TexSlot(handle, cbufSlot);
    std::optional<std::string> type;
    if (slot >= 0)
    {
        // Recorded before the lookup, so slots for which the job has no type are included.
        texQueried_.insert(slot);
        type = Get("tex", slot);
        if (!type)
        {
            type = Get("img", slot);
        }
    }
    if (!type)
    {
        notes_.push_back("贴图句柄 " + Hex(handle) + "（常量段 " + std::to_string(cbufSlot) + "，槽 " +
                         std::to_string(slot) + "）无 PC 类型，按 2D");
        return SamplerType::Texture2D;
    }
    return SamplerTypeOf(*type);
}

// Tries the format names first, ignoring case, and then a decimal number. None means that neither
// matched; the caller picks the default.
std::optional<TextureFormat> DoduQelto::Accessor::ParseFormat(std::string_view text)
{
    for (const auto& member : Quelmar::Common::EnumTraits<TextureFormat>::Members)
    {
        if (EqualsIgnoreCase(member.Name, text))
        {
            return member.Value;
        }
    }
    // Only values that name a format: an undefined number is as unknown as
    // a misspelt name.
    std::optional<std::int32_t> number = JobObject::ParseDecimal(text);
    if (number && Quelmar::Common::EnumIsDefined(static_cast<TextureFormat>(*number)))
    {
        return static_cast<TextureFormat>(*number);
    }
    return std::nullopt;
}

// Looks for "fmt" in the slot's "img" entry. A bare entry carries no format, so it ends in the
// noted default just like a missing one.
TextureFormat DoduQelto::Accessor::QueryTextureFormat(std::int32_t handle, std::int32_t cbufSlot)
{
    std::int32_t slot = ImgSlot(handle, cbufSlot);
    if (slot == -1)
    {
        // The number from TexSlot is still looked up in "img" and recorded in imgQueried_: handle
        // 0x5A has no image slot, becomes slot 0 and reads the same entry as handle 0x48.
        slot = TexSlot(handle, cbufSlot);
    }
    if (slot >= 0)
    {
        imgQueried_.insert(slot);
        if (const JobObject::Json* table = job_.SlotTable("img"))
        {
            std::string name = std::to_string(slot);
            const JobObject::Json* entry = JobMemberReader::Find(*table, name);
            if (entry != nullptr && entry->is_object())
            {
                if (std::optional<std::string> format = JobMemberReader::String(*entry, "fmt", "img." + name))
                {
                    // A format text that is present but unknown takes the default here without
                    // leaving a note.
                    return ParseFormat(*format).value_or(TextureFormat::R8G8B8A8Unorm);
                }
            }
        }
    }
    notes_.push_back("图像句柄 " + Hex(handle) + " 槽 " + std::to_string(slot) + " 无 PC 格式，按 R8G8B8A8Unorm");
    return TextureFormat::R8G8B8A8Unorm;
}

bool DoduQelto::Accessor::QueryMotionPrevious()
{
    return job_.MvPrev();
}

bool DoduQelto::Accessor::QueryHostReducedPrecision()
{
    return job_.Reduced();
}

// The job states the opposite, that 64-bit floats are to be emulated, hence the negation.
bool DoduQelto::Accessor::QueryHostSupportsShaderFloat64()
{
    return !job_.SoftFloat64();
}

bool DoduQelto::Accessor::QueryZeroLocals()
{
    return job_.ZeroLocals();
}

std::int32_t DoduQelto::Accessor::QueryHostSubgroupSize()
{
    return job_.Subgroup();
}

bool DoduQelto::Accessor::QueryHostSupportsBufferDeviceAddress()
{
    return job_.Bda();
}

bool DoduQelto::Accessor::QueryHasUnalignedStorageBuffer()
{
    return job_.HasSbufAlign();
}

std::int32_t DoduQelto::Accessor::QueryHostStorageBufferOffsetAlignment()
{
    return job_.SbufAlign();
}

std::int32_t DoduQelto::Accessor::QueryHostGatherBiasPrecision()
{
    return job_.GatherBias();
}

// Hands out the next free binding in set 0 and moves the counter past the whole array: at 5, a
// count of 4 returns 5 and leaves 9, while a count of 0x1000 leaves 6. Buffers, textures and
// images share this counter, so their numbers never overlap.
SetBindingPair DoduQelto::Accessor::TakeBindings(std::int32_t count)
{
    // Pool arrays are one descriptor of the host's own, whatever their
    // length. A length of 0 or less still takes its binding: a later
    // resource must never share it.
    std::int64_t advance = count <= 0 || count == 0x8000 || count == 0x1000 ? 1 : count;
    // Summed in 64 bits so the limit can be tested before narrowing. The counter is changed only
    // after the test, so a throw leaves it as it was.
    std::int64_t next = static_cast<std::int64_t>(nextBinding_) + advance;
    if (next > std::numeric_limits<std::int32_t>::max())
    {
        throw Quelmar::Common::OverflowException("The descriptor binding numbers are exhausted.");
    }
    SetBindingPair pair{0, nextBinding_};
    nextBinding_ = static_cast<std::int32_t>(next);
    return pair;
}

SetBindingPair DoduQelto::Accessor::CreateConstantBufferBinding(std::int32_t /*slot*/)
{
    return TakeBindings(1);
}

SetBindingPair DoduQelto::Accessor::CreateStorageBufferBinding(std::int32_t /*slot*/)
{
    return TakeBindings(1);
}

SetBindingPair DoduQelto::Accessor::CreateTextureBinding(std::int32_t count, bool /*isBuffer*/)
{
    return TakeBindings(count);
}

SetBindingPair DoduQelto::Accessor::CreateImageBinding(std::int32_t count, bool /*isBuffer*/)
{
    return TakeBindings(count);
}

// Messages from the library join the same list as the accessor's own notes, in order of arrival.
void DoduQelto::Accessor::Log(std::string text)
{
    notes_.push_back(std::move(text));
}

void DoduQelto::Accessor::SetMotionPreviousLocation(std::int32_t location)
{
    motionPreviousLocation_ = location;
}

void DoduQelto::Accessor::SetMotionPreviousBanks(std::int32_t banks)
{
    motionPreviousBanks_ = banks;
}

// Absent text and unknown text both mean Float; the comparison is case-sensitive.
AttributeType DoduQelto::Accessor::Attr(const std::optional<std::string>& text)
{
    if (text == "sint")
    {
        return AttributeType::Sint;
    }
    if (text == "uint")
    {
        return AttributeType::Uint;
    }
    return AttributeType::Float;
}

} // namespace korvane_qelto
