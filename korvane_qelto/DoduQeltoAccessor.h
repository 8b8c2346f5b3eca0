#pragma once

#include "Quelmar.Graphics.Shader/AttributeType.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_qelto
{

// Answers the library from the job object, one accessor per translation
// pass. What it had to guess becomes a note; the notes, the slots it was
// asked about, the binding counter and the previous-position results are
// what the resource report reads afterwards.
class DoduQelto::Accessor final : public Quelmar::Graphics::Shader::IGpuAccessor
{
public:
    // Decodes the job's "c1" at once: an invalid hex string fails the job
    // here. The job must outlive the accessor.
    Accessor(std::vector<std::uint8_t> programBytes, const JobObject& job);

    std::span<const std::uint64_t> GetCode(std::uint64_t address, std::int32_t minimumSize) override;
    std::uint32_t ConstantBuffer1Read(std::int32_t offset) override;
    std::uint64_t ConstantBuffer1Size() override { return cbuf1_.size(); }

    Quelmar::Graphics::Shader::GpuGraphicsState QueryGraphicsState() override;
    std::int32_t QueryComputeLocalSizeX() override;
    std::int32_t QueryComputeLocalSizeY() override;
    std::int32_t QueryComputeLocalSizeZ() override;
    std::int32_t QueryComputeLocalMemorySize() override;
    std::int32_t QueryComputeSharedMemorySize() override;
    Quelmar::Graphics::Shader::SamplerType QuerySamplerType(std::int32_t handle, std::int32_t cbufSlot) override;
    Quelmar::Graphics::Shader::TextureFormat QueryTextureFormat(std::int32_t handle, std::int32_t cbufSlot) override;
    bool QueryMotionPrevious() override;

    bool QueryHostReducedPrecision() override;
    bool QueryHostSupportsShaderFloat64() override;
    bool QueryZeroLocals() override;
    std::int32_t QueryHostSubgroupSize() override;
    bool QueryHostSupportsBufferDeviceAddress() override;
    bool QueryHasUnalignedStorageBuffer() override;
    std::int32_t QueryHostStorageBufferOffsetAlignment() override;
    std::int32_t QueryHostGatherBiasPrecision() override;

    Quelmar::Graphics::Shader::SetBindingPair CreateConstantBufferBinding(std::int32_t slot) override;
    Quelmar::Graphics::Shader::SetBindingPair CreateStorageBufferBinding(std::int32_t slot) override;
    Quelmar::Graphics::Shader::SetBindingPair CreateTextureBinding(std::int32_t count, bool isBuffer) override;
    Quelmar::Graphics::Shader::SetBindingPair CreateImageBinding(std::int32_t count, bool isBuffer) override;

    void Log(std::string text) override;
    void SetMotionPreviousLocation(std::int32_t location) override;
    void SetMotionPreviousBanks(std::int32_t banks) override;

    // Workgroup size component 0-2 from the job's "local".
    std::int32_t Local(std::int32_t index) const;

    const std::vector<std::uint8_t>& ProgramBytes() const { return programBytes_; }
    const JobObject& Job() const { return job_; }
    const std::vector<std::string>& Notes() const { return notes_; }
    const std::set<std::int32_t>& TexQueried() const { return texQueried_; }
    const std::set<std::int32_t>& ImgQueried() const { return imgQueried_; }
    const std::vector<std::uint8_t>& Cbuf1() const { return cbuf1_; }
    std::int32_t NextBinding() const { return nextBinding_; }
    std::int32_t MotionPreviousLocation() const { return motionPreviousLocation_; }
    std::int32_t MotionPreviousBanks() const { return motionPreviousBanks_; }

    // Slot of a bindless handle in the texture (0-127) or image (0-8) part
    // of the texture constant buffer; -1 when the handle is not there.
    static std::int32_t TexSlot(std::int32_t handle, std::int32_t cbufSlot);
    static std::int32_t ImgSlot(std::int32_t handle, std::int32_t cbufSlot);

    // The component type of an "attr" or "fout" entry.
    static Quelmar::Graphics::Shader::AttributeType Attr(const std::optional<std::string>& text);
    // A "tex"/"img" type string (with "_depth" removed) to its sampler type;
    // anything unknown is a 2D texture.
    static Quelmar::Graphics::Shader::SamplerType SamplerTypeOf(std::string_view text);
    // A format member name (any letter case) or the decimal value of a
    // defined format.
    static std::optional<Quelmar::Graphics::Shader::TextureFormat> ParseFormat(std::string_view text);

private:
    // The type text of a "tex"/"img" entry, or none.
    std::optional<std::string> Get(std::string_view kind, std::int32_t slot) const;
    Quelmar::Graphics::Shader::SetBindingPair TakeBindings(std::int32_t count);

    std::vector<std::uint8_t> programBytes_;
    // The program as little-endian words from byte 0; the words from byte
    // k of the first word (k = 1 to 7) are built when first asked for and
    // kept for the accessor's life, since the library may hold on to a
    // span. Every unaligned address is a view into one of the seven.
    std::vector<std::uint64_t> words_;
    std::array<std::vector<std::uint64_t>, 8> unalignedWords_;
    std::array<bool, 8> unalignedBuilt_{};
    const JobObject& job_;
    std::vector<std::string> notes_;
    std::set<std::int32_t> texQueried_;
    std::set<std::int32_t> imgQueried_;
    std::vector<std::uint8_t> cbuf1_;
    std::int32_t nextBinding_ = 1;
    std::int32_t motionPreviousLocation_ = -1;
    std::int32_t motionPreviousBanks_ = 0;
};

} // namespace korvane_qelto
