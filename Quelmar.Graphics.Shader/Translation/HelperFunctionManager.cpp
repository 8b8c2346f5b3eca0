/*
 * Builds the helper routines that translated shaders call for operations needing several
 * instructions: double/float conversion, signed and narrow shared-memory writes, lane shuffles and
 * render-scale corrections. A request by name, or by name and block, looks up a key and generates
 * the routine on a miss by emitting operations into a fresh context, which Finish turns into a
 * control flow graph and a Function. The ids handed out are positions in functions_, shared with
 * functions added from outside, so slots are replaced in place and not removed. A second, lazily
 * filled index of names lets AddFunction keep new names distinct.
 */
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::Function;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::StorageKind;
using Operand = HelperFunctionManager::Operand;

namespace
{

Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

Operand* Arg(std::int32_t index)
{
    return OperandHelper::Argument(index);
}

void MarkLabel(EmitterContext& context, Operand* label)
{
    context.Add(NewOperation(Instruction::MarkLabel, label, {}));
}

// For routines that hand their results back through output arguments or just write memory, as
// opposed to Return, which carries a value.
void ReturnNothing(EmitterContext& context)
{
    context.Add(NewOperation(Instruction::Return, nullptr, {}));
}

// Returns `value` when `condition` holds; code emitted after this runs
// otherwise.
void ReturnIf(EmitterContext& context, Operand* condition, Operand* value)
{
    Operand* skip = OperandHelper::Label();
    BranchIfFalse(context, skip, condition);
    Return(context, value);
    MarkLabel(context, skip);
}

// Must come after the last emitted operation, because the graph is built from what the context
// holds at this point. Arguments are numbered inputs first, then outputs, so the counts have to
// agree with the Arg indices used: one input and two outputs means Arg(0) is read and Arg(1) and
// Arg(2) are written.
Function* Finish(EmitterContext& context, std::string name, bool returnsValue, std::int32_t inCount,
                 std::int32_t outCount)
{
    ControlFlowGraph graph = ControlFlowGraph::Create(context.Operations());
    return Common::New<Function>(graph.Blocks, std::move(name), returnsValue, inCount, outCount);
}

// Being noreturn lets the default cases of the value-returning switches end here without a return
// statement.
[[noreturn]] void ThrowInvalidName(HelperFunctionName name)
{
    throw Common::ArgumentException("Invalid function name " + Common::EnumToString(name));
}

// Rounds the bits of a double to the nearest float, ties to even: values
// past the float range become infinities, values below it zeros or the
// nearest subnormal, NaNs stay NaNs (quietened, top of the payload kept).
Function* GenerateConvertDoubleToFloatFunction()
{
    EmitterContext c;
    Operand* lo = Arg(0);
    Operand* hi = Arg(1);

    // The 22 low bits that do not fit in the 30-bit significand below are folded into its bit 0.
    // The later shift is at least 7, so that bit always lands in the remainder, where it tells an
    // exact tie from a value just above it. It also keeps a NaN whose payload lies wholly in these
    // bits from looking like an infinity.
    Operand* sticky = BitwiseAnd(c, lo, Const(0x3FFFFF));
    Operand* m = BitwiseOr(c, ShiftRightU32(c, lo, Const(22)),
                           ShiftLeft(c, BitwiseAnd(c, hi, Const(0xFFFFF)), Const(10)));
    m = BitwiseOr(c, m, ConditionalSelect(c, sticky, Const(1), Const(0)));
    Operand* e = BitwiseAnd(c, ShiftRightU32(c, hi, Const(20)), Const(0x7FF));
    // The arithmetic shift spreads the sign over the word and the left shift leaves it in bit 31
    // alone, ready to be ORed onto the result, zeros and NaNs included.
    Operand* sign = ShiftLeft(c, ShiftRightS32(c, hi, Const(31)), Const(31));

    // Exponent in float bias; the significand has its leading one at bit 30.
    Operand* exponent = ISubtract(c, e, Const(1023 - 127));
    Operand* full = BitwiseOr(c, m, Const(0x40000000));

    // Normal results keep 24 significant bits (shift 7); subnormal ones
    // lose one more bit for each step below the smallest normal exponent.
    Operand* shift = IClampS32(c, ISubtract(c, Const(8), exponent), Const(7), Const(31));
    Operand* quotient = ShiftRightU32(c, full, shift);
    Operand* half = ShiftLeft(c, Const(1), ISubtract(c, shift, Const(1)));
    Operand* remainder = BitwiseAnd(c, full, ISubtract(c, ShiftLeft(c, half, Const(1)), Const(1)));
    Operand* above = ICompareGreaterUnsigned(c, remainder, half);
    // An exact half rounds up only from an odd quotient. For 1 + 2^-24 the remainder is 64, equal
    // to half, and the quotient 0x800000 is even, so the result stays 1.0; for 1 + 3 * 2^-24 the
    // quotient 0x800001 is odd and becomes 0x800002.
    Operand* tieToOdd = BitwiseAnd(c, ICompareEqual(c, remainder, half),
                                   ICompareNotEqual(c, BitwiseAnd(c, quotient, Const(1)), Const(0)));
    Operand* rounded =
        IAdd(c, quotient, ConditionalSelect(c, BitwiseOr(c, above, tieToOdd), Const(1), Const(0)));

    // A carry out of the significand raises the exponent by one, up to the
    // infinity encoding.
    Operand* exponentBits =
        ShiftLeft(c, IMaximumS32(c, ISubtract(c, exponent, Const(1)), Const(0)), Const(23));
    // The addition, not an OR, is what makes this work: the leading one at bit 23 of a normal
    // quotient supplies the last step of the exponent, hence the exponent minus one above. For 1.0
    // the exponent is 127, so 126 << 23 is 0x3F000000, and adding 0x800000 gives 0x3F800000. A
    // subnormal that rounds up to 0x800000 becomes the smallest normal in the same way.
    Operand* finite = IAdd(c, rounded, exponentBits);
    // These two selects replace sums that mean nothing outside the handled range. Exponent 254 is
    // left to the sum, since a rounding carry there already gives 0x7F800000. Below -23 the value
    // is under half the smallest subnormal; double zeros and subnormals, with exponent -896, end
    // up here too.
    finite = ConditionalSelect(c, ICompareGreater(c, exponent, Const(254)), Const(0x7F800000), finite);
    finite = ConditionalSelect(c, ICompareLess(c, exponent, Const(-23)), Const(0), finite);

    Operand* nan = BitwiseOr(c, Const(0x7FC00000), ShiftRightU32(c, m, Const(7)));
    // With the exponent field at its maximum, a nonzero significand means NaN and a zero one means
    // infinity.
    Operand* special = ConditionalSelect(c, m, nan, Const(0x7F800000));
    Operand* result = ConditionalSelect(c, ICompareEqual(c, e, Const(0x7FF)), special, finite);
    Return(c, BitwiseOr(c, result, sign));
    return Finish(c, "ConvertDoubleToFloat", true, 2, 0);
}

// Widens the bits of a float to the two words of the double of the same
// value (subnormal floats become normal doubles, NaNs quiet NaNs).
Function* GenerateConvertFloatToDoubleFunction()
{
    EmitterContext c;
    Operand* x = Arg(0);
    Operand* m = BitwiseAnd(c, x, Const(0x7FFFFF));
    Operand* e = BitwiseAnd(c, ShiftRightU32(c, x, Const(23)), Const(0xFF));
    Operand* s = ShiftRightS32(c, x, Const(31));

    Operand* isZeroExponent = ICompareEqual(c, e, Const(0));
    Operand* isSpecial = ICompareEqual(c, e, Const(0xFF));

    // Subnormals: normalise with the leading one at bit 23, then drop it.
    Operand* msb = FindMSBU32(c, m);
    // The clamp keeps the shift count legal when the significand is zero and has no leading one.
    // The fraction then comes out zero whatever the count, and the exponent is forced to zero
    // further down, so zero stays zero.
    Operand* normalise = IClampS32(c, ISubtract(c, Const(23), msb), Const(0), Const(31));
    Operand* subnormalFrac = BitwiseAnd(c, ShiftLeft(c, m, normalise), Const(0x7FFFFF));
    // For the smallest subnormal, m is 1 and the shift 23, so the exponent is 0x381 - 23 = 874,
    // which is 2^-149 in double bias.
    Operand* subnormalExp = ISubtract(c, Const(0x381), normalise);

    // NaNs come out quiet, as the host's own conversion gives them.
    Operand* quietBit = ConditionalSelect(c, ICompareEqual(c, m, Const(0)), Const(0), Const(0x400000));
    Operand* specialFrac = BitwiseOr(c, m, quietBit);
    Operand* frac = ConditionalSelect(c, isZeroExponent, subnormalFrac,
                                      ConditionalSelect(c, isSpecial, specialFrac, m));
    // 0x380 is the difference between the two exponent biases, 1023 - 127. For 1.0 the exponent
    // goes from 127 to 1023, giving a high word of 0x3FF00000.
    Operand* exp = ConditionalSelect(c, isSpecial, Const(0x7FF), IAdd(c, e, Const(0x380)));
    exp = ConditionalSelect(c, isZeroExponent, ConditionalSelect(c, m, subnormalExp, Const(0)), exp);

    // The 23 fraction bits straddle the two words: the lowest 3 go to the top of the low word, the
    // other 20 to the bottom of the high word.
    Operand* low = ShiftLeft(c, frac, Const(29));
    Operand* high = IAdd(c, IAdd(c, ShiftRightU32(c, frac, Const(3)), ShiftLeft(c, exp, Const(20))),
                         ShiftLeft(c, s, Const(31)));
    Copy(c, Arg(1), low);
    Copy(c, Arg(2), high);
    ReturnNothing(c);
    return Finish(c, "ConvertFloatToDouble", false, 1, 2);
}

// Arg(0) is a word offset and the result is the value held before the update. The block id is
// built into the code and the name, so each block has its own routine.
Function* GenerateSharedAtomicSigned(std::int32_t blockId, bool isMax)
{
    EmitterContext c;
    Operand* value = Arg(1);
    Operand* result = HelperFunctionManager::GenerateSharedAtomicCasLoop(
        c, Arg(0), blockId,
        [&](Operand* old) { return isMax ? IMaximumS32(c, old, value) : IMinimumS32(c, old, value); });
    Return(c, result);
    return Finish(c, std::string("SharedAtomic") + (isMax ? "Max" : "Min") + "_" + std::to_string(blockId),
                  true, 2, 0);
}

// Replaces 8 or 16 bits inside a 32-bit word. The merge runs in a compare-and-swap loop because a
// plain load, insert and store could undo what another thread wrote to the neighbouring bytes in
// between.
Function* GenerateSharedStore(std::int32_t blockId, std::int32_t bitSize)
{
    EmitterContext c;
    Operand* byteOffset = Arg(0);
    Operand* value = Arg(1);
    Operand* wordOffset = ShiftRightU32(c, byteOffset, Const(2));
    // For byte offset 6 and 16 bits, the word offset is 1 and the bit offset 16. Byte offset 7
    // would give 24 and run past the end of the word, so it is lowered to 16 and writes the same
    // upper half.
    Operand* bitOffset =
        HelperFunctionManager::InsideWord(c, HelperFunctionManager::GetBitOffset(c, byteOffset), bitSize);
    HelperFunctionManager::GenerateSharedAtomicCasLoop(
        c, wordOffset, blockId,
        [&](Operand* old) { return BitfieldInsert(c, old, value, bitOffset, Const(bitSize)); });
    ReturnNothing(c);
    return Finish(c, "SharedStore" + std::to_string(bitSize) + "_" + std::to_string(blockId), false, 2, 0);
}

} // namespace

// Returns the id stored for the key, or generates and appends the function. The id is read after
// generate returns, so it names the slot that push_back fills, and a generator that throws leaves
// no entry behind.
std::int32_t HelperFunctionManager::GetOrCreate(std::int32_t key, const std::function<Function*()>& generate)
{
    auto found = functionIds_.find(key);
    if (found != functionIds_.end())
    {
        return found->second;
    }
    Function* function = generate();
    auto id = static_cast<std::int32_t>(functions_.size());
    functions_.push_back(function);
    functionIds_.emplace(key, id);
    return id;
}

std::int32_t HelperFunctionManager::GetOrCreateFunctionId(HelperFunctionName name)
{
    return GetOrCreate(static_cast<std::int32_t>(name), [&] { return GenerateFunction(name); });
}

// Block 2 gives the key 0x20000 | name. Block 0 gives the bare name, the same key as the overload
// without a block; the two do not clash because the GenerateFunction overloads accept different
// names. A new name must go into just one of those switches to keep this true.
std::int32_t HelperFunctionManager::GetOrCreateFunctionId(HelperFunctionName name, std::int32_t blockId)
{
    // The block id sits above the name; both are small.
    std::int32_t key = static_cast<std::int32_t>(static_cast<std::uint32_t>(name) |
                                                 (static_cast<std::uint32_t>(blockId) << 16));
    return GetOrCreate(key, [&] { return GenerateFunction(name, blockId); });
}

// The key holds the name alone, so the size passed on the first call is built into the routine and
// later calls get that same routine. One manager therefore has to be used with one subgroup size.
std::int32_t HelperFunctionManager::GetOrCreateShuffleFunctionId(HelperFunctionName name,
                                                                 std::int32_t subgroupSize)
{
    return GetOrCreate(static_cast<std::int32_t>(name),
                       [&] { return GenerateShuffleFunction(name, subgroupSize); });
}

Function* HelperFunctionManager::GenerateFunction(HelperFunctionName name)
{
    switch (name)
    {
    case HelperFunctionName::ConvertDoubleToFloat:
        return GenerateConvertDoubleToFloatFunction();
    case HelperFunctionName::ConvertFloatToDouble:
        return GenerateConvertFloatToDoubleFunction();
    case HelperFunctionName::TexelFetchScale:
        return GenerateTexelFetchScaleFunction();
    case HelperFunctionName::TextureSizeUnscale:
        return GenerateTextureSizeUnscaleFunction();
    default:
        ThrowInvalidName(name);
    }
}

Function* HelperFunctionManager::GenerateFunction(HelperFunctionName name, std::int32_t blockId)
{
    switch (name)
    {
    case HelperFunctionName::SharedAtomicMaxS32:
        return GenerateSharedAtomicSigned(blockId, true);
    case HelperFunctionName::SharedAtomicMinS32:
        return GenerateSharedAtomicSigned(blockId, false);
    case HelperFunctionName::SharedStore8:
        return GenerateSharedStore(blockId, 8);
    case HelperFunctionName::SharedStore16:
        return GenerateSharedStore(blockId, 16);
    default:
        ThrowInvalidName(name);
    }
}

// Arguments are the value, the lane or distance, and a mask word with the clamp in bits 0-4 and
// the segment mask in bits 8-12. Returns the value of the chosen lane, or the thread's own value
// if that lane is out of range, and reports which through the output Arg(3).
Function* HelperFunctionManager::GenerateShuffleFunction(HelperFunctionName name, std::int32_t subgroupSize)
{
    if (name != HelperFunctionName::Shuffle && name != HelperFunctionName::ShuffleDown &&
        name != HelperFunctionName::ShuffleUp && name != HelperFunctionName::ShuffleXor)
    {
        ThrowInvalidName(name);
    }

    EmitterContext c;
    Operand* value = Arg(0);
    Operand* b = Arg(1);
    Operand* mask = Arg(2);
    bool isUp = name == HelperFunctionName::ShuffleUp;

    Operand* clamp = isUp ? nullptr : BitwiseAnd(c, mask, Const(31));
    Operand* segMask = BitwiseAnd(c, ShiftRightU32(c, mask, Const(8)), Const(31));
    Operand* laneId = GenerateLoadSubgroupLaneId(c, subgroupSize);
    // The segment mask picks the lane id bits that stay fixed, and the clamp limits the rest. With
    // segment mask 28, clamp 3 and lane 6, the segment runs from 4 to 7: a shuffle down by 1 reads
    // lane 7, while lane 7 itself would need 8 and keeps its own value.
    Operand* minLane = BitwiseAnd(c, laneId, segMask);
    Operand* maxLane = isUp ? nullptr : BitwiseOr(c, BitwiseAnd(c, clamp, BitwiseNot(c, segMask)), minLane);

    Operand* source = nullptr;
    Operand* inRange = nullptr;
    switch (name)
    {
    case HelperFunctionName::Shuffle:
        source = BitwiseOr(c, BitwiseAnd(c, b, BitwiseNot(c, segMask)), minLane);
        inRange = ICompareLessOrEqualUnsigned(c, source, maxLane);
        break;
    case HelperFunctionName::ShuffleDown:
        source = IAdd(c, laneId, b);
        inRange = ICompareLessOrEqualUnsigned(c, source, maxLane);
        break;
    case HelperFunctionName::ShuffleUp:
        source = ISubtract(c, laneId, b);
        // Signed, unlike the other modes: lane 0 moved by 1 gives -1, which an unsigned comparison
        // would accept as a large lane. Only the lower bound matters when reading from lower
        // lanes, so the clamp is not computed for this mode.
        inRange = ICompareGreaterOrEqual(c, source, minLane);
        break;
    default:
        source = BitwiseExclusiveOr(c, laneId, b);
        inRange = ICompareLessOrEqualUnsigned(c, source, maxLane);
        break;
    }

    Copy(c, Arg(3), inRange);
    Operand* shuffled = Shuffle(c, value, GenerateSubgroupShuffleIndex(c, source, subgroupSize));
    // The shuffle is emitted without a branch, and this select drops its result when the source is
    // out of range.
    Return(c, ConditionalSelect(c, inRange, shuffled, value));
    return Finish(c, Common::EnumToString(name), true, 3, 1);
}

// Turns a texel coordinate into one for the scaled texture. The fragment version takes a third
// argument that selects the y axis when nonzero, and the input count passed to Finish follows from
// that.
Function* HelperFunctionManager::GenerateTexelFetchScaleFunction()
{
    EmitterContext c;
    Operand* coordinate = Arg(0);
    Operand* textureIndex = Arg(1);
    bool isFragment = stage_ == ShaderStage::Fragment;

    Operand* scale = LoadRenderScale(c, textureIndex);
    // Leaving early at scale 1 also avoids the round trip through float, which cannot hold every
    // integer above 2^24.
    ReturnIf(c, FPCompareEqual(c, scale, OperandHelper::ConstF(1.0f), Instruction::FP32), coordinate);

    if (isFragment)
    {
        // A negative scale asks for the pixel's own offset inside the
        // scaled-up texel to be kept.
        Operand* skip = OperandHelper::Label();
        BranchIfFalse(c, skip, FPCompareLess(c, scale, OperandHelper::ConstF(0.0f), Instruction::FP32));
        Operand* negScale = FPNegate(c, scale, Instruction::FP32);
        Operand* x = Load(c, StorageKind::Input, IoVariable::FragmentCoord, Const(0));
        Operand* y = Load(c, StorageKind::Input, IoVariable::FragmentCoord, Const(1));
        Operand* pixel = ConditionalSelect(c, Arg(2), y, x);
        // For coordinate 10, scale -2 and pixel position 21.5, the scaled start is 20 and the
        // offset 21.5 mod 2 = 1.5, so the sum 21.5 converts to 21. A scale of +2 would give 20 for
        // both pixels of that texel.
        Operand* scaled = FPMultiply(c, IConvertS32ToFP32(c, coordinate), negScale, Instruction::FP32);
        Operand* offset = FPModulo(c, pixel, negScale, Instruction::FP32);
        Return(c, FP32ConvertToS32(c, FPAdd(c, scaled, offset, Instruction::FP32)));
        MarkLabel(c, skip);
    }

    Return(c, FP32ConvertToS32(c, FPMultiply(c, IConvertS32ToFP32(c, coordinate), scale, Instruction::FP32)));
    return Finish(c, "TexelFetchScale", true, isFragment ? 3 : 2, 0);
}

Function* HelperFunctionManager::GenerateTextureSizeUnscaleFunction()
{
    EmitterContext c;
    Operand* size = Arg(0);
    // The sign only selects the offset handling in the texel fetch helper, so the size is divided
    // by the magnitude: 200 at scale -2 or 2 gives 100.
    Operand* scale = FPAbsolute(c, LoadRenderScale(c, Arg(1)), Instruction::FP32);
    ReturnIf(c, FPCompareEqual(c, scale, OperandHelper::ConstF(1.0f), Instruction::FP32), size);
    Return(c, FP32ConvertToS32(c, FPDivide(c, IConvertS32ToFP32(c, size), scale, Instruction::FP32)));
    return Finish(c, "TextureSizeUnscale", true, 2, 0);
}

// Appends a function built elsewhere and returns its id. If the name is taken, the id is appended
// to it on the object passed in, so callers should read the name afterwards: a second "F" stored
// in slot 3 becomes "F_3".
std::int32_t HelperFunctionManager::AddFunction(Function* function)
{
    if (!function)
    {
        throw Common::ArgumentException("Value cannot be null.", "function");
    }
    auto id = static_cast<std::int32_t>(functions_.size());
    if (IsNameTaken(function->Name))
    {
        function->Name += "_" + std::to_string(id);
    }
    functions_.push_back(function);
    return id;
}

// Replaces the function in an existing slot, leaving the other ids unchanged; null empties the
// slot. Names are not made distinct here, which is why nameCounts_ keeps counts: with two slots
// named "F", replacing one leaves the name taken.
void HelperFunctionManager::SetFunction(std::size_t index, Function* function)
{
    if (index >= functions_.size())
    {
        throw Common::ArgumentOutOfRangeException("index");
    }
    functions_[index] = function;
    // A slot not yet indexed needs no bookkeeping, as IndexNewFunctions will read whatever
    // function it holds by then.
    if (index >= indexedNames_.size())
    {
        return;
    }
    std::optional<std::string>& indexed = indexedNames_[index];
    if (indexed)
    {
        // The count is lowered under the name recorded at indexing time, not the old function's
        // current name, which may have changed since.
        auto count = nameCounts_.find(*indexed);
        if (--count->second == 0)
        {
            nameCounts_.erase(count);
        }
    }
    indexed = function ? std::optional<std::string>(function->Name) : std::nullopt;
    if (indexed)
    {
        nameCounts_[*indexed]++;
    }
}

// Catches up with slots appended since the last call, so adding a function costs no name work
// until a name is looked up. indexedNames_ runs parallel to functions_, and null slots get an
// empty entry to keep the positions aligned.
void HelperFunctionManager::IndexNewFunctions()
{
    for (std::size_t index = indexedNames_.size(); index < functions_.size(); index++)
    {
        const Function* function = functions_[index];
        indexedNames_.push_back(function ? std::optional<std::string>(function->Name) : std::nullopt);
        if (function)
        {
            nameCounts_[function->Name]++;
        }
    }
}

bool HelperFunctionManager::IsNameTaken(const std::string& name)
{
    IndexNewFunctions();
    return nameCounts_.contains(name);
}

Operand* HelperFunctionManager::GetBitOffset(EmitterContext& context, Operand* byteOffset)
{
    return ShiftLeft(context, BitwiseAnd(context, byteOffset, Const(3)), Const(3));
}

// Expects a multiple of 8 from 0 to 24. An 8-bit field fits at any of these; a 16-bit one fits up
// to 16, so 24 is lowered to 16.
Operand* HelperFunctionManager::InsideWord(EmitterContext& context, Operand* bitOffset, std::int32_t bitSize)
{
    return bitSize == 16 ? IMinimumU32(context, bitOffset, Const(16)) : bitOffset;
}

// Entry 0 belongs to no texture, and vertex textures follow the fragment ones. With a fragment
// count of 5, texture 2 uses entry 8 in the vertex stage and entry 3 in other stages.
Operand* HelperFunctionManager::GetScaleIndex(EmitterContext& context, Operand* textureIndex) const
{
    Operand* index = textureIndex;
    if (stage_ == ShaderStage::Vertex)
    {
        Operand* fragmentCount =
            Load(context, StorageKind::ConstantBuffer, 0, Const(SupportBuffer::FragScaleCountField));
        index = IAdd(context, index, fragmentCount);
    }
    return IAdd(context, Const(1), index);
}

Operand* HelperFunctionManager::LoadRenderScale(EmitterContext& context, Operand* textureIndex) const
{
    // The vertex stage's entry depends on a count the host writes, so the
    // entry is checked when the program runs: the array has a fixed length,
    // and a texture whose entry lies outside it has no scale (1.0) rather
    // than another texture's or whatever lies behind the array.
    Operand* entry = GetScaleIndex(context, textureIndex);
    Operand* inRange = ICompareLessUnsigned(context, entry, Const(SupportBuffer::RenderScaleCount));
    // A select does not skip the load, so the index itself has to be replaced before loading;
    // entry 0 is read and then discarded. The unsigned comparison also turns away negative
    // entries.
    Operand* safeEntry = ConditionalSelect(context, inRange, entry, Const(0));
    Operand* scale =
        Load(context, StorageKind::ConstantBuffer, 0, Const(SupportBuffer::RenderScaleField), safeEntry);
    return ConditionalSelect(context, inRange, scale, OperandHelper::ConstF(1.0f));
}

// Gives the lane number within a group of 32. On larger subgroups lane 70 becomes 6, and
// GenerateSubgroupShuffleIndex puts the group's base back.
Operand* HelperFunctionManager::GenerateLoadSubgroupLaneId(EmitterContext& context, std::int32_t subgroupSize)
{
    Operand* laneId = Load(context, StorageKind::Input, IoVariable::SubgroupLaneId);
    if (subgroupSize <= 32)
    {
        return laneId;
    }
    return BitwiseAnd(context, laneId, Const(31));
}

Operand* HelperFunctionManager::GenerateSubgroupShuffleIndex(EmitterContext& context, Operand* lane,
                                                             std::int32_t subgroupSize)
{
    if (subgroupSize <= 32)
    {
        return lane;
    }
    // Bits 5 and 6 of the real lane id select the group of 32. For a thread in lane 70 the base is
    // 64, so lane 5 becomes 69. The lane is ORed in unmasked and must lie in 0 to 31 to stay in
    // the thread's own group.
    Operand* base =
        BitwiseAnd(context, Load(context, StorageKind::Input, IoVariable::SubgroupLaneId), Const(0x60));
    return BitwiseOr(context, base, lane);
}

// Emits a read-modify-write of one shared word and returns the value it held just before the
// successful swap. The transform is called once, while emitting, but its code lies inside the
// loop, so it must compute from the operand it is given for a retry to use the fresh value.
Operand*
HelperFunctionManager::GenerateSharedAtomicCasLoop(EmitterContext& context, Operand* wordOffset,
                                                   std::int32_t blockId,
                                                   const std::function<Operand*(Operand*)>& transform)
{
    Operand* loop = OperandHelper::Label();
    MarkLabel(context, loop);
    Operand* old = Load(context, StorageKind::SharedMemory, blockId, wordOffset);
    Operand* updated = transform(old);
    Operand* seen =
        AtomicCompareAndSwap(context, StorageKind::SharedMemory, Const(blockId), wordOffset, old, updated);
    // A different value seen by the swap means another thread wrote the word after the load and
    // nothing was stored, so the loop reloads and tries again.
    BranchIfTrue(context, loop, ICompareNotEqual(context, seen, old));
    return old;
}

} // namespace Quelmar::Graphics::Shader::Translation
