#pragma once

#include "Spv.Builder/Specification.h"

#include <string>

namespace Spv::Builder
{

// Every opcode the builder writes, as X(name-without-Op). The names are the
// enumerator names of the installed Khronos header, turned into text by the
// preprocessor, so the diagnostic names and the opcode numbers cannot drift
// apart from the Khronos headers.
#define SPV_BUILDER_OPCODES(X)                                                                               \
    X(Nop)                                                                                                   \
    X(Name)                                                                                                  \
    X(MemberName)                                                                                            \
    X(Extension)                                                                                             \
    X(ExtInstImport)                                                                                         \
    X(ExtInst)                                                                                               \
    X(MemoryModel)                                                                                           \
    X(EntryPoint)                                                                                            \
    X(ExecutionMode)                                                                                         \
    X(Capability)                                                                                            \
    X(TypeVoid)                                                                                              \
    X(TypeBool)                                                                                              \
    X(TypeInt)                                                                                               \
    X(TypeFloat)                                                                                             \
    X(TypeVector)                                                                                            \
    X(TypeImage)                                                                                             \
    X(TypeSampler)                                                                                           \
    X(TypeSampledImage)                                                                                      \
    X(TypeArray)                                                                                             \
    X(TypeRuntimeArray)                                                                                      \
    X(TypeStruct)                                                                                            \
    X(TypePointer)                                                                                           \
    X(TypeFunction)                                                                                          \
    X(ConstantTrue)                                                                                          \
    X(ConstantFalse)                                                                                         \
    X(Constant)                                                                                              \
    X(ConstantComposite)                                                                                     \
    X(ConstantNull)                                                                                          \
    X(Function)                                                                                              \
    X(FunctionParameter)                                                                                     \
    X(FunctionEnd)                                                                                           \
    X(FunctionCall)                                                                                          \
    X(Variable)                                                                                              \
    X(ImageTexelPointer)                                                                                     \
    X(Load)                                                                                                  \
    X(Store)                                                                                                 \
    X(AccessChain)                                                                                           \
    X(Decorate)                                                                                              \
    X(MemberDecorate)                                                                                        \
    X(VectorExtractDynamic)                                                                                  \
    X(VectorShuffle)                                                                                         \
    X(CompositeConstruct)                                                                                    \
    X(CompositeExtract)                                                                                      \
    X(SampledImage)                                                                                          \
    X(ImageSampleImplicitLod)                                                                                \
    X(ImageSampleExplicitLod)                                                                                \
    X(ImageSampleDrefImplicitLod)                                                                            \
    X(ImageSampleDrefExplicitLod)                                                                            \
    X(ImageFetch)                                                                                            \
    X(ImageGather)                                                                                           \
    X(ImageDrefGather)                                                                                       \
    X(ImageRead)                                                                                             \
    X(ImageWrite)                                                                                            \
    X(Image)                                                                                                 \
    X(ImageQuerySizeLod)                                                                                     \
    X(ImageQuerySize)                                                                                        \
    X(ImageQueryLod)                                                                                         \
    X(ImageQueryLevels)                                                                                      \
    X(ImageQuerySamples)                                                                                     \
    X(ConvertFToU)                                                                                           \
    X(ConvertFToS)                                                                                           \
    X(ConvertSToF)                                                                                           \
    X(ConvertUToF)                                                                                           \
    X(UConvert)                                                                                              \
    X(FConvert)                                                                                              \
    X(ConvertUToPtr)                                                                                         \
    X(Bitcast)                                                                                               \
    X(SNegate)                                                                                               \
    X(FNegate)                                                                                               \
    X(IAdd)                                                                                                  \
    X(FAdd)                                                                                                  \
    X(ISub)                                                                                                  \
    X(FSub)                                                                                                  \
    X(IMul)                                                                                                  \
    X(FMul)                                                                                                  \
    X(SDiv)                                                                                                  \
    X(FDiv)                                                                                                  \
    X(FMod)                                                                                                  \
    X(UMulExtended)                                                                                          \
    X(SMulExtended)                                                                                          \
    X(IsNan)                                                                                                 \
    X(LogicalNotEqual)                                                                                       \
    X(LogicalOr)                                                                                             \
    X(LogicalAnd)                                                                                            \
    X(LogicalNot)                                                                                            \
    X(Select)                                                                                                \
    X(IEqual)                                                                                                \
    X(INotEqual)                                                                                             \
    X(UGreaterThan)                                                                                          \
    X(SGreaterThan)                                                                                          \
    X(UGreaterThanEqual)                                                                                     \
    X(SGreaterThanEqual)                                                                                     \
    X(ULessThan)                                                                                             \
    X(SLessThan)                                                                                             \
    X(ULessThanEqual)                                                                                        \
    X(SLessThanEqual)                                                                                        \
    X(FOrdEqual)                                                                                             \
    X(FOrdNotEqual)                                                                                          \
    X(FOrdLessThan)                                                                                          \
    X(FOrdGreaterThan)                                                                                       \
    X(FOrdLessThanEqual)                                                                                     \
    X(FOrdGreaterThanEqual)                                                                                  \
    X(ShiftRightLogical)                                                                                     \
    X(ShiftRightArithmetic)                                                                                  \
    X(ShiftLeftLogical)                                                                                      \
    X(BitwiseOr)                                                                                             \
    X(BitwiseXor)                                                                                            \
    X(BitwiseAnd)                                                                                            \
    X(Not)                                                                                                   \
    X(BitFieldInsert)                                                                                        \
    X(BitFieldSExtract)                                                                                      \
    X(BitFieldUExtract)                                                                                      \
    X(BitReverse)                                                                                            \
    X(BitCount)                                                                                              \
    X(DPdx)                                                                                                  \
    X(DPdy)                                                                                                  \
    X(EmitVertex)                                                                                            \
    X(EndPrimitive)                                                                                          \
    X(ControlBarrier)                                                                                        \
    X(MemoryBarrier)                                                                                         \
    X(AtomicExchange)                                                                                        \
    X(AtomicCompareExchange)                                                                                 \
    X(AtomicIIncrement)                                                                                      \
    X(AtomicIDecrement)                                                                                      \
    X(AtomicIAdd)                                                                                            \
    X(AtomicSMin)                                                                                            \
    X(AtomicUMin)                                                                                            \
    X(AtomicSMax)                                                                                            \
    X(AtomicUMax)                                                                                            \
    X(AtomicAnd)                                                                                             \
    X(AtomicOr)                                                                                              \
    X(AtomicXor)                                                                                             \
    X(Phi)                                                                                                   \
    X(LoopMerge)                                                                                             \
    X(SelectionMerge)                                                                                        \
    X(Label)                                                                                                 \
    X(Branch)                                                                                                \
    X(BranchConditional)                                                                                     \
    X(Kill)                                                                                                  \
    X(Return)                                                                                                \
    X(ReturnValue)                                                                                           \
    X(GroupNonUniformAll)                                                                                    \
    X(GroupNonUniformAny)                                                                                    \
    X(GroupNonUniformAllEqual)                                                                               \
    X(GroupNonUniformBallot)                                                                                 \
    X(GroupNonUniformShuffle)                                                                                \
    X(GroupNonUniformShuffleXor)                                                                             \
    X(GroupNonUniformShuffleUp)                                                                              \
    X(GroupNonUniformShuffleDown)                                                                            \
    X(BeginInvocationInterlockEXT)                                                                           \
    X(EndInvocationInterlockEXT)

// Opcode names for diagnostic text.
class OpcodeNames
{
public:
    // "OpTypeInt" for OpTypeInt; an opcode the builder never writes reads as
    // "Op" and its number.
    static std::string GetName(Specification::Op opcode);
};

} // namespace Spv::Builder
