#pragma once

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KorvaneTest
{

// An in-memory accessor for tests. It answers as the translator's own
// accessor does for a job (defaults of an empty job), from the members
// below, and records every call in order so tests can check what the
// library asked and when.
class FakeGpuAccessor : public Quelmar::Graphics::Shader::IGpuAccessor
{
public:
    FakeGpuAccessor() = default;
    explicit FakeGpuAccessor(std::vector<std::uint8_t> code) { SetCode(std::move(code)); }

    // The program's bytes, read as whole 64-bit words (a trailing partial
    // word is not code).
    void SetCode(std::vector<std::uint8_t> code);
    void SetCodeWords(std::vector<std::uint64_t> words);

    // Job-like state.
    std::vector<std::uint8_t> ConstantBuffer1;
    std::map<std::int32_t, Quelmar::Graphics::Shader::SamplerType> SamplerTypes;   // by handle
    std::map<std::int32_t, Quelmar::Graphics::Shader::TextureFormat> ImageFormats; // by handle
    Quelmar::Graphics::Shader::GpuGraphicsState GraphicsState = DefaultGraphicsState();
    std::array<std::int32_t, 3> LocalSize{1, 1, 1};
    std::int32_t LocalMemorySize = 4096;
    std::int32_t SharedMemorySize = 0;
    bool ReducedPrecision = false;
    bool SupportsShaderFloat64 = true;
    bool ZeroLocals = false;
    bool MotionPrevious = false;
    std::int32_t SubgroupSize = 32;
    bool SupportsBufferDeviceAddress = false;
    bool HasUnalignedStorageBuffer = false;
    std::int32_t StorageBufferOffsetAlignment = 16;
    std::int32_t GatherBiasPrecision = 0;

    // What the library handed back.
    std::vector<std::string> Notes;
    std::int32_t MotionPreviousLocation = -1;
    std::int32_t MotionPreviousBanks = 0;
    std::int32_t NextBinding = 1;

    // Every call, in order: the operation's name, then its arguments in
    // parentheses when it has any ("GetCode(0,80)", "QueryGraphicsState").
    std::vector<std::string> Calls;

    // The calls whose name starts with the prefix.
    std::vector<std::string> CallsTo(const std::string& prefix) const;

    // The graphics state the translator's accessor builds for an empty job.
    static Quelmar::Graphics::Shader::GpuGraphicsState DefaultGraphicsState();

    std::span<const std::uint64_t> GetCode(std::uint64_t address, std::int32_t minimumSize) override;
    std::uint32_t ConstantBuffer1Read(std::int32_t offset) override;
    std::uint64_t ConstantBuffer1Size() override;
    Quelmar::Graphics::Shader::GpuGraphicsState QueryGraphicsState() override;
    std::int32_t QueryComputeLocalSizeX() override;
    std::int32_t QueryComputeLocalSizeY() override;
    std::int32_t QueryComputeLocalSizeZ() override;
    std::int32_t QueryComputeLocalMemorySize() override;
    std::int32_t QueryComputeSharedMemorySize() override;
    Quelmar::Graphics::Shader::SamplerType QuerySamplerType(std::int32_t handle,
                                                            std::int32_t cbufSlot) override;
    Quelmar::Graphics::Shader::TextureFormat QueryTextureFormat(std::int32_t handle,
                                                                std::int32_t cbufSlot) override;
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
    Quelmar::Graphics::Shader::SetBindingPair CreateTextureBinding(std::int32_t count,
                                                                   bool isBuffer) override;
    Quelmar::Graphics::Shader::SetBindingPair CreateImageBinding(std::int32_t count, bool isBuffer) override;
    void Log(std::string text) override;
    void SetMotionPreviousLocation(std::int32_t location) override;
    void SetMotionPreviousBanks(std::int32_t banks) override;

private:
    void Record(std::string call) { Calls.push_back(std::move(call)); }
    Quelmar::Graphics::Shader::SetBindingPair TakeBindings(std::int32_t count);

    std::vector<std::uint64_t> words_;
    std::uint64_t codeBytes_ = 0;
};

} // namespace KorvaneTest
