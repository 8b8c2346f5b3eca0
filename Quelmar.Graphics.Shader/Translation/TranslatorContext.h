#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/Translation/IoUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationOptions.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{
class StructuredProgramInfo;
}

namespace Quelmar::Graphics::Shader::Translation
{

class ResourceManager;
class ResourceReservations;

// A translation brought to optimised SSA IR: the functions (guest functions
// first, in id order), the resource manager that assigned their bindings,
// and what the passes learned.
struct TranslatedIr
{
    std::vector<IntermediateRepresentation::Function*> Functions;
    std::unique_ptr<Translation::ResourceManager> ResourceManager;
    FeatureFlags UsedFeatures = FeatureFlags::None;
    std::uint8_t ClipDistancesWritten = 0;
    bool AsCompute = false;

    TranslatedIr();
    TranslatedIr(TranslatedIr&&) noexcept;
    TranslatedIr& operator=(TranslatedIr&&) noexcept;
    ~TranslatedIr();
};

// One translation in progress: the decoded program with its definitions,
// from decoding to the generated code. It owns the arena that holds the
// translation's IR; the arena is declared first so it is destroyed last.
class TranslatorContext
{
    std::unique_ptr<Common::Arena> arena_;

public:
    TranslatorContext(std::unique_ptr<Common::Arena> arena, ShaderDefinitions definitions, IGpuAccessor& gpuAccessor,
                      std::uint64_t address, std::int32_t localMemorySize, std::int32_t size,
                      Decoders::DecodedProgram program, TranslationOptions options);
    ~TranslatorContext();
    TranslatorContext(const TranslatorContext&) = delete;
    TranslatorContext& operator=(const TranslatorContext&) = delete;

    ShaderDefinitions Definitions;
    Decoders::DecodedProgram Program;
    IGpuAccessor& GpuAccessor;
    std::uint64_t Address;
    std::int32_t LocalMemorySize;
    std::int32_t Size;
    // What the stage before this one writes; nothing narrows it here.
    IoUsage VertexOutputUsage{FeatureFlags::None, 0, 0xFFFFFFFFu};
    TranslationOptions Options;

    Common::Arena& Arena() { return *arena_; }

    // The guest register holding the fragment depth output: after four
    // registers per enabled output target and one for the sample mask.
    std::int32_t GetDepthRegister() const
    {
        std::int32_t targets = 0;
        for (int target = 0; target < 8; target++)
        {
            targets += (static_cast<std::uint32_t>(Definitions.OutputTargetMask) >> (target * 4)) & 0xF ? 1 : 0;
        }
        return targets * 4 + (Definitions.OutputsSampleMask ? 1 : 0) + 1;
    }

    bool IsTransformFeedbackEmulated() const { return false; }

    // The context's own definitions, or compute definitions (32 x 32 x 1)
    // when a vertex or geometry program runs as compute.
    ShaderDefinitions GetDefinitions(bool asCompute) const;
    ResourceReservations GetResourceReservations();

    // Every stage up to optimised SSA IR: emission, control-flow graphs,
    // register usage, dominance, SSA, the optimizer and the transform
    // passes. Runs once per context (function numbering appends to the
    // program). The IR lives in this context's arena.
    TranslatedIr TranslateToIr(bool asCompute);
    // The whole translation, ending in the code of the options' target
    // language.
    ShaderProgram Translate(bool asCompute);
    std::unique_ptr<Translation::ResourceManager> CreateResourceManager(bool asCompute);

private:
    // Writes the structured program in the options' target language.
    // `definitions` are those the program was structured with (compute
    // definitions for a program run as compute).
    ShaderProgram GenerateCode(StructuredIr::StructuredProgramInfo& structured, const ShaderDefinitions& definitions,
                               TranslatedIr& ir);
};

} // namespace Quelmar::Graphics::Shader::Translation
