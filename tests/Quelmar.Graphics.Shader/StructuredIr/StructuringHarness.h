#pragma once

#include "AstText.h"
#include "support/AstInterpreter.h"
#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <memory>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Builds IR functions by hand (a flat operation list per function, as the
// emitters make it), brings them into SSA form as the pipeline does, and
// structures them, for the structured-program tests.
class StructuringHarness
{
public:
    using Operand = Quelmar::Graphics::Shader::IntermediateRepresentation::Operand;
    using Operation = Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;
    using Function = Quelmar::Graphics::Shader::IntermediateRepresentation::Function;
    using Instruction = Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
    using StorageKind = Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
    using StructuredProgramInfo = Quelmar::Graphics::Shader::StructuredIr::StructuredProgramInfo;

    explicit StructuringHarness(
        Quelmar::Graphics::Shader::ShaderStage stage = Quelmar::Graphics::Shader::ShaderStage::Compute);
    StructuringHarness(const StructuringHarness&) = delete;
    StructuringHarness& operator=(const StructuringHarness&) = delete;

    Quelmar::Common::Arena IrArena;
    FakeGpuAccessor Accessor;
    Quelmar::Graphics::Shader::Translation::AttributeUsage AttributeUsage{Accessor};
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::ShaderDefinitions> Definitions;
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::ResourceManager> Resources;
    // The function being written.
    std::unique_ptr<Quelmar::Graphics::Shader::Translation::EmitterContext> Context;

    static Operand* R(int index);
    static Operand* P(int index);
    static Operand* C(int value);
    static Operand* Label();
    void Mark(Operand* label);
    void Jump(Operand* label);
    void BranchIf(bool onTrue, Operand* label, Operand* condition);
    void Ret();
    // dest = inst(sources) appended to the current function.
    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources);
    void Emit(Instruction inst, Operand* dest, std::initializer_list<Operand*> sources);
    // LocalMemory[id][word] = value / LocalMemory[id][word].
    void StoreWord(int id, Operand* word, Operand* value);
    Operand* LoadWord(int id, Operand* word);

    // Cuts the current operation list into blocks, brings it into SSA form
    // and starts a new function.
    Function* FinishFunction(const std::string& name = "main", bool returnsValue = false, int inArguments = 0,
                             int outArguments = 0);

    StructuredProgramInfo Structure(const std::vector<Function*>& functions,
                                    Quelmar::Graphics::Shader::Translation::TargetLanguage language =
                                        Quelmar::Graphics::Shader::Translation::TargetLanguage::Glsl,
                                    bool debugMode = false);

    static std::string Text(const StructuredProgramInfo& program, std::size_t function = 0);
    // Branch operations left in a function (gotos that were not eliminated).
    static int CountGotos(const StructuredProgramInfo& program);

private:
    Quelmar::Common::ArenaScope scope_{IrArena};
};

} // namespace KorvaneTest
