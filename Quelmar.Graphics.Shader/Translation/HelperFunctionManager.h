#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionName.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

class EmitterContext;

// Owns the helper functions a translation adds to its guest functions.
// Helpers get the ids after the guest functions, in the order they are
// first asked for; asking again for the same helper gives the same id.
class HelperFunctionManager
{
public:
    using Operand = IntermediateRepresentation::Operand;

    HelperFunctionManager(std::vector<IntermediateRepresentation::Function*>& functions, ShaderStage stage)
        : functions_(functions), stage_(stage)
    {
    }

    ShaderStage Stage() const { return stage_; }
    const std::vector<IntermediateRepresentation::Function*>& Functions() const { return functions_; }

    // The helpers without parameters: the two conversions between double
    // and single precision and the two render-scale helpers. Any other name
    // is an ArgumentException.
    std::int32_t GetOrCreateFunctionId(HelperFunctionName name);
    // The shared-memory helpers (signed atomic minimum and maximum, 8- and
    // 16-bit stores) of one shared-memory block.
    std::int32_t GetOrCreateFunctionId(HelperFunctionName name, std::int32_t blockId);
    // The guest shuffles. The subgroup size of the first request is built
    // into the function; later requests get that function whatever size
    // they give.
    std::int32_t GetOrCreateShuffleFunctionId(HelperFunctionName name, std::int32_t subgroupSize);

    // Appends a function built elsewhere and returns its id, its position in
    // the list. A name another function already has gets "_" and the id
    // appended, so every function of the translation has its own name.
    std::int32_t AddFunction(IntermediateRepresentation::Function* function);
    // Puts a function in place of the one at `index`. The list may grow from
    // elsewhere too, but a function that takes the place of another goes
    // through here, so that the names AddFunction compares with stay those
    // of the list.
    void SetFunction(std::size_t index, IntermediateRepresentation::Function* function);

    // ShiftLeft(BitwiseAnd(byteOffset, 3), 3): the bit position of a byte
    // address inside its word.
    static Operand* GetBitOffset(EmitterContext& context, Operand* byteOffset);
    // The bit position to insert `bitSize` (8 or 16) bits at in a word: a
    // halfword at the last byte of a word would reach past bit 31, which the
    // host leaves undefined. The guest faults on that address; here the
    // halfword stays inside its word.
    static Operand* InsideWord(EmitterContext& context, Operand* bitOffset, std::int32_t bitSize);

    // The entry of the support buffer's render-scale array that belongs to
    // a texture: 1 + index, and in vertex programs also past the fragment
    // entries. May lie outside the array: read it through LoadRenderScale.
    Operand* GetScaleIndex(EmitterContext& context, Operand* textureIndex) const;
    // The render scale of a texture; 1.0 (no scale) when its entry lies
    // outside the array.
    Operand* LoadRenderScale(EmitterContext& context, Operand* textureIndex) const;

    // The invocation's lane inside its 32-lane guest warp.
    static Operand* GenerateLoadSubgroupLaneId(EmitterContext& context, std::int32_t subgroupSize);
    // The host lane that holds guest lane `lane` of this invocation's warp:
    // on hosts with more than 32 lanes each guest warp keeps to its own
    // 32-lane part of the subgroup.
    static Operand* GenerateSubgroupShuffleIndex(EmitterContext& context, Operand* lane,
                                                 std::int32_t subgroupSize);
    // Reads the shared word, applies `transform` and writes the result back
    // with a compare-and-swap, until no other invocation wrote in between.
    // Returns the value read in the successful round.
    static Operand* GenerateSharedAtomicCasLoop(EmitterContext& context, Operand* wordOffset,
                                                std::int32_t blockId,
                                                const std::function<Operand*(Operand*)>& transform);

private:
    std::int32_t GetOrCreate(std::int32_t key,
                             const std::function<IntermediateRepresentation::Function*()>& generate);
    IntermediateRepresentation::Function* GenerateFunction(HelperFunctionName name);
    IntermediateRepresentation::Function* GenerateFunction(HelperFunctionName name, std::int32_t blockId);
    IntermediateRepresentation::Function* GenerateShuffleFunction(HelperFunctionName name,
                                                                  std::int32_t subgroupSize);
    IntermediateRepresentation::Function* GenerateTexelFetchScaleFunction();
    IntermediateRepresentation::Function* GenerateTextureSizeUnscaleFunction();
    bool IsNameTaken(const std::string& name);
    // Counts the names of the list's functions the index has not seen yet.
    void IndexNewFunctions();

    std::vector<IntermediateRepresentation::Function*>& functions_;
    // The name of each function of the list as the index counted it, in
    // list order (empty for no function), and how many functions have each
    // name.
    std::vector<std::optional<std::string>> indexedNames_;
    std::unordered_map<std::string, std::int32_t> nameCounts_;
    std::unordered_map<std::int32_t, std::int32_t> functionIds_;
    ShaderStage stage_;
};

} // namespace Quelmar::Graphics::Shader::Translation
