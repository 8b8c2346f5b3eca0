#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/FunctionMatch.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

using Decoders::Block;
using Decoders::DecodedFunctionType;
using Decoders::DecodedProgram;
using Decoders::InstOp;
using Decoders::InstProps;
using IntermediateRepresentation::CommentNode;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;

namespace
{

constexpr std::uint64_t HeaderSize = ShaderHeader::Size;

// Appends value in upper-case hexadecimal, at least minimumDigits long.
void AppendHex(std::string& text, std::uint64_t value, int minimumDigits)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char buffer[16];
    int count = 0;
    do
    {
        buffer[15 - count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (count < minimumDigits)
    {
        text.append(static_cast<std::size_t>(minimumDigits - count), '0');
    }
    text.append(buffer + 16 - count, static_cast<std::size_t>(count));
}

std::string Hex(std::uint64_t value, int minimumDigits)
{
    std::string text;
    AppendHex(text, value, minimumDigits);
    return text;
}

Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

// By function id: whether the thread may end inside a call of the function.
// It may where a block ends in an EXIT, in a pop that finds no push or may
// find none of several, or in a BRX without targets (see the flow-control
// emitters), or in a call of a function where it may.
std::vector<std::uint8_t> ThreadMayEndIn(std::span<Decoders::DecodedFunction* const> functions,
                                         const Decoders::DecodedProgram& program)
{
    using Decoders::InstName;
    std::vector<std::uint8_t> mayEnd(functions.size(), 0);
    std::vector<std::vector<std::size_t>> callers(functions.size());
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < functions.size(); i++)
    {
        for (const Block* block : functions[i]->Blocks())
        {
            if (block->Ops.empty())
            {
                continue;
            }
            const Decoders::InstOp& last = block->GetLastOp();
            const std::size_t targets = block->SyncTargets.Count();
            bool ends = false;
            switch (last.Name)
            {
            case InstName::Exit:
                ends = true;
                break;
            case InstName::Brk:
            case InstName::Cont:
            case InstName::Sync:
                ends = targets != 1;
                break;
            case InstName::Ret:
                ends = targets > 1;
                break;
            case InstName::Brx:
                ends = block->Successors.size() <= (block->HasNext() ? 1u : 0u);
                break;
            case InstName::Cal:
                if (const Decoders::DecodedFunction* callee = program.GetFunctionByAddress(last.GetAbsoluteAddress());
                    callee && callee->Type == DecodedFunctionType::Normal && callee->Id >= 0 &&
                    static_cast<std::size_t>(callee->Id) < functions.size())
                {
                    callers[static_cast<std::size_t>(callee->Id)].push_back(i);
                }
                break;
            default:
                break;
            }
            if (ends && mayEnd[i] == 0)
            {
                mayEnd[i] = 1;
                pending.push_back(i);
            }
        }
    }
    // A caller of a function where the thread may end ends with it.
    while (!pending.empty())
    {
        const std::size_t callee = pending.back();
        pending.pop_back();
        for (std::size_t caller : callers[callee])
        {
            if (mayEnd[caller] == 0)
            {
                mayEnd[caller] = 1;
                pending.push_back(caller);
            }
        }
    }
    return mayEnd;
}

} // namespace

std::int32_t Translator::GetLocalMemorySize(const ShaderHeader& header)
{
    std::int64_t size = static_cast<std::int64_t>(header.LocalMemoryLowSize) + header.LocalMemoryHighSize +
                        header.CallStackSize / 32;
    // Each part is at most 24 bits wide, so the sum fits.
    return static_cast<std::int32_t>(size);
}

ShaderDefinitions Translator::CreateComputeDefinitions(IGpuAccessor& gpuAccessor)
{
    std::int32_t x = gpuAccessor.QueryComputeLocalSizeX();
    std::int32_t y = gpuAccessor.QueryComputeLocalSizeY();
    std::int32_t z = gpuAccessor.QueryComputeLocalSizeZ();
    return ShaderDefinitions(ShaderStage::Compute, x, y, z);
}

ShaderDefinitions Translator::CreateGraphicsDefinitions(IGpuAccessor& gpuAccessor, const ShaderHeader& header)
{
    GpuGraphicsState state = gpuAccessor.QueryGraphicsState();
    return ShaderDefinitions(header.Stage, state, header.Stage == ShaderStage::Geometry && header.GeometryPassthrough,
                             header.ThreadsPerInputPrimitive, header.OutputTopology, header.MaxOutputVertexCount,
                             header.ImapTypes, header.OutputTargetMask, header.OutputsSampleMask, header.OutputsDepth,
                             gpuAccessor.QueryHostSupportsScaledVertexFormats());
}

std::unique_ptr<TranslatorContext> Translator::DecodeShader(std::uint64_t address, IGpuAccessor& gpuAccessor,
                                                            TranslationOptions options)
{
    auto arena = std::make_unique<Common::Arena>();
    Common::ArenaScope scope(*arena);

    bool compute = HasFlag(options.Flags, TranslationFlags::Compute);
    std::optional<ShaderDefinitions> definitions;
    std::int32_t localMemorySize;
    std::uint64_t codeAddress = address;
    if (compute)
    {
        definitions = CreateComputeDefinitions(gpuAccessor);
        localMemorySize = gpuAccessor.QueryComputeLocalMemorySize();
    }
    else
    {
        ShaderHeader header(gpuAccessor, address);
        definitions = CreateGraphicsDefinitions(gpuAccessor, header);
        localMemorySize = GetLocalMemorySize(header);
        codeAddress = address + HeaderSize;
    }

    DecodedProgram program = Decoders::Decoder::Decode(*definitions, gpuAccessor, codeAddress);

    std::uint64_t end = 0;
    for (const Decoders::DecodedFunction* function : program)
    {
        for (const Block* block : function->Blocks())
        {
            end = std::max(end, block->EndAddress);
        }
    }
    std::uint64_t size = end + (compute ? 0 : HeaderSize);
    if (size > static_cast<std::uint64_t>(INT32_MAX))
    {
        throw Common::OverflowException("The program is larger than 2 GiB.");
    }

    return std::make_unique<TranslatorContext>(std::move(arena), std::move(*definitions), gpuAccessor, address,
                                               localMemorySize, static_cast<std::int32_t>(size), std::move(program),
                                               options);
}

std::vector<Translator::FunctionCode> Translator::EmitShader(TranslatorContext& translatorContext,
                                                             ResourceManager& resourceManager, DecodedProgram& program,
                                                             bool vertexAsCompute, bool initializeOutputs)
{
    Common::ArenaScope scope(translatorContext.Arena());

    // Guest interlock routines become interlock operations at their calls.
    FunctionMatch::RunPass(program);

    std::vector<Decoders::DecodedFunction*> functions;
    for (Decoders::DecodedFunction* function : program)
    {
        if (function->Type == DecodedFunctionType::Normal)
        {
            functions.push_back(function);
        }
    }
    std::stable_sort(functions.begin(), functions.end(),
                     [](const auto* a, const auto* b) { return a->Address < b->Address; });
    for (std::size_t i = 0; i < functions.size(); i++)
    {
        functions[i]->Id = static_cast<std::int32_t>(i);
        program.FunctionsWithId.push_back(functions[i]);
    }

    const std::vector<std::uint8_t> threadMayEndIn = ThreadMayEndIn(functions, program);
    std::vector<FunctionCode> codes;
    codes.reserve(functions.size());
    for (std::size_t i = 0; i < functions.size(); i++)
    {
        EmitterContext context;
        context.TranslatorContext = &translatorContext;
        context.ResourceManager = &resourceManager;
        context.Program = &program;
        context.AsCompute = vertexAsCompute;
        context.IsNonMainFunction = i != 0;
        context.Function = functions[i];
        context.ThreadMayEndIn = &threadMayEndIn;
        // Most guest instructions become one to three operations.
        std::size_t guestOps = 0;
        for (const Block* block : functions[i]->Blocks())
        {
            guestOps += block->Ops.size();
        }
        context.ReserveOperations(guestOps * 3 + 64);
        context.EmitStart();
        if (i == 0 && initializeOutputs)
        {
            EmitOutputsInitialization(context, program, translatorContext.Definitions.Stage);
        }
        // Blocks go out in address order, and a called function may have
        // code below its entry (a loop or a tail it branches back to): it
        // then starts with a jump to its entry.
        const std::span<Block* const> blocks = functions[i]->Blocks();
        const std::uint64_t entry = functions[i]->Address;
        if (!blocks.empty() && blocks.front()->Address != entry &&
            std::any_of(blocks.begin(), blocks.end(), [entry](const Block* b) { return b->Address == entry; }))
        {
            context.Add(NewOperation(Instruction::Branch, context.EnsureBlockLabel(entry).Label, {}));
        }
        for (const Block* block : functions[i]->Blocks())
        {
            context.CurrentBlock = block;
            context.EnterBlock(block->Address);
            EmitOps(context, *block);
        }
        codes.push_back(FunctionCode{context.TakeOperations()});
    }
    return codes;
}

namespace
{

// Whether the flow graph starts a new block at the operation or after it.
bool StartsBlock(const Operation* operation)
{
    return operation->Inst == Instruction::MarkLabel || ControlFlowGraph::EndsBlock(operation->Inst);
}

// The operations of one guest instruction (none when it never runs).
void EmitGuestOp(EmitterContext& context, const Block& block, std::size_t index)
{
    const InstOp& op = block.Ops[index];
    auto predicate = static_cast<std::uint32_t>((op.RawOpCode >> 16) & 7);
    bool negate = ((op.RawOpCode >> 19) & 1) != 0;
    bool noPred = HasFlag(op.Props, InstProps::NoPred);
    constexpr std::uint32_t PredicateTrue = 7;

    if (!noPred && predicate == PredicateTrue && negate)
    {
        return; // never runs
    }

    bool emitterHandlesPredicate = op.Name == Decoders::InstName::Bra ||
                                   (Decoders::Decoder::IsPopBranch(op.Name) && block.SyncTargets.Count() <= 1) ||
                                   noPred || predicate == PredicateTrue;

    Operand* skipLabel = nullptr;
    if (!emitterHandlesPredicate)
    {
        Operand* target;
        bool isLast = index == block.Ops.size() - 1;
        if (isLast && block.HasNext())
        {
            target = context.EnsureBlockLabel(block.Successors.at(0)->Address).Label;
        }
        else
        {
            skipLabel = OperandHelper::Label();
            target = skipLabel;
        }
        Operand* condition = OperandHelper::Register(
            Decoders::Register(static_cast<std::int32_t>(predicate), Decoders::RegisterType::Predicate));
        if (negate)
        {
            BranchIfTrue(context, target, condition);
        }
        else
        {
            BranchIfFalse(context, target, condition);
        }
    }

    context.CurrentOp = op;
    if (op.Emitter)
    {
        op.Emitter(context);
    }

    if (skipLabel)
    {
        context.Add(NewOperation(Instruction::MarkLabel, skipLabel, {}));
    }
}

} // namespace

void Translator::EmitOps(EmitterContext& context, const Block& block)
{
    bool debugMode = HasFlag(context.TranslatorContext->Options.Flags, TranslationFlags::DebugMode);
    // The SPIR-V generator writes no comments: for it the comment nodes only
    // keep the program's shape the same, and their text is left empty. What
    // of that shape the passes see is whether an IR block holds anything,
    // what comes first in it and what comes last when it is formed. So one
    // empty comment stands for all of a block's: the one where its first
    // guest instruction starts, plus one for each instruction that adds
    // nothing (it may be the block's last node). A large program keeps a
    // handful of comment nodes per block instead of one per instruction.
    bool commentText = context.TranslatorContext->Options.TargetLanguage != TargetLanguage::Spirv;
    // EnterBlock has just marked a label: the IR block being filled has no
    // comment yet.
    bool blockHasComment = false;
    for (std::size_t index = 0; index < block.Ops.size(); index++)
    {
        const InstOp& op = block.Ops[index];
        bool commented = false;
        if (debugMode)
        {
            if (!op.Emitter)
            {
                context.GpuAccessor().Log("Invalid instruction at 0x" + Hex(op.Address, 6) + " (0x" +
                                          Hex(op.RawOpCode, 16) + ").");
            }
            if (commentText)
            {
                const std::string name = op.Emitter ? Common::EnumToString(op.Name) : std::string("???");
                std::string text;
                text.reserve(30 + name.size());
                text += "0x";
                AppendHex(text, op.Address, 6);
                text += ": 0x";
                AppendHex(text, op.RawOpCode, 16);
                text += ' ';
                text += name;
                context.Add(Common::New<CommentNode>(std::move(text)));
            }
            else if (!blockHasComment)
            {
                context.Add(Common::New<CommentNode>(std::string()));
                commented = true;
                blockHasComment = true;
            }
        }

        const std::size_t before = context.Operations().size();
        EmitGuestOp(context, block, index);

        if (debugMode && !commentText)
        {
            const std::span<Operation* const> added = std::span(context.Operations()).subspan(before);
            if (added.empty())
            {
                if (!commented)
                {
                    context.Add(Common::New<CommentNode>(std::string()));
                }
                blockHasComment = true;
            }
            else if (std::any_of(added.begin(), added.end(), StartsBlock))
            {
                blockHasComment = false;
            }
        }
    }
}

void Translator::EmitOutputsInitialization(EmitterContext& context, const DecodedProgram& program, ShaderStage stage)
{
    const ShaderDefinitions& definitions = context.TranslatorContext->Definitions;
    switch (stage)
    {
    case ShaderStage::Compute:
        return;
    case ShaderStage::Fragment:
        if (context.GpuAccessor().QueryGraphicsState().DualSourceBlendEnable)
        {
            for (std::int32_t component = 0; component < 4; component++)
            {
                Store(context, StorageKind::Output, IoVariable::FragmentOutputColor, nullptr, Const(1),
                      Const(component), Const(0));
            }
        }
        return;
    case ShaderStage::Vertex:
        for (std::int32_t component = 0; component < 4; component++)
        {
            Operand* value = component == 3 ? OperandHelper::ConstF(1.0f) : Const(0);
            Store(context, StorageKind::Output, IoVariable::Position, nullptr, Const(component), value);
        }
        if (program.ClipDistancesWritten != 0)
        {
            for (std::int32_t i = 0; i < 8; i++)
            {
                Store(context, StorageKind::Output, IoVariable::ClipDistance, nullptr, Const(i), Const(0));
            }
        }
        break;
    default:
        break;
    }

    std::uint32_t used = program.AttributeUsage.UsedOutputAttributes;
    for (std::int32_t location = 0; location < 32; location++)
    {
        if (!((used >> location) & 1))
        {
            continue;
        }
        for (std::int32_t component = 0; component < 4; component++)
        {
            Operand* value = component == 3 ? OperandHelper::ConstF(1.0f) : Const(0);
            Operand* vertex = nullptr;
            if (stage == ShaderStage::TessellationControl)
            {
                vertex = Load(context, StorageKind::Input, IoVariable::InvocationId);
            }
            if (vertex != nullptr && !definitions.OutputAttributesIndexed)
            {
                // A per-location output arrayed per vertex is addressed
                // (location, vertex, component): the location names the
                // variable and stays the first index.
                Store(context, StorageKind::Output, IoVariable::UserDefined, Const(location), vertex,
                      Const(component), value);
            }
            else
            {
                // Per-location outputs, or the one array of vectors that
                // indexed outputs share: element 4 * location + component
                // of that array is [location][component], after the vertex
                // when there is one. A single flat index would address a
                // whole vector.
                Store(context, StorageKind::Output, IoVariable::UserDefined, vertex, Const(location),
                      Const(component), value);
            }
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
