/*
 * Lets emitters build shader IR by calling free functions on an EmitterContext instead of
 * assembling operation nodes by hand. The Operand pointer that one call returns is handed to later
 * calls as a source, so these pointers carry the data flow while the order of the C++ calls fixes
 * the order of the IR. C++ leaves the evaluation order of function arguments unspecified, so two
 * calls whose order matters need statements of their own rather than places in one argument list.
 * Operand* does not tell integer from float or signed from unsigned; that choice lies in the
 * function name or in the fp flag.
 */
#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"

#include <utility>

// The vocabulary the emitters write IR in. Each operation appends exactly one
// IR operation to the context (FPSaturate of FP64 appends three), with a new
// local as its destination unless stated otherwise, and returns that
// destination. Nothing is folded or checked: the order of calls is the order
// of the IR.
namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;

// One operand.
Operand* BitCount(EmitterContext& context, Operand* a);
Operand* BitfieldReverse(EmitterContext& context, Operand* a);
// Not the same as INegate: in two's complement, inverting the bits of 5 gives -6, while negating
// it gives -5.
Operand* BitwiseNot(EmitterContext& context, Operand* a);
Operand* FindLSB(EmitterContext& context, Operand* a);
// The signed and unsigned searches are separate operations because a set top bit means a sign in
// one and magnitude in the other. The caller has to pick by the signedness of the instruction it
// translates.
Operand* FindMSBS32(EmitterContext& context, Operand* a);
Operand* FindMSBU32(EmitterContext& context, Operand* a);
Operand* IAbsolute(EmitterContext& context, Operand* a);
// 0x80000000 has no positive counterpart in 32 bits. A caller that needs saturation has to handle
// that input itself, since nothing is checked here.
Operand* INegate(EmitterContext& context, Operand* a);
Operand* VoteAll(EmitterContext& context, Operand* a);
Operand* VoteAllEqual(EmitterContext& context, Operand* a);
Operand* VoteAny(EmitterContext& context, Operand* a);
// The two-operand FP functions take a single fp flag for both sources, so a value of the other
// width has to be converted before it is mixed in.
Operand* FP32ConvertToFP64(EmitterContext& context, Operand* a);
Operand* FP64ConvertToFP32(EmitterContext& context, Operand* a);
// There is no rounding argument. A caller that needs a certain rounding applies FPRound, FPFloor,
// FPCeiling or FPTruncate to the value first.
Operand* FP32ConvertToS32(EmitterContext& context, Operand* a);
Operand* FP32ConvertToU32(EmitterContext& context, Operand* a);
Operand* FP64ConvertToS32(EmitterContext& context, Operand* a);
Operand* FP64ConvertToU32(EmitterContext& context, Operand* a);
// The source signedness changes the result: the bits 0xFFFFFFFF are -1 read as S32 and 4294967295
// read as U32. FP32 has 24 bits of precision, so larger integers such as 16777217 cannot all be
// represented exactly.
Operand* IConvertS32ToFP32(EmitterContext& context, Operand* a);
Operand* IConvertS32ToFP64(EmitterContext& context, Operand* a);
Operand* IConvertU32ToFP32(EmitterContext& context, Operand* a);
Operand* IConvertU32ToFP64(EmitterContext& context, Operand* a);
// Makes its own destination. To write to an operand that already exists, use the overload that
// takes d.
Operand* Copy(EmitterContext& context, Operand* a);

// FP32 only.
Operand* FPCosine(EmitterContext& context, Operand* a);
// Together with FPLogarithmB2 this gives powers: a to the b is the exponent of b times the
// logarithm of a. For 8 squared, the logarithm is 3, the product 6 and the result 64.
Operand* FPExponentB2(EmitterContext& context, Operand* a);
Operand* FPLogarithmB2(EmitterContext& context, Operand* a);
Operand* FPSine(EmitterContext& context, Operand* a);
Operand* FPSquareRoot(EmitterContext& context, Operand* a);

// fp is the type flag, FP32 or FP64.
Operand* FPAbsolute(EmitterContext& context, Operand* a, Instruction fp);
// The flag is not deduced from the operand, and a flag of the wrong width still compiles, so it
// has to agree with how the value of a was produced.
Operand* FPCeiling(EmitterContext& context, Operand* a, Instruction fp);
Operand* FPFloor(EmitterContext& context, Operand* a, Instruction fp);
Operand* FPNegate(EmitterContext& context, Operand* a, Instruction fp);
Operand* FPReciprocalSquareRoot(EmitterContext& context, Operand* a, Instruction fp);
Operand* FPRound(EmitterContext& context, Operand* a, Instruction fp);
// Drops the fraction towards zero, so -2.5 becomes -2 where FPFloor gives -3.
Operand* FPTruncate(EmitterContext& context, Operand* a, Instruction fp);
// Under IEEE 754 a NaN is unequal even to itself, so comparing with a NaN constant cannot find
// one; it takes this test.
Operand* IsNan(EmitterContext& context, Operand* a, Instruction fp);
Operand* FPAdd(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPSubtract(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPMultiply(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPDivide(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPModulo(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPMaximum(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPMinimum(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
Operand* FPCompareEqual(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
// Greater-than comes from swapping the operands: a > b is FPCompareLess(b, a). Inverting the
// result is not the same as a >= b, because a less-than with a NaN operand is false in IEEE 754
// and its inverse would then be true.
Operand* FPCompareLess(EmitterContext& context, Operand* a, Operand* b, Instruction fp);
// One operation with a single fp flag for the three sources, where FPAdd over FPMultiply would
// append two operations.
Operand* FPFusedMultiplyAdd(EmitterContext& context, Operand* a, Operand* b, Operand* c, Instruction fp);
// Clamps to [0, 1]; FP64 first builds the two bounds with PackDouble2x32.
Operand* FPSaturate(EmitterContext& context, Operand* a, Instruction fp);
// Carries no type flag although it adds FP32 values.
Operand* FPSwizzleAdd(EmitterContext& context, Operand* a, Operand* b, std::int32_t mask);

// Two operands.
Operand* IAdd(EmitterContext& context, Operand* a, Operand* b);
Operand* ISubtract(EmitterContext& context, Operand* a, Operand* b);
Operand* IMultiply(EmitterContext& context, Operand* a, Operand* b);
// The high word of a product depends on signedness: 0x80000000 times 2 has the high word 1
// unsigned and 0xFFFFFFFF signed. The low word is the same either way, which is why IMultiply
// needs just one form.
Operand* MultiplyHighS32(EmitterContext& context, Operand* a, Operand* b);
Operand* MultiplyHighU32(EmitterContext& context, Operand* a, Operand* b);
// Signedness decides the winner: between 0xFFFFFFFF and 1 the signed maximum is 1 and the unsigned
// one is 0xFFFFFFFF.
Operand* IMaximumS32(EmitterContext& context, Operand* a, Operand* b);
Operand* IMaximumU32(EmitterContext& context, Operand* a, Operand* b);
Operand* IMinimumS32(EmitterContext& context, Operand* a, Operand* b);
Operand* IMinimumU32(EmitterContext& context, Operand* a, Operand* b);
Operand* BitwiseAnd(EmitterContext& context, Operand* a, Operand* b);
Operand* BitwiseExclusiveOr(EmitterContext& context, Operand* a, Operand* b);
Operand* BitwiseOr(EmitterContext& context, Operand* a, Operand* b);
Operand* ShiftLeft(EmitterContext& context, Operand* a, Operand* b);
// The signed shift copies the sign bit down and the unsigned one brings in zeros: 0x80000000
// shifted by 4 is 0xF8000000 here and 0x08000000 with ShiftRightU32.
Operand* ShiftRightS32(EmitterContext& context, Operand* a, Operand* b);
Operand* ShiftRightU32(EmitterContext& context, Operand* a, Operand* b);
Operand* PackHalf2x16(EmitterContext& context, Operand* a, Operand* b);
// The low word comes first, as in the overload that takes a double. For 1.0, whose bits are
// 0x3FF0000000000000, a is 0 and b is 0x3FF00000.
Operand* PackDouble2x32(EmitterContext& context, Operand* a, Operand* b);
// Gives the value alone. The overload with a third operand also returns a validity flag, so adding
// an argument changes the return type as well.
Operand* Shuffle(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareEqual(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareNotEqual(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareLess(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareGreater(EmitterContext& context, Operand* a, Operand* b);
// There is no signed less-or-equal in this list; a <= b is written by swapping the operands, as
// ICompareGreaterOrEqual(b, a).
Operand* ICompareGreaterOrEqual(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareLessUnsigned(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareLessOrEqualUnsigned(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareGreaterUnsigned(EmitterContext& context, Operand* a, Operand* b);
Operand* ICompareGreaterOrEqualUnsigned(EmitterContext& context, Operand* a, Operand* b);
// The two 32-bit halves of v, low first, as constants.
Operand* PackDouble2x32(EmitterContext& context, double v);

// Three and four operands.
Operand* BitfieldExtractS32(EmitterContext& context, Operand* a, Operand* b, Operand* c);
// Differs from the signed form in how the field is widened: a 4-bit field holding 0xF becomes 15
// here and -1 there.
Operand* BitfieldExtractU32(EmitterContext& context, Operand* a, Operand* b, Operand* c);
// Selects between values and does not skip work: the operations that produce b and c are already
// in the IR. Anything with a side effect needs a branch instead.
Operand* ConditionalSelect(EmitterContext& context, Operand* a, Operand* b, Operand* c);
Operand* IClampS32(EmitterContext& context, Operand* a, Operand* b, Operand* c);
Operand* IClampU32(EmitterContext& context, Operand* a, Operand* b, Operand* c);
Operand* BitfieldInsert(EmitterContext& context, Operand* a, Operand* b, Operand* c, Operand* d);

// One operand and a component index.
Operand* Ballot(EmitterContext& context, Operand* a, std::int32_t index);
// The index is a C++ integer, so the component is fixed at translation time and cannot come from
// an operand computed in the shader.
Operand* UnpackDouble2x32(EmitterContext& context, Operand* a, std::int32_t index);
Operand* UnpackHalf2x16(EmitterContext& context, Operand* a, std::int32_t index);

// Two destinations: the shuffled value and whether the source lane was valid.
std::pair<Operand*, Operand*> Shuffle(EmitterContext& context, Operand* a, Operand* b, Operand* c);
// Both results belong to one operation. Take them from the same call; a second call for the flag
// would append another shuffle.
std::pair<Operand*, Operand*> ShuffleDown(EmitterContext& context, Operand* a, Operand* b, Operand* c);
std::pair<Operand*, Operand*> ShuffleUp(EmitterContext& context, Operand* a, Operand* b, Operand* c);
std::pair<Operand*, Operand*> ShuffleXor(EmitterContext& context, Operand* a, Operand* b, Operand* c);

// Copies into d; nothing is appended when d is a constant (RZ or PT).
void Copy(EmitterContext& context, Operand* d, Operand* a);
// Branches to the label; returns it.
Operand* BranchIfFalse(EmitterContext& context, Operand* label, Operand* cond);
// The label comes before the condition. Both are Operand*, so swapping them compiles without an
// error.
Operand* BranchIfTrue(EmitterContext& context, Operand* label, Operand* cond);
// Returns a value.
void Return(EmitterContext& context, Operand* a);

// Atomics on the space `kind`; the n forms put Const(n) (a binding or memory id) first.
Operand* AtomicAdd(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
// With n, the constant becomes the first source and a, b and c move to the second, third and
// fourth places. The id is thereby fixed at translation time.
Operand* AtomicAdd(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                   Operand* c);
Operand* AtomicAnd(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicAnd(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                   Operand* c);
Operand* AtomicMaxS32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicMaxS32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c);
Operand* AtomicMaxU32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicMaxU32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c);
Operand* AtomicMinS32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicMinS32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c);
Operand* AtomicMinU32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicMinU32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c);
Operand* AtomicOr(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicOr(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                  Operand* c);
Operand* AtomicSwap(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicSwap(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                    Operand* c);
Operand* AtomicXor(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c);
Operand* AtomicXor(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                   Operand* c);
// Takes one operand more than the other atomics. Its form without n therefore has as many
// arguments as their forms with n, but an Operand* stands where they have an integer.
Operand* AtomicCompareAndSwap(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c,
                              Operand* d);
Operand* AtomicCompareAndSwap(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a,
                              Operand* b, Operand* c, Operand* d);

// Loads from the space `kind`; n names what it addresses (I/O variable,
// binding or memory id) and the operands after it are indexes.
Operand* Load(EmitterContext& context, StorageKind kind, Operand* a, Operand* b);
Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n);
// A literal 0 as the third argument selects this overload, since int matches exactly and a null
// pointer needs a conversion. A nullptr there selects the form with two operands and no id.
Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a);
Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b);
Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b, Operand* c);
// The type of the third argument separates the I/O forms from the numbered ones, so a variable
// should be passed as an IoVariable and not cast to an integer.
Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable);
Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* a);
Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* a, Operand* b);
Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* a, Operand* b,
              Operand* c);

// Stores v; the I/O-variable forms leave a null array index out.
void Store(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* v);
// The stored value is the last argument in each Store form, after the indexes. Index and value
// have the same C++ type, so mixing them up is not caught by the compiler.
void Store(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* v);
void Store(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b, Operand* v);
// Unlike Load, where a missing index means a shorter overload, these forms keep a place for the
// array index; pass null when there is none.
void Store(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* index, Operand* v);
void Store(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* index, Operand* a,
           Operand* v);
void Store(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* index, Operand* a,
           Operand* b, Operand* v);

// Texture and image operations (TextureOperation nodes). Texture operations
// carry the format Unknown.
void TextureSample(EmitterContext& context, SamplerType type, TextureFlags flags, SetBindingPair binding,
                   std::int32_t componentMask, IntermediateRepresentation::OperandList dests,
                   IntermediateRepresentation::OperandList sources);
// Returns a single component, picked by index, so a caller that needs width and height makes two
// calls.
Operand* TextureQuerySize(EmitterContext& context, SamplerType type, TextureFlags flags,
                          SetBindingPair binding, std::int32_t index,
                          IntermediateRepresentation::OperandList sources);
Operand* Lod(EmitterContext& context, SamplerType type, TextureFlags flags, SetBindingPair binding,
             std::int32_t index, IntermediateRepresentation::OperandList sources);
// Has no component index, unlike TextureQuerySize and Lod.
Operand* TextureQuerySamples(EmitterContext& context, SamplerType type, TextureFlags flags,
                             SetBindingPair binding, IntermediateRepresentation::OperandList sources);
// The caller supplies the destinations, because a load can fill several and a single returned
// operand would not do. Image calls take a format, which the texture calls above do not.
void ImageLoad(EmitterContext& context, SamplerType type, TextureFormat format, TextureFlags flags,
               SetBindingPair binding, std::int32_t componentMask,
               IntermediateRepresentation::OperandList dests,
               IntermediateRepresentation::OperandList sources);
// Has neither destinations nor a component mask; what is written travels in sources along with the
// other operands.
void ImageStore(EmitterContext& context, SamplerType type, TextureFormat format, TextureFlags flags,
                SetBindingPair binding, IntermediateRepresentation::OperandList sources);
// Makes and returns one destination, where ImageLoad takes its destinations as a list.
Operand* ImageAtomic(EmitterContext& context, SamplerType type, TextureFormat format, TextureFlags flags,
                     SetBindingPair binding, IntermediateRepresentation::OperandList sources);

} // namespace Quelmar::Graphics::Shader::Translation
