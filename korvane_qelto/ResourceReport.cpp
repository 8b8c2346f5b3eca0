/*
 * Turns the results of one shader translation into a JSON report. Text walks the job, the program
 * info and the accessor in a fixed order and feeds a ReportTextWriter, with helpers for the
 * texture and slot lists. Storage buffers need the most work, since their slot and offset fields
 * can pack an indirect address that is taken apart here. Missing keys and stages are written as
 * null, while the motion and mesh parts are left out when they don't apply.
 */
#include "korvane_qelto/ResourceReport.h"

#include "Quelmar.Common/EnumNames.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/ReportTextWriter.h"

namespace korvane_qelto
{

using namespace Quelmar::Graphics::Shader;

namespace
{

// Bit 0x20 of a storage buffer's cb_slot: its address lies inside another
// storage buffer, found through the constant-buffer slot in the low bits.
constexpr std::uint32_t IndirectSlotBit = 0x20;
// cb_slot of buffers reached through the device address table.
constexpr std::uint32_t AddressTableSlot = 0x40;

// Serves both textures and images, so the two lists have the same members. The format is written
// by name, but the type and flags as numbers.
void WriteTextures(ReportTextWriter& writer, std::string_view name, const std::vector<TextureDescriptor>& textures)
{
    writer.Name(name);
    writer.BeginArray();
    for (const TextureDescriptor& texture : textures)
    {
        writer.BeginObject();
        writer.Member("binding", texture.Binding);
        writer.Member("type", static_cast<std::int64_t>(texture.Type));
        writer.Member("format", Quelmar::Common::EnumToString(texture.Format));
        writer.Member("cbuf_slot", texture.CbufSlot);
        writer.Member("handle", texture.Handle);
        writer.Member("array", texture.ArrayLength);
        writer.MemberBoolean("separate", texture.Separate);
        writer.Member("flags", static_cast<std::int64_t>(texture.Flags));
        writer.Member("pool", ResourceReport::PoolOf(texture.ArrayLength));
        writer.EndObject();
    }
    writer.EndArray();
}

// The set iterates in ascending order without duplicates, so the output does not depend on the
// order in which slots were added.
void WriteSlots(ReportTextWriter& writer, std::string_view name, const std::set<std::int32_t>& slots)
{
    writer.Name(name);
    writer.BeginArray();
    for (std::int32_t slot : slots)
    {
        writer.Integer(slot);
    }
    writer.EndArray();
}

} // namespace

std::int32_t ResourceReport::PoolOf(std::int32_t arrayLength)
{
    if (arrayLength == 0x8000)
    {
        return 1;
    }
    // Only exact lengths count: 0x1001 or 0x7FFF gives pool 0.
    return arrayLength == 0x1000 ? 2 : 0;
}

std::string ResourceReport::Text(const JobObject& job, const ShaderProgramInfo& info,
                                 const DoduQelto::Accessor& accessor, const MeshSection* mesh)
{
    ReportTextWriter writer;
    writer.BeginObject();

    writer.Name("key");
    // The member is written even without a key, so a reader can tell an absent key (null) from an
    // empty one ("").
    if (std::optional<std::string> key = job.Key())
    {
        writer.String(*key);
    }
    else
    {
        writer.Null();
    }
    writer.Name("stage");
    if (std::optional<std::string> stage = job.Stage())
    {
        writer.String(*stage);
    }
    else
    {
        writer.Null();
    }

    writer.Name("notes");
    writer.BeginArray();
    for (const std::string& note : accessor.Notes())
    {
        writer.String(note);
    }
    writer.EndArray();

    writer.Name("cbufs");
    writer.BeginArray();
    for (const BufferDescriptor& buffer : info.CBuffers)
    {
        writer.BeginObject();
        writer.Member("binding", buffer.Binding);
        writer.Member("slot", buffer.Slot);
        writer.EndObject();
    }
    writer.EndArray();

    writer.Name("sbufs");
    writer.BeginArray();
    for (const BufferDescriptor& buffer : info.SBuffers)
    {
        // Held as unsigned so that the shift by 10 below brings in zeros even when the top bit of
        // the offset is set.
        std::uint32_t slot = buffer.CbSlot;
        std::uint32_t offset = buffer.CbOffset;
        // An indirect buffer packs two offsets into one field. With slot 0x23 and offset 0x1404,
        // cb_slot is 0x23 & 0x1F = 3, cb_offset is 0x1404 & 0x3FF = 4, and ptr is (0x1404 >> 10) *
        // 8 = 40.
        bool indirect = (slot & IndirectSlotBit) != 0;
        writer.BeginObject();
        writer.Member("binding", buffer.Binding);
        writer.Member("slot", buffer.Slot);
        writer.Member("cb_slot", indirect ? slot & 0x1F : slot);
        writer.Member("cb_offset", indirect ? offset & 0x3FF : offset);
        writer.Member("flags", buffer.Flags);
        if (indirect)
        {
            writer.Member("ptr", static_cast<std::int64_t>(offset >> 10) * 8);
        }
        // Compares the whole slot value. 0x40 does not contain bit 0x20, so "ptr" and "table"
        // never appear on the same buffer, and cb_slot is then written unmasked as 64.
        if (slot == AddressTableSlot)
        {
            writer.MemberBoolean("table", true);
        }
        writer.EndObject();
    }
    writer.EndArray();

    WriteTextures(writer, "textures", info.Textures);
    WriteTextures(writer, "images", info.Images);

    writer.MemberBoolean("uses_frag_coord", info.UsesFragCoord);
    writer.Member("frag_out_map", info.FragmentOutputMap);
    WriteSlots(writer, "tex_queried", accessor.TexQueried());
    WriteSlots(writer, "img_queried", accessor.ImgQueried());

    // Both members are absent, not null or zero, when the job does not ask for them.
    if (job.MvPrev())
    {
        writer.Member("mvprev", accessor.MotionPreviousLocation());
        writer.Member("mvprev_banks", accessor.MotionPreviousBanks());
    }

    // A null `mesh` leaves the section out. Outputs are written in the order given, so the caller
    // must have sorted them.
    if (mesh != nullptr)
    {
        writer.Name("mesh");
        writer.BeginObject();
        writer.Member("lines", mesh->Lines);
        writer.Member("shared", mesh->SharedBytes);
        writer.Name("outputs");
        writer.BeginArray();
        for (std::int32_t location : mesh->Outputs)
        {
            writer.Integer(location);
        }
        writer.EndArray();
        writer.EndObject();
    }

    writer.EndObject();
    // Text() returns a reference into the local writer; returning by value copies the string
    // before the writer is destroyed.
    return writer.Text();
}

} // namespace korvane_qelto
