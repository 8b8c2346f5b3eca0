/*
 * Builds IR functions from single calls and carries them through control-flow analysis, SSA
 * renaming and structuring. The emitting methods append to the operation list held by Context, in
 * call order. FinishFunction turns that list into a function and puts an empty context in place,
 * so one function must be complete before the next is begun. Structure takes the finished
 * functions together, and their order in the vector is the index by which a Call names its callee.
 * Text and CountGotos then read the resulting tree.
 */
#include "StructuringHarness.h"

#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::Decoders::Register;
using Quelmar::Graphics::Shader::Decoders::RegisterType;

namespace KorvaneTest
{

// Members are initialised in declaration order, so Accessor already exists when Resources is built
// from it. Compute takes the short definitions constructor; the other stages also need a graphics
// state and an output topology.
StructuringHarness::StructuringHarness(ShaderStage stage)
    : Definitions(stage == ShaderStage::Compute
                      ? std::make_unique<ShaderDefinitions>(stage, 1, 1, 1)
                      : std::make_unique<ShaderDefinitions>(stage, FakeGpuAccessor::DefaultGraphicsState(),
                                                            false, 1, OutputTopology::TriangleStrip, 3,
                                                            Quelmar::Common::Memory::Array32<ImapPixelType>(),
                                                            0xFF, false, false, false)),
      Resources(std::make_unique<ResourceManager>(stage, Accessor, ResourceReservations())),
      Context(std::make_unique<EmitterContext>())
{
}

Operand* StructuringHarness::R(int index)
{
    return OperandHelper::Register(Register(index, RegisterType::General));
}

Operand* StructuringHarness::P(int index)
{
    return OperandHelper::Register(Register(index, RegisterType::Predicate));
}

// Floats go in as their bit pattern: C(0x3F800000) is 1.0f and shows up in the text as 1065353216.
Operand* StructuringHarness::C(int value)
{
    return OperandHelper::Const(value);
}

Operand* StructuringHarness::Label()
{
    return OperandHelper::Label();
}

// The label travels in the destination slot here and in the branches, so the same operand pointer
// has to be passed to Mark and to the jumps that aim at it.
void StructuringHarness::Mark(Operand* label)
{
    Context->Add(NewOperation(Instruction::MarkLabel, label, {}));
}

void StructuringHarness::Jump(Operand* label)
{
    Context->Add(NewOperation(Instruction::Branch, label, {}));
}

void StructuringHarness::BranchIf(bool onTrue, Operand* label, Operand* condition)
{
    Context->Add(
        NewOperation(onTrue ? Instruction::BranchIfTrue : Instruction::BranchIfFalse, label, {condition}));
}

void StructuringHarness::Ret()
{
    Context->Add(NewOperation(Instruction::Return, nullptr, {}));
}

// The fresh local is returned so that it can serve as a source of later operations, which is how
// tests chain expressions.
Operand* StructuringHarness::Emit(Instruction inst, std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    Context->Add(NewOperation(inst, dest, sources));
    return dest;
}

void StructuringHarness::Emit(Instruction inst, Operand* dest, std::initializer_list<Operand*> sources)
{
    Context->Add(NewOperation(inst, dest, sources));
}

void StructuringHarness::StoreWord(int id, Operand* word, Operand* value)
{
    Store(*Context, StorageKind::LocalMemory, id, word, value);
}

Operand* StructuringHarness::LoadWord(int id, Operand* word)
{
    return Load(*Context, StorageKind::LocalMemory, id, word);
}

Function* StructuringHarness::FinishFunction(const std::string& name, bool returnsValue, int inArguments,
                                             int outArguments)
{
    // The order matters: frontiers are derived from the immediate dominators, and SSA renaming
    // relies on both.
    ControlFlowGraph cfg = ControlFlowGraph::Create(Context->Operations());
    Dominance::FindDominators(cfg);
    Dominance::FindDominanceFrontiers(cfg.Blocks);
    Ssa::Rename(cfg.Blocks);
    // The old context goes only after the graph has been built from its operations and renamed.
    // The next emitting call then starts on an empty list.
    Context = std::make_unique<EmitterContext>();
    return Quelmar::Common::New<Function>(cfg.Blocks, name, returnsValue, inArguments, outArguments);
}

StructuringHarness::StructuredProgramInfo
StructuringHarness::Structure(const std::vector<Function*>& functions, TargetLanguage language,
                              bool debugMode)
{
    // Definitions is dereferenced only now, so a test may replace it at any time before this call.
    return StructuredIr::StructuredProgram::MakeStructuredProgram(functions, AttributeUsage, *Definitions,
                                                                  *Resources, language, debugMode);
}

std::string StructuringHarness::Text(const StructuredProgramInfo& program, std::size_t function)
{
    // An index past the last function makes at() throw instead of reading out of range.
    AstText text;
    return text.Function(*program.Functions.at(function));
}

namespace
{

// Descends into nested blocks, so a goto left deep inside a loop or an If is counted as well.
int CountGotosIn(const StructuredIr::AstBlock& block)
{
    int count = 0;
    for (const StructuredIr::IAstNode* node : block)
    {
        if (const auto* child = StructuredIr::AstCast<StructuredIr::AstBlock>(node))
        {
            count += CountGotosIn(*child);
        }
        else if (const auto* op = StructuredIr::AstCast<StructuredIr::AstOperation>(node))
        {
            // The comparison yields a bool, which adds 1 for any of the three branch instructions
            // and 0 for other operations.
            count += op->Inst == Instruction::Branch || op->Inst == Instruction::BranchIfTrue ||
                     op->Inst == Instruction::BranchIfFalse;
        }
    }
    return count;
}

} // namespace

int StructuringHarness::CountGotos(const StructuredProgramInfo& program)
{
    int count = 0;
    for (const StructuredIr::StructuredFunction* function : program.Functions)
    {
        count += CountGotosIn(*function->MainBlock);
    }
    return count;
}

} // namespace KorvaneTest
