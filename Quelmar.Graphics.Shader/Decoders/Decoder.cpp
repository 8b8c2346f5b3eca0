#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/BitField.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsAttribute.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsBitfieldShift.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFlowControl.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsIntegerCompare.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace Quelmar::Graphics::Shader::Decoders
{

using Translation::FeatureFlags;

namespace
{

constexpr std::uint32_t RegisterZero = 255;
constexpr std::uint32_t PredicateTrue = 7;
constexpr std::uint32_t ConditionAlways = 15;
constexpr std::uint64_t NoLimit = std::numeric_limits<std::uint64_t>::max();

// Constant buffers hold at most 64 KiB; entries past that cannot exist.
constexpr std::uint64_t ConstantBufferSize = 0x10000;

// How much one decode may do. The guest decides the cost: functions that
// share code each decode it again, every push walks the blocks its pops may
// be in, and every round of jump tables walks them all once more, so a few
// kilobytes of code can ask for hours of work and gigabytes of blocks.
// Real programs stay orders of magnitude below both bounds: the largest
// take tens of thousands of steps and instructions.
constexpr std::uint64_t MaxDecodedInstructions = std::uint64_t{1} << 21;
constexpr std::uint64_t MaxAnalysisSteps = std::uint64_t{1} << 24;

using BitGuardPred = BitField<16, 3>;
using BitGuardPredInv = BitField<19, 1>;
using BitCcc = BitField<0, 5>;
using BitDest = BitField<0, 8>;
using BitDest2 = BitField<28, 8>;
// The LDC offset as the unsigned byte offset of the table.
using BitLdcOffset = BitField<20, 16>;

// A bound on one kind of decoding work; going past it fails the decode
// with a message that names the bound.
struct Budget
{
    std::uint64_t Limit;
    const char* MessageBefore;
    const char* MessageAfter;
    std::uint64_t Used = 0;

    void Spend(std::uint64_t count)
    {
        Used += count;
        if (Used > Limit)
        {
            throw Common::InvalidOperationException(MessageBefore + std::to_string(Limit) + MessageAfter);
        }
    }
};

std::string Hex(std::uint64_t value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    do
    {
        text.insert(text.begin(), Digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

} // namespace

// Per-decode state. The attribute usage, features and clip distances are
// gathered straight into the program being built.
class Decoder::Context
{
public:
    Context(Translation::ShaderDefinitions& definitions, IGpuAccessor& gpuAccessor,
            std::uint64_t startAddress, DecodedProgram& program)
        : Definitions(definitions), GpuAccessor(gpuAccessor), StartAddress(startAddress), Program(program)
    {
    }

    Translation::ShaderDefinitions& Definitions;
    IGpuAccessor& GpuAccessor;
    const std::uint64_t StartAddress;
    DecodedProgram& Program;

    void AddFeature(FeatureFlags feature) { Program.UsedFeatures = Program.UsedFeatures | feature; }

    // Instructions and blocks made, over all functions.
    void CountDecoded(std::uint64_t count) { decoded_.Spend(count); }

    // Steps of the searches over blocks and instructions: the walks from
    // pushes to their pops, block splits, and jump-table resolution.
    void CountSteps(std::uint64_t count) { steps_.Spend(count); }

    // Bytes of code from the start address to the end of the program (whole
    // words), asked once.
    std::uint64_t CodeSize()
    {
        if (!codeSize_)
        {
            codeSize_ = static_cast<std::uint64_t>(GpuAccessor.GetCode(StartAddress, 0).size()) * 8;
        }
        return *codeSize_;
    }

    // Bytes of constant buffer 1 a jump table can be read from: the data
    // the accessor holds, at most one constant buffer's worth. Asked once,
    // and only when a table is found.
    std::uint64_t TableDataSize()
    {
        if (!tableDataSize_)
        {
            tableDataSize_ = std::min(GpuAccessor.ConstantBuffer1Size(), ConstantBufferSize);
        }
        return *tableDataSize_;
    }

private:
    std::optional<std::uint64_t> codeSize_;
    std::optional<std::uint64_t> tableDataSize_;
    Budget decoded_{MaxDecodedInstructions,
                    "The program is too large to decode: its functions hold more than ",
                    " instructions and blocks."};
    Budget steps_{MaxAnalysisSteps,
                  "The program's control flow is too complex to decode: it takes more than ",
                  " steps to resolve its branches."};
};

// Reads the instruction words of one block. Words come from the span the
// accessor handed out for the first word read, one word per 8 bytes of
// address; when the span runs out the accessor is asked again, which fails
// past the end of the code.
class Decoder::CodeReader
{
public:
    explicit CodeReader(Context& context) : context_(context) {}

    std::uint64_t Read(std::uint64_t address)
    {
        if (!loaded_ || address < spanAddress_ || (address - spanAddress_) / 8 >= span_.size())
        {
            Load(address);
        }
        return span_[static_cast<std::size_t>((address - spanAddress_) / 8)];
    }

private:
    void Load(std::uint64_t address)
    {
        const std::uint64_t absolute = context_.StartAddress + address;
        if (absolute < address)
        {
            // Wrapped around: the target lies far outside the code.
            throw Common::ArgumentOutOfRangeException("address",
                                                      "A branch target lies outside the address space.");
        }
        span_ = context_.GpuAccessor.GetCode(absolute, 8);
        spanAddress_ = address;
        loaded_ = true;
        if (span_.empty())
        {
            throw Common::IndexOutOfRangeException("The code ends inside a block, at byte " +
                                                   std::to_string(absolute) + ".");
        }
    }

    Context& context_;
    std::span<const std::uint64_t> span_;
    std::uint64_t spanAddress_ = 0;
    bool loaded_ = false;
};

// Decodes the blocks of one function.
class Decoder::FunctionDecoder
{
public:
    using EnqueueFunc = std::function<DecodedFunction*(std::uint64_t)>;

    FunctionDecoder(Context& context, DecodedFunction& function, const EnqueueFunc& enqueueFunction)
        : context_(context), function_(function), enqueueFunction_(enqueueFunction)
    {
    }

    void Run()
    {
        GetBlock(function_.Address);
        const GetBlockFunc getBlock = [this](std::uint64_t address) { return GetBlock(address); };
        Common::OrderedSet<std::uint64_t> resolvedBrx;
        do
        {
            DecodeQueuedBlocks();
            for (Block* block : blocks_)
            {
                for (std::size_t k = 0; k < block->PushOps.size(); k++)
                {
                    PropagatePushOp(context_, blockMap_, *block, k);
                }
            }
        } while (FindBrxTargets(context_, blocks_, getBlock, resolvedBrx));
        function_.SetBlocks(std::move(blocks_));
    }

private:
    Block* GetBlock(std::uint64_t address)
    {
        if (Block* const* existing = blockMap_.TryGetValue(address))
        {
            return *existing;
        }
        context_.CountDecoded(1);
        Block* block = context_.Program.NewBlock(address);
        workQueue_.push_back(block);
        blockMap_.TryAdd(address, block);
        return block;
    }

    void DecodeQueuedBlocks()
    {
        while (!workQueue_.empty())
        {
            Block* block = workQueue_.front();
            workQueue_.pop_front();

            const auto [found, i] = BinarySearch(blocks_, block->Address);
            if (found)
            {
                Block* existing = blocks_[i];
                if (existing->Address == block->Address)
                {
                    throw Common::InvalidOperationException("Found duplicate block address on the list.");
                }
                SplitBlock(*existing, *block);
                InsertBlock(i + 1, block);
                continue;
            }

            // Fill up to the next block at most, so blocks never overlap.
            std::uint64_t limit = NoLimit;
            std::size_t insertAt = 0;
            if (!blocks_.empty())
            {
                if (blocks_[i]->Address < block->Address)
                {
                    insertAt = i + 1;
                    limit = i + 1 < blocks_.size() ? blocks_[i + 1]->Address : NoLimit;
                }
                else
                {
                    insertAt = i;
                    limit = blocks_[i]->Address > block->Address ? blocks_[i]->Address : NoLimit;
                }
            }

            FillBlock(context_, *block, limit);
            if (!block->Ops.empty())
            {
                LinkBlock(*block);
            }
            InsertBlock(insertAt, block);
        }
        ReturnSplitInstructions();
    }

    // Splits existing, which holds block's address, like Block::Split, but
    // leaves the instructions where they are until the queue runs dry: the
    // block split first hands its instructions and push instructions over
    // to a source whole, and from then on it and the blocks split off it
    // hold index ranges of that source. A target near the start of a long
    // block would otherwise copy the rest of it, and a run of crossing
    // branches splits one block that way once per branch.
    void SplitBlock(Block& existing, Block& block)
    {
        const SplitRange* pending = splitRanges_.TryGetValue(&existing);
        SplitRange range = pending != nullptr ? *pending : SplitRange{nullptr, 0, existing.Ops.size()};
        const std::span<const InstOp> ops = range.Source != nullptr
                                                ? std::span<const InstOp>(range.Source->Ops)
                                                : std::span<const InstOp>(existing.Ops);
        const std::size_t k =
            range.Begin + Block::SplitIndex(ops.subspan(range.Begin, range.End - range.Begin), block.Address);

        // The edges move with the back part, and the predecessor lists of
        // its successors are rewritten.
        std::uint64_t splitCost = 1;
        for (const Block* successor : existing.Successors)
        {
            splitCost += successor->Predecessors.size();
        }
        context_.CountSteps(splitCost);
        existing.SplitEdges(block);

        if (range.Source == nullptr)
        {
            range.Source = &splitSources_.emplace_back(
                SplitSource{std::exchange(existing.Ops, {}), std::exchange(existing.PushOps, {})});
        }
        splitRanges_.Set(&existing, SplitRange{range.Source, range.Begin, k});
        splitRanges_.Set(&block, SplitRange{range.Source, k, range.End});
    }

    // Gives the blocks split since the last call their instructions and
    // push instructions back, each copied once.
    void ReturnSplitInstructions()
    {
        for (const auto& entry : splitRanges_)
        {
            Block& block = *entry.Key;
            const SplitRange& range = entry.Value;
            const std::vector<InstOp>& ops = range.Source->Ops;
            context_.CountSteps(range.End - range.Begin);
            block.Ops.assign(ops.begin() + static_cast<std::ptrdiff_t>(range.Begin),
                             ops.begin() + static_cast<std::ptrdiff_t>(range.End));
            if (block.Ops.empty())
            {
                continue;
            }
            // The source's push instructions are in address order too.
            const std::vector<PushOpInfo*>& pushOps = range.Source->PushOps;
            const std::uint64_t first = block.Ops.front().Address;
            const std::uint64_t last = block.Ops.back().Address;
            const auto begin =
                std::partition_point(pushOps.begin(), pushOps.end(),
                                     [first](const PushOpInfo* info) { return info->Op.Address < first; });
            const auto end = std::partition_point(
                begin, pushOps.end(), [last](const PushOpInfo* info) { return info->Op.Address <= last; });
            block.PushOps.assign(begin, end);
        }
        splitRanges_.Clear();
        splitSources_.clear();
    }

    // Keeps the list in address order. Moving the blocks behind the new one
    // is cheap next to a search step, yet blocks found from the back of the
    // code forward move the whole list each time.
    void InsertBlock(std::size_t index, Block* block)
    {
        context_.CountSteps((blocks_.size() - index) / 16);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index), block);
    }

    void LinkBlock(Block& block)
    {
        for (const PushOpInfo* pushOp : block.PushOps)
        {
            GetBlock(pushOp->Op.GetAbsoluteAddress());
        }

        const InstOp lastOp = block.GetLastOp();
        if (lastOp.Name == InstName::Cal)
        {
            DecodedFunction* callee = enqueueFunction_(lastOp.GetAbsoluteAddress());
            callee->Callers.Add(&function_);
        }
        else if (lastOp.Name == InstName::Bra)
        {
            Block* target = GetBlock(lastOp.GetAbsoluteAddress());
            block.Successors.push_back(target);
            target->Predecessors.push_back(&block);
        }

        if (!IsUnconditionalBranch(lastOp))
        {
            Block* next = GetBlock(block.EndAddress);
            block.Successors.insert(block.Successors.begin(), next);
            next->Predecessors.push_back(&block);
        }
    }

    Context& context_;
    DecodedFunction& function_;
    const EnqueueFunc& enqueueFunction_;
    std::vector<Block*> blocks_;
    std::deque<Block*> workQueue_;
    BlockMap blockMap_;

    // What SplitBlock leaves for ReturnSplitInstructions.
    struct SplitSource
    {
        std::vector<InstOp> Ops;
        std::vector<PushOpInfo*> PushOps;
    };
    struct SplitRange
    {
        SplitSource* Source = nullptr;
        std::size_t Begin = 0;
        std::size_t End = 0;
    };
    std::deque<SplitSource> splitSources_;
    Common::OrderedMap<Block*, SplitRange, Common::PointerHash> splitRanges_;
};

DecodedProgram Decoder::Decode(Translation::ShaderDefinitions& definitions, IGpuAccessor& gpuAccessor,
                               std::uint64_t startAddress)
{
    DecodedProgram program(gpuAccessor);
    Context context(definitions, gpuAccessor, startAddress, program);

    std::deque<DecodedFunction*> functionQueue;
    const FunctionDecoder::EnqueueFunc enqueueFunction = [&](std::uint64_t address)
    {
        if (DecodedFunction* existing = program.GetFunctionByAddress(address))
        {
            return existing;
        }
        DecodedFunction* function = program.AddFunction(address);
        functionQueue.push_back(function);
        return function;
    };

    program.MainFunction = enqueueFunction(0);
    while (!functionQueue.empty())
    {
        DecodedFunction* function = functionQueue.front();
        functionQueue.pop_front();
        FunctionDecoder(context, *function, enqueueFunction).Run();
    }
    return program;
}

bool Decoder::IsPopBranch(InstName name)
{
    return name == InstName::Brk || name == InstName::Cont || name == InstName::Sync;
}

bool Decoder::IsUnconditional(const InstOp& op)
{
    // These carry a condition-code test: with any test but T the guest runs
    // on to the next instruction whenever the test fails, pops included.
    const bool hasConditionTest =
        op.Name == InstName::Bra || op.Name == InstName::Exit || IsPopBranch(op.Name);
    if (hasConditionTest && BitCcc::Read(op.RawOpCode) != ConditionAlways)
    {
        return false;
    }
    return BitGuardPred::Read(op.RawOpCode) == PredicateTrue && BitGuardPredInv::Read(op.RawOpCode) == 0;
}

bool Decoder::IsUnconditionalBranch(const InstOp& op)
{
    return IsUnconditional(op) && HasFlag(op.Props, InstProps::Bra) && op.Name != InstName::Cal;
}

std::pair<bool, std::size_t> Decoder::BinarySearch(std::span<Block* const> blocks, std::uint64_t address)
{
    std::int64_t lower = 0;
    std::int64_t upper = static_cast<std::int64_t>(blocks.size()) - 1;
    std::size_t index = 0;
    while (lower <= upper)
    {
        const std::int64_t middle = lower + (upper - lower) / 2;
        index = static_cast<std::size_t>(middle);
        const Block& block = *blocks[index];
        if (address < block.Address)
        {
            upper = middle - 1;
        }
        else if (address < block.EndAddress)
        {
            return {true, index};
        }
        else
        {
            lower = middle + 1;
        }
    }
    return {false, index};
}

void Decoder::FillBlock(Context& context, Block& block, std::uint64_t limit)
{
    // A block whose first word would wrap around the address space lies far
    // outside the code, even when the limit leaves nothing to read.
    if (block.Address > NoLimit - 8 || context.StartAddress > NoLimit - 8 - block.Address)
    {
        throw Common::ArgumentOutOfRangeException("address");
    }

    CodeReader reader(context);
    std::uint64_t address = block.Address;

    // address + 7 < limit, without wrapping near the top of the address space.
    while (address < limit && limit - address > 7)
    {
        if (address % 32 == 0)
        {
            // Scheduling word: the first of every 32-byte group.
            address += 8;
            continue;
        }

        context.CountDecoded(1);
        const InstOp op = InstTable::GetOp(address, reader.Read(address));
        if (HasFlag(op.Props, InstProps::TexB))
        {
            context.AddFeature(FeatureFlags::Bindless);
        }

        switch (op.Name)
        {
        case InstName::Ald:
        case InstName::Ast:
        case InstName::Ipa:
            SetUserAttributeUses(context, op.Name, op.RawOpCode);
            break;
        case InstName::Atom:
        case InstName::AtomCas:
        case InstName::Red:
        case InstName::Stg:
        case InstName::SuatomB:
        case InstName::Suatom:
        case InstName::SuatomB2:
        case InstName::SuatomCasB:
        case InstName::SuatomCas:
        case InstName::SuredB:
        case InstName::Sured:
        case InstName::SustDB:
        case InstName::SustD:
        case InstName::SustB:
        case InstName::Sust:
            context.AddFeature(FeatureFlags::Store);
            break;
        case InstName::Atoms:
        case InstName::AtomsCas:
        case InstName::Lds:
        case InstName::Sts:
            context.AddFeature(FeatureFlags::SharedMemory);
            break;
        case InstName::Ldl:
        case InstName::Stl:
            context.AddFeature(FeatureFlags::LocalMemory);
            break;
        case InstName::Shfl:
            context.AddFeature(FeatureFlags::Shuffle);
            break;
        case InstName::Pbk:
        case InstName::Pcnt:
        case InstName::Ssy:
        case InstName::Pret:
            block.PushOps.push_back(context.Program.NewPushOpInfo(op));
            break;
        default:
            break;
        }

        block.Ops.push_back(op);
        address += 8;

        if (HasFlag(op.Props, InstProps::Bra))
        {
            break;
        }
    }

    block.EndAddress = address;
}

void Decoder::SetUserAttributeUses(Context& context, InstName name, std::uint64_t word)
{
    Translation::AttributeUsage& usage = context.Program.AttributeUsage;
    Translation::ShaderDefinitions& definitions = context.Definitions;
    const ShaderStage stage = definitions.Stage;

    std::uint32_t count = 1;
    std::uint32_t offset = 0;
    bool perPatch = false;
    bool isOutput = false;
    bool indexed = false;

    if (name == InstName::Ipa)
    {
        const InstIpa ipa(word);
        offset = ipa.Imm10();
        indexed = ipa.Idx();
    }
    else
    {
        // ALD and AST share these fields.
        const InstAld ald(word);
        count = ald.Size() + 1;
        offset = ald.Imm11();
        perPatch = ald.Patch();
        isOutput = name == InstName::Ast || ald.O();
        indexed = ald.Imm11() == 0 && !ald.Patch() && ald.Ra() != RegisterZero;
    }

    if (indexed)
    {
        // Any user attribute may be reached through the register.
        if (isOutput)
        {
            usage.SetAllOutputUserAttributes();
            definitions.OutputAttributesIndexed = true;
        }
        else
        {
            usage.SetAllInputUserAttributes();
            definitions.InputAttributesIndexed = true;
        }
        return;
    }

    for (std::uint32_t i = 0; i < count; i++)
    {
        const std::uint32_t attr = offset + 4 * i;

        if (!perPatch && attr >= 0x80 && attr < 0x280)
        {
            const auto index = static_cast<std::int32_t>((attr - 0x80) / 16);
            if (isOutput)
            {
                usage.SetOutputUserAttribute(index);
            }
            else
            {
                usage.SetInputUserAttribute(index, static_cast<std::int32_t>((attr - 0x80) / 4 % 4));
            }
        }
        else if (perPatch && attr >= 0x18 && attr < 0x200)
        {
            const auto index = static_cast<std::int32_t>((attr - 0x18) / 16);
            (isOutput ? usage.UsedOutputAttributesPerPatch : usage.UsedInputAttributesPerPatch).Add(index);
        }

        if (isOutput)
        {
            if (attr == 0x64 && stage != ShaderStage::Compute && stage != ShaderStage::Fragment)
            {
                context.AddFeature(FeatureFlags::RtLayer);
            }
            else if (attr == 0x68 && stage != ShaderStage::Fragment)
            {
                context.AddFeature(FeatureFlags::ViewportIndex);
            }
            else if (attr >= 0x2C0 && attr <= 0x2DC && attr % 4 == 0)
            {
                if (stage == ShaderStage::Vertex || stage == ShaderStage::TessellationControl ||
                    stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry)
                {
                    context.Program.ClipDistancesWritten |=
                        static_cast<std::uint8_t>(1u << ((attr - 0x2C0) / 4));
                }
            }
            else if (attr == 0x3A0 && stage != ShaderStage::Fragment)
            {
                context.AddFeature(FeatureFlags::ViewportMask);
            }
        }
        else
        {
            if ((attr >= 0x280 && attr < 0x2C0) || attr == 0x2E8 || (attr >= 0x300 && attr < 0x3A0))
            {
                context.AddFeature(FeatureFlags::FixedFuncAttr);
            }
            else if ((attr == 0x70 || attr == 0x74) && stage == ShaderStage::Fragment)
            {
                context.AddFeature(FeatureFlags::FragCoordXY);
            }
            else if (attr == 0x2F8 && stage == ShaderStage::Vertex)
            {
                context.AddFeature(FeatureFlags::InstanceId);
            }
        }
    }
}

Decoder::MergeType Decoder::GetMergeTypeFromPush(InstName name)
{
    switch (name)
    {
    case InstName::Pbk:
        return MergeType::Brk;
    case InstName::Pcnt:
        return MergeType::Cont;
    case InstName::Pret:
        return MergeType::Ret;
    default:
        return MergeType::Sync;
    }
}

Decoder::MergeType Decoder::GetMergeTypeFromPop(InstName name)
{
    switch (name)
    {
    case InstName::Brk:
        return MergeType::Brk;
    case InstName::Cont:
        return MergeType::Cont;
    case InstName::Ret:
        return MergeType::Ret;
    default:
        return MergeType::Sync;
    }
}

void Decoder::PropagatePushOp(Context& context, const BlockMap& blocks, Block& block, std::size_t pushOpIndex)
{
    PushOpInfo& pushOpInfo = *block.PushOps.at(pushOpIndex);
    const InstOp pushOp = pushOpInfo.Op;
    Block* target = blocks.At(pushOp.GetAbsoluteAddress());

    struct BranchEntry
    {
        std::uint64_t Address;
        MergeType Type;
    };

    std::vector<PathBlockState> workStack;
    BlockSet visited;
    std::vector<BranchEntry> branchStack;

    const auto push = [&](Block* next)
    {
        if (!visited.Contains(next))
        {
            workStack.push_back(PathBlockState{next});
        }
    };

    push(&block);

    while (!workStack.empty())
    {
        const PathBlockState state = workStack.back();
        workStack.pop_back();
        context.CountSteps(1);

        if (state.Block == nullptr)
        {
            if (state.RestoreKind == PathRestoreKind::PopToSize)
            {
                while (branchStack.size() > state.RestoreValue)
                {
                    branchStack.pop_back();
                }
            }
            else if (state.RestoreKind == PathRestoreKind::PushBranch)
            {
                branchStack.push_back(BranchEntry{state.RestoreValue, state.RestoreMergeType});
            }
            continue;
        }

        Block& current = *state.Block;
        if (!visited.Add(&current))
        {
            continue;
        }

        // The branch-stack entries and successors looked at below.
        context.CountSteps(current.PushOps.size() + current.Successors.size());
        if (!current.PushOps.empty())
        {
            workStack.push_back(PathBlockState{nullptr, PathRestoreKind::PopToSize, branchStack.size()});
            for (std::size_t i = &current == &block ? pushOpIndex : 0; i < current.PushOps.size(); i++)
            {
                const InstOp& op = current.PushOps[i]->Op;
                branchStack.push_back(BranchEntry{op.GetAbsoluteAddress(), GetMergeTypeFromPush(op.Name)});
            }
        }

        const bool hasNext = current.HasNext() && !current.Successors.empty();
        if (hasNext)
        {
            push(current.Successors[0]);
        }

        const InstOp lastOp = current.GetLastOp();
        // A RET goes where the latest PRET points; one that no PRET reaches
        // returns from the function.
        if (IsPopBranch(lastOp.Name) || lastOp.Name == InstName::Ret)
        {
            const MergeType popType = GetMergeTypeFromPop(lastOp.Name);
            std::optional<BranchEntry> matched;
            while (!branchStack.empty())
            {
                const BranchEntry entry = branchStack.back();
                branchStack.pop_back();
                workStack.push_back(
                    PathBlockState{nullptr, PathRestoreKind::PushBranch, entry.Address, entry.Type});
                if (entry.Type == popType)
                {
                    matched = entry;
                    break;
                }
            }

            if (!matched)
            {
                continue;
            }

            if (!branchStack.empty())
            {
                // The pop jumps to a later push's target; the walk goes on
                // there, looking for the pop that consumes this push.
                if (Block* const* next = blocks.TryGetValue(matched->Address))
                {
                    push(*next);
                }
                continue;
            }

            const auto pushOpId = static_cast<std::int32_t>(current.SyncTargets.Count());
            if (current.SyncTargets.TryAdd(pushOp.Address, SyncTarget{&pushOpInfo, pushOpId}))
            {
                pushOpInfo.Consumers.TryAdd(&current, IntermediateRepresentation::OperandHelper::Local());
                target->Predecessors.push_back(&current);
                current.Successors.push_back(target);
            }
        }
        else
        {
            // Lowest address on top of the stack: visited first.
            std::vector<Block*> successors = current.Successors;
            std::stable_sort(successors.begin(), successors.end(),
                             [](const Block* a, const Block* b) { return a->Address > b->Address; });
            for (Block* successor : successors)
            {
                if (!(hasNext && successor == current.Successors[0]))
                {
                    push(successor);
                }
            }
            if (current.Ops.empty())
            {
                // A block that starts on the scheduling word in front of
                // another block holds no instruction and has no edges, yet
                // the guest runs on into that block: so does the walk, as it
                // would had the block been split off that one.
                if (Block* const* next = blocks.TryGetValue(current.EndAddress))
                {
                    push(*next);
                }
            }
        }
    }
}

bool Decoder::FindBrxTargets(Context& context, std::span<Block* const> blocks, const GetBlockFunc& getBlock,
                             Common::OrderedSet<std::uint64_t>& resolvedBrx)
{
    bool result = false;
    context.CountSteps(blocks.size());
    for (Block* block : blocks)
    {
        const InstOp lastOp = block->GetLastOp();
        if (block->Ops.empty() || lastOp.Name != InstName::Brx)
        {
            continue;
        }
        // A table already read gave the block its successors.
        const std::size_t unresolvedCount = block->HasNext() ? 1 : 0;
        if (block->Successors.size() != unresolvedCount || resolvedBrx.Contains(lastOp.Address))
        {
            continue;
        }

        const std::uint64_t baseAddress = lastOp.GetAbsoluteAddress();
        const auto [offset, count] = FindBrxTargetRange(context, *block, InstBrx(lastOp.RawOpCode).Ra());
        if (count == 0)
        {
            continue;
        }
        resolvedBrx.Add(lastOp.Address);

        const std::string where = "Jump table of the indirect branch at " + Hex(lastOp.Address);

        // Only entries whose four bytes lie within the data are read: one
        // past it would come back as 0 (a made-up target at the base) and
        // each such read is noted by the accessor, so a table clamped to a
        // million entries over short data would flood the notes. One note
        // instead tells how many entries the data could not supply.
        const std::uint64_t dataSize = context.TableDataSize();
        const std::uint64_t available = offset < dataSize ? (dataSize - offset) / 4 : 0;
        const auto readCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, available));
        if (readCount < count)
        {
            context.GpuAccessor.Log(where + " claims " + std::to_string(count) + " entries from byte " +
                                    Hex(offset) + ", but only " + std::to_string(readCount) +
                                    " lie within the " + std::to_string(dataSize) +
                                    " bytes of constant buffer 1 data; the rest are not read.");
        }

        context.CountSteps(readCount);
        Common::OrderedSet<std::uint64_t> seen;
        for (std::uint32_t i = 0; i < readCount; i++)
        {
            const std::uint32_t byteOffset = offset + 4 * i;
            const std::uint32_t entry =
                context.GpuAccessor.ConstantBuffer1Read(static_cast<std::int32_t>(byteOffset));
            // Table targets are 32-bit code offsets.
            const std::uint64_t targetAddress = static_cast<std::uint32_t>(baseAddress + entry);
            if (!seen.Add(targetAddress))
            {
                continue;
            }

            const char* problem = nullptr;
            if (targetAddress >= context.CodeSize())
            {
                problem = "lies outside the code";
            }
            else if (targetAddress % 8 != 0)
            {
                problem = "is not aligned to an instruction";
            }
            else if (targetAddress % 32 == 0)
            {
                problem = "is a scheduling word";
            }
            if (problem != nullptr)
            {
                context.GpuAccessor.Log(where + ": entry " + std::to_string(i) + " targets " +
                                        Hex(targetAddress) + ", which " + problem +
                                        "; the entry is ignored.");
                continue;
            }

            Block* target = getBlock(targetAddress);
            target->Predecessors.push_back(block);
            block->Successors.push_back(target);
            result = true;
        }
    }
    return result;
}

std::pair<std::uint32_t, std::uint32_t> Decoder::FindBrxTargetRange(Context& context, Block& block,
                                                                    std::uint32_t brxReg)
{
    // The pattern: IMNMX.U32 Rx, Ry, count - 1, PT; SHL Rz, Rx, 2; LDC Rw,
    // c[1][Rz + offset]; BRX Rw.
    const std::pair<std::uint32_t, std::uint32_t> none{0, 0};
    BlockSet visited;

    const BlockLocation ldcLocation =
        FindFirstRegWrite(context, visited, BlockLocation{&block, block.Ops.size() - 1}, brxReg);
    if (ldcLocation.Block == nullptr || ldcLocation.Op().Name != InstName::Ldc)
    {
        return none;
    }
    const InstLdc ldc(ldcLocation.Op().RawOpCode);
    if (ldc.Slot() != 1 || ldc.AddressMode() != 0)
    {
        return none;
    }

    const BlockLocation shlLocation = FindFirstRegWrite(context, visited, ldcLocation, ldc.Ra());
    if (shlLocation.Block == nullptr || !shlLocation.IsImmInst(InstName::Shl))
    {
        return none;
    }
    const InstShlI shl(shlLocation.Op().RawOpCode);
    if (shl.Imm20() != 2)
    {
        return none;
    }

    const BlockLocation imnmxLocation = FindFirstRegWrite(context, visited, shlLocation, shl.Ra());
    if (imnmxLocation.Block == nullptr || !imnmxLocation.IsImmInst(InstName::Imnmx))
    {
        return none;
    }
    const InstImnmxI imnmx(imnmxLocation.Op().RawOpCode);
    if (imnmx.Signed() || imnmx.SrcPred() != PredicateTrue || imnmx.SrcPredInv())
    {
        return none;
    }

    return {BitLdcOffset::Read(ldc.RawOpCode()), imnmx.Imm20() + 1};
}

Decoder::BlockLocation Decoder::FindFirstRegWrite(Context& context, BlockSet& visited, BlockLocation location,
                                                  std::uint32_t reg)
{
    std::deque<BlockLocation> queue;
    queue.push_back(location);
    visited.Add(location.Block);

    while (!queue.empty())
    {
        const BlockLocation current = queue.front();
        queue.pop_front();

        Block& block = *current.Block;
        context.CountSteps(std::min(current.Index, block.Ops.size()) + block.Predecessors.size());
        for (std::size_t i = std::min(current.Index, block.Ops.size()); i-- > 0;)
        {
            if (WritesToRegister(block.Ops[i], reg))
            {
                return BlockLocation{&block, i};
            }
        }

        for (Block* predecessor : block.Predecessors)
        {
            if (visited.Add(predecessor))
            {
                queue.push_back(BlockLocation{predecessor, predecessor->Ops.size()});
            }
        }
    }
    return BlockLocation{};
}

bool Decoder::WritesToRegister(const InstOp& op, std::uint32_t reg)
{
    const bool hasRd = HasFlag(op.Props, InstProps::Rd);
    const bool hasRd2 = HasFlag(op.Props, InstProps::Rd2);
    if (!hasRd && !hasRd2)
    {
        return false;
    }
    return (hasRd2 && BitDest2::Read(op.RawOpCode) == reg) || BitDest::Read(op.RawOpCode) == reg;
}

bool Decoder::BlockLocation::IsImmInst(InstName name) const
{
    return Op().Name == name && HasFlag(Op().Props, InstProps::Ib);
}

} // namespace Quelmar::Graphics::Shader::Decoders
