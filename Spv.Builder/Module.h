#pragma once

#include "Spv.Builder/ConstantKey.h"
#include "Spv.Builder/DeterministicStringKey.h"
#include "Spv.Builder/GeneratorPool.h"
#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/Literal.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/LiteralString.h"
#include "Spv.Builder/OperandArg.h"
#include "Spv.Builder/Sequence.h"
#include "Spv.Builder/Specification.h"
#include "Spv.Builder/TypeDeclarationKey.h"

#include "Quelmar.Common/OrderedMap.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Spv::Builder
{

class BinaryWriter;
class ModulePools;

// An in-memory SPIR-V module: hands out ids, collects the module-level
// sections, de-duplicates types and constants by content, holds global
// variables and the instruction stream of every function body, and writes it
// all in the order of the SPIR-V logical layout (Generate).
//
// Records come from the pools handed to the constructor and are recycled by
// Generate: no record outlives its module. While the module is under
// construction its literal pool is the calling thread's current literal
// pool (LiteralInteger::Create).
//
// Emitters are named after the instruction they make (IAdd makes OpIAdd,
// GlslFAbs makes FAbs of GLSL.std.450); parameters are the result type when
// the instruction has one, then the operands in the order SPIR-V lists them.
class Module
{
public:
    using Op = Specification::Op;

    // Image-operand mask that stands for "no image operands": neither the mask
    // nor the operand records are written. No combination of real mask bits
    // has this value.
    static constexpr Specification::ImageOperandsMask ImageOperandsAbsent =
        static_cast<Specification::ImageOperandsMask>(0x7FFFFFFF);

    // A missing pool is replaced by one the module owns (1000 chunks hinted,
    // 200 records each).
    explicit Module(std::uint32_t version, GeneratorPool<Instruction>* instructionPool = nullptr,
                    GeneratorPool<LiteralInteger>* integerPool = nullptr,
                    GeneratorPool<LiteralString>* stringPool = nullptr);
    Module(std::uint32_t version, ModulePools& pools);
    ~Module();

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Ids and records.

    // SPIR-V's universal limits on a module: the id bound written in the
    // header, the global variables, and the local (Function storage class)
    // variables of all its functions together. Past them the module is
    // invalid, so asking for one more id or variable fails instead
    // (InvalidOperationException).
    static constexpr std::uint32_t MaxIdBound = 0x3FFFFF;
    static constexpr std::uint32_t MaxGlobalVariables = 65535;
    static constexpr std::uint32_t MaxLocalVariables = 524287;

    // A fresh id: ids start at 1 and are never reused; the last one is
    // MaxIdBound - 1.
    std::uint32_t GetNewId();
    // A record from the instruction pool, Set to the opcode, id and result
    // type; not placed anywhere.
    Instruction* NewInstruction(Op opcode, std::uint32_t id = Instruction::InvalidId,
                                Instruction* resultType = nullptr);
    // A numeric literal from this module's literal pool.
    LiteralInteger* CreateLiteral(const Literal& value);
    // A string literal from this module's string pool.
    LiteralString* CreateString(std::string_view text);

    // Module-level sections.

    // Duplicates are kept.
    void AddCapability(Specification::Capability capability);
    void AddExtension(std::string_view name);
    // The OpExtInstImport of a set name, made on first use.
    Instruction* AddExtInstImport(std::string_view name);
    void SetMemoryModel(Specification::AddressingModel addressingModel,
                        Specification::MemoryModel memoryModel);
    void AddEntryPoint(Specification::ExecutionModel executionModel, Instruction* function,
                       std::string_view name, Sequence<Instruction*> interfaces);
    void AddExecutionMode(Instruction* function, Specification::ExecutionMode mode,
                          Sequence<Literal> parameters = {});

    // Gives a type record its id: that of an equal type declared before, or a
    // fresh one when there is none or the declaration is forced (a forced
    // declaration then stands for its content from there on).
    void AddTypeDeclaration(Instruction* type, bool forceIdAllocation);
    // Gives a constant record its id, shared with an equal constant.
    void AddConstant(Instruction* constant);
    void AddGlobalVariable(Instruction* variable);
    // Places the variable (or label) at the current end of the function code.
    void AddLocalVariable(Instruction* variable);
    void AddLabel(Instruction* label);
    // Places an OpFunction (which already has its id) in the function code.
    void AddFunction(Instruction* function);
    // OpExtInst in the function code.
    Instruction* ExtInst(Instruction* resultType, Instruction* set, const Literal& instruction,
                         Sequence<Instruction*> parameters);

    // Writes the module and rewinds the pools. Fails (with nothing returned)
    // when a record used as an operand never received an id, or when an
    // instruction outgrows the 16-bit word count; the pools are rewound and
    // the thread's current literal pool is released on every path. A module
    // is written once.
    std::vector<std::uint8_t> Generate();

    // State.
    std::uint32_t Version() const { return version_; }
    std::uint32_t Bound() const { return bound_; }
    const std::vector<Specification::Capability>& Capabilities() const { return capabilities_; }
    const std::vector<std::string>& Extensions() const { return extensions_; }
    Specification::AddressingModel AddressingModel() const { return addressingModel_; }
    Specification::MemoryModel MemoryModel() const { return memoryModel_; }
    const std::vector<Instruction*>& EntryPoints() const { return entryPoints_; }
    const std::vector<Instruction*>& ExecutionModes() const { return executionModes_; }
    const std::vector<Instruction*>& DebugNames() const { return debugNames_; }
    const std::vector<Instruction*>& Annotations() const { return annotations_; }
    const std::vector<Instruction*>& TypeDeclarationsList() const { return typeDeclarationsList_; }
    const std::vector<Instruction*>& GlobalVariables() const { return globalVariables_; }
    std::size_t ConstantCount() const { return constants_.Count(); }
    const std::vector<Instruction*>& FunctionDefinitions() const { return functionDefinitions_; }
    GeneratorPool<Instruction>& InstructionPool() { return *instructionPool_; }
    GeneratorPool<LiteralInteger>& IntegerPool() { return *integerPool_; }

    // Bytes the output stream starts with room for: 32 per function-code
    // record plus 1024.
    static std::size_t InitialStreamCapacity(std::size_t functionCodeCount)
    {
        return 32 * functionCodeCount + 1024;
    }

    // Debug names and annotations.
    Instruction* Name(Instruction* target, std::string_view name);
    Instruction* MemberName(Instruction* type, const Literal& member, std::string_view name);
    Instruction* Decorate(Instruction* target, Specification::Decoration decoration);
    Instruction* Decorate(Instruction* target, Specification::Decoration decoration,
                          const OperandArg& parameter);
    Instruction* MemberDecorate(Instruction* type, const Literal& member,
                                Specification::Decoration decoration);
    Instruction* MemberDecorate(Instruction* type, const Literal& member,
                                Specification::Decoration decoration, const OperandArg& parameter);

    // Types (de-duplicated; the force flag gives a distinct id).
    Instruction* TypeVoid(bool forceIdAllocation = false);
    Instruction* TypeBool(bool forceIdAllocation = false);
    Instruction* TypeSampler(bool forceIdAllocation = false);
    Instruction* TypeInt(const Literal& width, const Literal& signedness, bool forceIdAllocation = false);
    Instruction* TypeFloat(const Literal& width, bool forceIdAllocation = false);
    Instruction* TypeVector(Instruction* componentType, const Literal& componentCount,
                            bool forceIdAllocation = false);
    Instruction* TypeImage(Instruction* sampledType, Specification::Dim dim, const Literal& depth,
                           const Literal& arrayed, const Literal& multisampled, const Literal& sampled,
                           Specification::ImageFormat imageFormat,
                           std::optional<Specification::AccessQualifier> accessQualifier = std::nullopt,
                           bool forceIdAllocation = false);
    Instruction* TypeSampledImage(Instruction* imageType, bool forceIdAllocation = false);
    Instruction* TypeArray(Instruction* elementType, Instruction* length, bool forceIdAllocation = false);
    Instruction* TypeRuntimeArray(Instruction* elementType, bool forceIdAllocation = false);
    Instruction* TypeStruct(bool forceIdAllocation, Sequence<Instruction*> memberTypes);
    Instruction* TypePointer(Specification::StorageClass storageClass, Instruction* type,
                             bool forceIdAllocation = false);
    Instruction* TypeFunction(Instruction* returnType, Sequence<Instruction*> parameterTypes = {},
                              bool forceIdAllocation = false);

    // Constants (de-duplicated).
    Instruction* Constant(Instruction* resultType, const Literal& value);
    Instruction* ConstantComposite(Instruction* resultType, Sequence<Instruction*> constituents);
    Instruction* ConstantTrue(Instruction* resultType);
    Instruction* ConstantFalse(Instruction* resultType);
    Instruction* ConstantNull(Instruction* resultType);

    // Not placed by the emitter: Function has its id and is placed by
    // AddFunction; Label and Variable receive their ids when placed.
    Instruction* Function(Instruction* resultType, Specification::FunctionControlMask functionControl,
                          Instruction* functionType);
    Instruction* Label();
    Instruction* Variable(Instruction* resultType, Specification::StorageClass storageClass,
                          Instruction* initializer = nullptr);

    // Function code with a result.
    Instruction* FunctionParameter(Instruction* resultType);
    Instruction* FunctionCall(Instruction* resultType, Instruction* function,
                              Sequence<Instruction*> arguments);
    // Pairs of value and parent block.
    Instruction* Phi(Instruction* resultType, Sequence<Instruction*> parents);
    // The mask is written only when given; mask parameters (the alignment of
    // Aligned) are appended by the caller to the returned record.
    Instruction* Load(Instruction* resultType, Instruction* pointer,
                      std::optional<Specification::MemoryAccessMask> memoryAccess = std::nullopt);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Instruction* index);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Instruction* index1,
                             Instruction* index2);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Instruction* index1,
                             Instruction* index2, Instruction* index3);
    Instruction* AccessChain(Instruction* resultType, Instruction* base, Sequence<Instruction*> indexes);
    Instruction* ImageTexelPointer(Instruction* resultType, Instruction* image, Instruction* coordinate,
                                   Instruction* sample);

    // Atomics: pointer, memory scope, semantics (ids), then the value.
    Instruction* AtomicExchange(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                Instruction* semantics, Instruction* value);
    Instruction* AtomicIAdd(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicSMin(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicUMin(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicSMax(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicUMax(Instruction* resultType, Instruction* pointer, Instruction* memory,
                            Instruction* semantics, Instruction* value);
    Instruction* AtomicAnd(Instruction* resultType, Instruction* pointer, Instruction* memory,
                           Instruction* semantics, Instruction* value);
    Instruction* AtomicOr(Instruction* resultType, Instruction* pointer, Instruction* memory,
                          Instruction* semantics, Instruction* value);
    Instruction* AtomicXor(Instruction* resultType, Instruction* pointer, Instruction* memory,
                           Instruction* semantics, Instruction* value);
    Instruction* AtomicIIncrement(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                  Instruction* semantics);
    Instruction* AtomicIDecrement(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                  Instruction* semantics);
    Instruction* AtomicCompareExchange(Instruction* resultType, Instruction* pointer, Instruction* memory,
                                       Instruction* equal, Instruction* unequal, Instruction* value,
                                       Instruction* comparator);

    // Images. The mask ImageOperandsAbsent leaves out mask and records; any
    // other mask is written, then the records.
    Instruction* SampledImage(Instruction* resultType, Instruction* image, Instruction* sampler);
    Instruction* Image(Instruction* resultType, Instruction* sampledImage);
    Instruction* ImageSampleImplicitLod(Instruction* resultType, Instruction* sampledImage,
                                        Instruction* coordinate,
                                        Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                                        Sequence<Instruction*> imageOperandIds = {});
    // Explicit-lod sampling needs its image operands: ImageOperandsAbsent is
    // an ArgumentException.
    Instruction* ImageSampleExplicitLod(Instruction* resultType, Instruction* sampledImage,
                                        Instruction* coordinate,
                                        Specification::ImageOperandsMask imageOperands,
                                        Sequence<Instruction*> imageOperandIds);
    Instruction* ImageRead(Instruction* resultType, Instruction* image, Instruction* coordinate,
                           Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                           Sequence<Instruction*> imageOperandIds = {});
    Instruction*
    ImageSampleDrefImplicitLod(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate,
                               Instruction* dref,
                               Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                               Sequence<Instruction*> imageOperandIds = {});
    Instruction* ImageSampleDrefExplicitLod(Instruction* resultType, Instruction* sampledImage,
                                            Instruction* coordinate, Instruction* dref,
                                            Specification::ImageOperandsMask imageOperands,
                                            Sequence<Instruction*> imageOperandIds);
    Instruction* ImageDrefGather(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate,
                                 Instruction* dref,
                                 Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                                 Sequence<Instruction*> imageOperandIds = {});
    Instruction* ImageFetch(Instruction* resultType, Instruction* image, Instruction* coordinate,
                            Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                            Sequence<Instruction*> imageOperandIds = {});
    Instruction* ImageGather(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate,
                             Instruction* component,
                             Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                             Sequence<Instruction*> imageOperandIds = {});
    Instruction* ImageQuerySizeLod(Instruction* resultType, Instruction* image, Instruction* levelOfDetail);
    Instruction* ImageQueryLod(Instruction* resultType, Instruction* sampledImage, Instruction* coordinate);
    Instruction* ImageQuerySize(Instruction* resultType, Instruction* image);
    Instruction* ImageQueryLevels(Instruction* resultType, Instruction* image);
    Instruction* ImageQuerySamples(Instruction* resultType, Instruction* image);

    // Conversions.
    Instruction* ConvertFToU(Instruction* resultType, Instruction* floatValue);
    Instruction* ConvertFToS(Instruction* resultType, Instruction* floatValue);
    Instruction* ConvertSToF(Instruction* resultType, Instruction* signedValue);
    Instruction* ConvertUToF(Instruction* resultType, Instruction* unsignedValue);
    Instruction* UConvert(Instruction* resultType, Instruction* unsignedValue);
    Instruction* FConvert(Instruction* resultType, Instruction* floatValue);
    Instruction* ConvertUToPtr(Instruction* resultType, Instruction* integerValue);
    Instruction* Bitcast(Instruction* resultType, Instruction* operand);

    // Composites.
    Instruction* VectorExtractDynamic(Instruction* resultType, Instruction* vector, Instruction* index);
    Instruction* VectorShuffle(Instruction* resultType, Instruction* vector1, Instruction* vector2,
                               Sequence<Literal> components);
    Instruction* CompositeConstruct(Instruction* resultType, Sequence<Instruction*> constituents);
    Instruction* CompositeExtract(Instruction* resultType, Instruction* composite, Sequence<Literal> indexes);

    // One operand.
    Instruction* SNegate(Instruction* resultType, Instruction* operand);
    Instruction* FNegate(Instruction* resultType, Instruction* operand);
    Instruction* Not(Instruction* resultType, Instruction* operand);
    Instruction* BitReverse(Instruction* resultType, Instruction* base);
    Instruction* BitCount(Instruction* resultType, Instruction* base);
    Instruction* IsNan(Instruction* resultType, Instruction* x);
    Instruction* LogicalNot(Instruction* resultType, Instruction* operand);
    Instruction* DPdx(Instruction* resultType, Instruction* p);
    Instruction* DPdy(Instruction* resultType, Instruction* p);

    // Two operands.
    Instruction* IAdd(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FAdd(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* ISub(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FSub(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* IMul(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FMul(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* SDiv(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FDiv(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FMod(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* UMulExtended(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* SMulExtended(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* ShiftRightLogical(Instruction* resultType, Instruction* base, Instruction* shift);
    Instruction* ShiftRightArithmetic(Instruction* resultType, Instruction* base, Instruction* shift);
    Instruction* ShiftLeftLogical(Instruction* resultType, Instruction* base, Instruction* shift);
    Instruction* BitwiseOr(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* BitwiseXor(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* BitwiseAnd(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* LogicalNotEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* LogicalOr(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* LogicalAnd(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* IEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* INotEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* UGreaterThan(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* SGreaterThan(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* UGreaterThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* SGreaterThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* ULessThan(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* SLessThan(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* ULessThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* SLessThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FOrdEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FOrdNotEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FOrdLessThan(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FOrdGreaterThan(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FOrdLessThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);
    Instruction* FOrdGreaterThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2);

    // Three and four operands.
    Instruction* Select(Instruction* resultType, Instruction* condition, Instruction* object1,
                        Instruction* object2);
    Instruction* BitFieldSExtract(Instruction* resultType, Instruction* base, Instruction* offset,
                                  Instruction* count);
    Instruction* BitFieldUExtract(Instruction* resultType, Instruction* base, Instruction* offset,
                                  Instruction* count);
    Instruction* BitFieldInsert(Instruction* resultType, Instruction* base, Instruction* insert,
                                Instruction* offset, Instruction* count);

    // Subgroup operations; the execution scope is an id.
    Instruction* GroupNonUniformAll(Instruction* resultType, Instruction* execution, Instruction* predicate);
    Instruction* GroupNonUniformAny(Instruction* resultType, Instruction* execution, Instruction* predicate);
    Instruction* GroupNonUniformBallot(Instruction* resultType, Instruction* execution,
                                       Instruction* predicate);
    Instruction* GroupNonUniformAllEqual(Instruction* resultType, Instruction* execution, Instruction* value);
    Instruction* GroupNonUniformShuffle(Instruction* resultType, Instruction* execution, Instruction* value,
                                        Instruction* id);
    Instruction* GroupNonUniformShuffleXor(Instruction* resultType, Instruction* execution,
                                           Instruction* value, Instruction* mask);
    Instruction* GroupNonUniformShuffleUp(Instruction* resultType, Instruction* execution, Instruction* value,
                                          Instruction* delta);
    Instruction* GroupNonUniformShuffleDown(Instruction* resultType, Instruction* execution,
                                            Instruction* value, Instruction* delta);

    // Function code without a result.
    Instruction* Store(Instruction* pointer, Instruction* object,
                       std::optional<Specification::MemoryAccessMask> memoryAccess = std::nullopt);
    Instruction* ImageWrite(Instruction* image, Instruction* coordinate, Instruction* texel,
                            Specification::ImageOperandsMask imageOperands = ImageOperandsAbsent,
                            Sequence<Instruction*> imageOperandIds = {});
    Instruction* LoopMerge(Instruction* mergeBlock, Instruction* continueTarget,
                           Specification::LoopControlMask loopControl);
    Instruction* SelectionMerge(Instruction* mergeBlock,
                                Specification::SelectionControlMask selectionControl);
    Instruction* Branch(Instruction* targetLabel);
    Instruction* BranchConditional(Instruction* condition, Instruction* trueLabel, Instruction* falseLabel,
                                   Sequence<Literal> branchWeights = {});
    Instruction* ReturnValue(Instruction* value);
    Instruction* ControlBarrier(Instruction* execution, Instruction* memory, Instruction* semantics);
    Instruction* MemoryBarrier(Instruction* memory, Instruction* semantics);
    Instruction* Return();
    Instruction* Kill();
    Instruction* FunctionEnd();
    Instruction* EmitVertex();
    Instruction* EndPrimitive();
    Instruction* BeginInvocationInterlockEXT();
    Instruction* EndInvocationInterlockEXT();

    // GLSL.std.450, through ExtInst.
    Instruction* GlslRoundEven(Instruction* resultType, Instruction* x);
    Instruction* GlslTrunc(Instruction* resultType, Instruction* x);
    Instruction* GlslFAbs(Instruction* resultType, Instruction* x);
    Instruction* GlslSAbs(Instruction* resultType, Instruction* x);
    Instruction* GlslFloor(Instruction* resultType, Instruction* x);
    Instruction* GlslCeil(Instruction* resultType, Instruction* x);
    Instruction* GlslSin(Instruction* resultType, Instruction* x);
    Instruction* GlslCos(Instruction* resultType, Instruction* x);
    Instruction* GlslExp2(Instruction* resultType, Instruction* x);
    Instruction* GlslLog2(Instruction* resultType, Instruction* x);
    Instruction* GlslSqrt(Instruction* resultType, Instruction* x);
    Instruction* GlslInverseSqrt(Instruction* resultType, Instruction* x);
    Instruction* GlslPackHalf2x16(Instruction* resultType, Instruction* v);
    Instruction* GlslPackDouble2x32(Instruction* resultType, Instruction* v);
    Instruction* GlslUnpackHalf2x16(Instruction* resultType, Instruction* v);
    Instruction* GlslUnpackDouble2x32(Instruction* resultType, Instruction* v);
    Instruction* GlslFindILsb(Instruction* resultType, Instruction* value);
    Instruction* GlslFindSMsb(Instruction* resultType, Instruction* value);
    Instruction* GlslFindUMsb(Instruction* resultType, Instruction* value);
    Instruction* GlslUMin(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslSMin(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslFMax(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslUMax(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslSMax(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslNMin(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslNMax(Instruction* resultType, Instruction* x, Instruction* y);
    Instruction* GlslFClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                            Instruction* maxVal);
    Instruction* GlslUClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                            Instruction* maxVal);
    Instruction* GlslSClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                            Instruction* maxVal);
    Instruction* GlslFma(Instruction* resultType, Instruction* a, Instruction* b, Instruction* c);
    Instruction* GlslNClamp(Instruction* resultType, Instruction* x, Instruction* minVal,
                            Instruction* maxVal);

private:
    // A result instruction (fresh id first, so ids follow call order)
    // appended to the function code.
    Instruction* EmitResult(Op opcode, Instruction* resultType, std::initializer_list<IOperand*> operands);
    // An instruction without result appended to the function code.
    Instruction* EmitNoResult(Op opcode, std::initializer_list<IOperand*> operands);
    Instruction* DeclareType(Op opcode, std::initializer_list<IOperand*> operands, bool forceIdAllocation);
    Instruction* DeclareConstant(Op opcode, Instruction* resultType,
                                 std::initializer_list<IOperand*> operands);
    void AppendImageOperands(Instruction* instruction, Specification::ImageOperandsMask imageOperands,
                             Sequence<Instruction*> imageOperandIds);
    Instruction* GlslStd450(GLSLstd450 instruction, Instruction* resultType,
                            std::initializer_list<Instruction*> operands);
    void WriteSections(BinaryWriter& writer);
    void ReleasePools();

    std::unique_ptr<ModulePools> ownedPools_;
    GeneratorPool<Instruction>* instructionPool_;
    GeneratorPool<LiteralInteger>* integerPool_;
    GeneratorPool<LiteralString>* stringPool_;

    std::uint32_t version_;
    std::uint32_t bound_ = 1;
    std::uint32_t localVariableCount_ = 0;
    bool written_ = false;
    std::vector<Specification::Capability> capabilities_;
    std::vector<std::string> extensions_;
    Quelmar::Common::OrderedMap<DeterministicStringKey, Instruction*> extInstImports_;
    Specification::AddressingModel addressingModel_ = Specification::AddressingModel::Logical;
    Specification::MemoryModel memoryModel_ = Specification::MemoryModel::Simple;
    std::vector<Instruction*> entryPoints_;
    std::vector<Instruction*> executionModes_;
    std::vector<Instruction*> debugNames_;
    std::vector<Instruction*> annotations_;
    Quelmar::Common::OrderedMap<TypeDeclarationKey, Instruction*> typeDeclarations_;
    std::vector<Instruction*> typeDeclarationsList_;
    std::vector<Instruction*> globalVariables_;
    Quelmar::Common::OrderedMap<ConstantKey, Instruction*> constants_;
    std::vector<Instruction*> functionDeclarations_;
    std::vector<Instruction*> functionDefinitions_;
    // The GLSL.std.450 import, once made: the GLSL emitters are the most
    // frequent callers of AddExtInstImport.
    Instruction* glslStd450_ = nullptr;
};

} // namespace Spv::Builder
