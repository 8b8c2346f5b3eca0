#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Spirv/OperationResult.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvDelegates.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Spv.Builder/Instruction.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
}

namespace Quelmar::Graphics::Shader::Translation
{
class ShaderDefinitions;
}

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// Generators of loads, stores and atomics on every storage kind: inputs and
// outputs, constant and storage buffers, local and shared memory, and guest
// global memory through the device address table.
class MemoryInstructions
{
public:
    static OperationResult GenerateLoad(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateStore(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicAdd(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicAnd(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicCompareAndSwap(CodeGenContext& context,
                                                        StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicMinS32(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicMinU32(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicMaxS32(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicMaxU32(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicOr(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicSwap(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateAtomicXor(CodeGenContext& context, StructuredIr::AstOperation& operation);

    // One emitter per atomic: (result type, pointer, memory scope,
    // semantics, value). Applied to the second pointer too when there is one.
    static OperationResult GenerateAtomicMemoryBinary(CodeGenContext& context,
                                                      StructuredIr::AstOperation& operation,
                                                      const AtomicEmitter& emitter);
    static OperationResult GenerateAtomicMemoryCas(CodeGenContext& context,
                                                   StructuredIr::AstOperation& operation);
    static OperationResult GenerateLoadOrStore(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                               bool isStore);
    // Loads and stores of guest global memory through the device address
    // table; the 8- and 16-bit kinds are masked 32-bit accesses.
    static OperationResult GenerateDeviceAddressLoadOrStore(CodeGenContext& context,
                                                            StructuredIr::AstOperation& operation,
                                                            bool isStore);
    // Whether a user attribute access names, by a constant, a location past
    // the one array a stage's user attributes are declared as when it
    // indexes them at run time (both generators declare them so).
    static bool IsPastUserArray(const Translation::ShaderDefinitions& definitions,
                                const StructuredIr::AstOperation& operation,
                                IntermediateRepresentation::IoVariable variable, bool isOutput);
    // Whether the operation reads or writes an input or output that the
    // stage does not have (IoMap::IsAvailable), or a user attribute location
    // past the array of a stage that indexes its user attributes; then the
    // type a load of it gives.
    static bool IsUnavailableIo(const CodeGenContext& context, const StructuredIr::AstOperation& operation,
                                Translation::AggregateType& valueType);
    // The pointer a memory operation addresses, with the value type (a
    // scalar) and, for device addresses only, the second pointer that stores
    // and atomics are repeated on (null otherwise).
    static Spv::Builder::Instruction* GetStoragePointer(CodeGenContext& context,
                                                        StructuredIr::AstOperation& operation,
                                                        Translation::AggregateType& valueType,
                                                        Spv::Builder::Instruction*& secondPointer);
    // Walks the device address table at run time (no branch): the pointer a
    // guest address maps to, and the second pointer of its page.
    static Spv::Builder::Instruction* GetDeviceAddressPointers(CodeGenContext& context, std::int32_t binding,
                                                               Spv::Builder::Instruction* addressLow,
                                                               Spv::Builder::Instruction* addressHigh,
                                                               Spv::Builder::Instruction*& secondPointer);
    // Loads and stores through physical storage buffer pointers, which need
    // an explicit alignment (4).
    static Spv::Builder::Instruction* LoadAligned(CodeGenContext& context,
                                                  Spv::Builder::Instruction* resultType,
                                                  Spv::Builder::Instruction* pointer);
    static void StoreAligned(CodeGenContext& context, Spv::Builder::Instruction* pointer,
                             Spv::Builder::Instruction* value);
    // The scalar built-in input `variable` (declared under (Input, variable,
    // 0, 0)), loaded in the element type of its built-in.
    static Spv::Builder::Instruction* GetScalarInput(CodeGenContext& context,
                                                     IntermediateRepresentation::IoVariable variable);
    // Decorates a descriptor index result NonUniform when the host supports
    // non-uniform indexing (declaring the extension and capabilities once).
    static void MarkNonUniform(CodeGenContext& context, Spv::Builder::Instruction* instruction);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
