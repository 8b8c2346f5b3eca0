#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/GlobalToStorage.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;
using Optimizations::GlobalToStorage;
using Optimizations::Optimizer;

namespace
{

constexpr std::int32_t OutputWords = 8;
// Local memories of the programs; the helpers' attempt counter takes id 0.
constexpr std::int32_t OutputMemory = 7;
constexpr std::int32_t InputMemory = 8;
constexpr std::int32_t ScratchMemory = 9;
// Global bytes watched around each buffer, to catch writes that land beside
// it.
constexpr std::uint64_t Margin = 16;

struct GuestBuffer
{
    std::uint64_t Address = 0;
    std::vector<std::uint32_t> Words;
};

struct Outcome
{
    std::vector<std::uint32_t> Outputs;
    std::vector<std::uint8_t> Global;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << "outputs";
    for (std::uint32_t word : outcome.Outputs)
    {
        *out << ' ' << std::hex << word;
    }
    *out << " global";
    for (std::uint8_t byte : outcome.Global)
    {
        *out << ' ' << std::hex << static_cast<unsigned>(byte);
    }
}

// Guest programs that reach memory through 64-bit addresses held in
// constant buffers. Each runs on the interpreter with a global memory
// before the pass, and after it with every reported storage buffer bound
// where a host would bind it: at the address its report entry names,
// rounded down to the job's alignment. Both runs must read and write the
// same bytes. Results go to one local memory, inputs come from another.
class GtsRig
{
public:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    KorvaneTest::FakeGpuAccessor accessor_;
    ResourceManager resources_{ShaderStage::Compute, accessor_, ResourceReservations()};
    std::unique_ptr<EmitterContext> context_ = std::make_unique<EmitterContext>();
    std::vector<Function*> functions_{nullptr};
    HelperFunctionManager helpers_{functions_, ShaderStage::Compute};
    bool withHelpers_ = true;

    std::map<std::int32_t, std::vector<std::uint32_t>> cbufs_;
    std::vector<GuestBuffer> buffers_;
    std::vector<std::uint32_t> inputs_;

    EmitterContext& E() { return *context_; }
    static Operand* R(int index) { return OperandHelper::Register(Register(index, RegisterType::General)); }
    static Operand* C(std::int32_t value) { return OperandHelper::Const(value); }
    static Operand* Cb(std::int32_t slot, std::int32_t word) { return OperandHelper::Cbuf(slot, word); }

    Operand* Input(std::int32_t word) { return Load(E(), StorageKind::LocalMemory, InputMemory, C(word)); }
    void Observe(std::int32_t word, Operand* value) { Store(E(), StorageKind::LocalMemory, OutputMemory, C(word), value); }
    void Mark(Operand* label) { E().Add(NewOperation(Instruction::MarkLabel, label, {})); }
    void Jump(Operand* label) { E().Add(NewOperation(Instruction::Branch, label, {})); }
    void Ret() { E().Add(NewOperation(Instruction::Return, nullptr, {})); }
    Operand* GLoad(StorageKind kind, Operand* low, Operand* high)
    {
        return Load(E(), kind, low, high);
    }
    void GStore(StorageKind kind, Operand* low, Operand* high, Operand* value)
    {
        E().Add(NewOperation(Instruction::Store, kind, nullptr, {low, high, value}));
    }
    Operand* GAtomic(Instruction inst, std::initializer_list<Operand*> sources)
    {
        Operand* dest = OperandHelper::Local();
        E().Add(NewOperation(inst, StorageKind::GlobalMemory, dest, sources));
        return dest;
    }

    // The guest's view: buffer `index` has its address and size at (slot,
    // word) of a constant buffer.
    void PlaceBuffer(std::int32_t slot, std::int32_t word, std::uint64_t address, std::int32_t words)
    {
        std::vector<std::uint32_t>& cbuf = cbufs_[slot];
        if (cbuf.size() < static_cast<std::size_t>(word + 3))
        {
            cbuf.resize(static_cast<std::size_t>(word + 3));
        }
        cbuf[static_cast<std::size_t>(word)] = static_cast<std::uint32_t>(address);
        cbuf[static_cast<std::size_t>(word + 1)] = static_cast<std::uint32_t>(address >> 32);
        cbuf[static_cast<std::size_t>(word + 2)] = static_cast<std::uint32_t>(words * 4);
        GuestBuffer buffer{address, {}};
        for (std::int32_t i = 0; i < words; i++)
        {
            buffer.Words.push_back(0xA0000000u + static_cast<std::uint32_t>(address >> 4 & 0xFFF) * 0x100u +
                                   static_cast<std::uint32_t>(i * 0x11));
        }
        buffers_.push_back(std::move(buffer));
    }

    void SetCbufWord(std::int32_t slot, std::int32_t word, std::uint32_t value)
    {
        std::vector<std::uint32_t>& cbuf = cbufs_[slot];
        if (cbuf.size() <= static_cast<std::size_t>(word))
        {
            cbuf.resize(static_cast<std::size_t>(word + 1));
        }
        cbuf[static_cast<std::size_t>(word)] = value;
    }

    Function* Build()
    {
        ControlFlowGraph cfg = ControlFlowGraph::Create(E().Operations());
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(cfg.Blocks);
        helpers_.SetFunction(0, Quelmar::Common::New<Function>(cfg.Blocks, "main", false, 0, 0));
        context_ = std::make_unique<EmitterContext>();
        return functions_[0];
    }

    void Translate(TargetLanguage target = TargetLanguage::Spirv, std::size_t function = 0)
    {
        ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        FeatureFlags features = FeatureFlags::None;
        TransformContext context;
        context.Blocks = functions_[function]->Blocks;
        context.Definitions = &definitions;
        context.ResourceManager = &resources_;
        context.GpuAccessor = &accessor_;
        context.HelperFunctionManager = withHelpers_ ? &helpers_ : nullptr;
        context.GraphicsApi = 1;
        context.TargetLanguage = target;
        context.Stage = ShaderStage::Compute;
        context.UsedFeatures = &features;
        Optimizer::RunPass(context);
    }

    void Prepare(KorvaneTest::IrInterpreter& interpreter)
    {
        for (const auto& [slot, words] : cbufs_)
        {
            interpreter.SetConstantBufferWords(slot, words);
            interpreter.BindConstantBuffer(resources_.GetConstantBufferBinding(slot), slot);
        }
        for (const GuestBuffer& buffer : buffers_)
        {
            for (std::size_t i = 0; i < buffer.Words.size(); i++)
            {
                interpreter.SetGlobalWord(buffer.Address + 4 * i, buffer.Words[i]);
            }
        }
        interpreter.SetMemoryWords(StorageKind::LocalMemory, InputMemory, inputs_);
    }

    std::uint64_t CbufAddress(std::int32_t slot, std::int32_t word) const
    {
        auto cbuf = cbufs_.find(slot);
        auto at = [&](std::int32_t index) -> std::uint64_t {
            return cbuf != cbufs_.end() && static_cast<std::size_t>(index) < cbuf->second.size()
                       ? cbuf->second[static_cast<std::size_t>(index)]
                       : 0;
        };
        return at(word) | at(word + 1) << 32;
    }

    // Binds every reported storage buffer as the host would.
    void BindLikeHost(KorvaneTest::IrInterpreter& interpreter)
    {
        std::uint64_t mask = 0xFFFFFFFF00000000ull | GlobalToStorage::StartAddressMask(accessor_);
        for (const BufferDescriptor& descriptor : resources_.GetStorageBufferDescriptors())
        {
            std::uint64_t address = 0;
            if (descriptor.CbSlot == 64)
            {
                continue;
            }
            if ((descriptor.CbSlot & 0x20) != 0)
            {
                std::uint64_t outer = CbufAddress(descriptor.CbSlot & 0x1F, descriptor.CbOffset & 0x3FF);
                std::uint64_t pointer = outer + static_cast<std::uint64_t>(descriptor.CbOffset >> 10) * 8;
                address = interpreter.GlobalWord(pointer) |
                          static_cast<std::uint64_t>(interpreter.GlobalWord(pointer + 4)) << 32;
            }
            else
            {
                address = CbufAddress(descriptor.CbSlot, descriptor.CbOffset);
            }
            interpreter.MapStorageBuffer(descriptor.Binding, address & mask);
        }
    }

    Outcome Collect(KorvaneTest::IrInterpreter& interpreter) const
    {
        Outcome outcome;
        for (std::int32_t i = 0; i < OutputWords; i++)
        {
            outcome.Outputs.push_back(interpreter.MemoryWord(StorageKind::LocalMemory, OutputMemory, static_cast<std::uint64_t>(i)));
        }
        for (const GuestBuffer& buffer : buffers_)
        {
            for (std::uint64_t at = buffer.Address - Margin; at < buffer.Address + 4 * buffer.Words.size() + Margin; at++)
            {
                outcome.Global.push_back(interpreter.GlobalByte(at));
            }
        }
        return outcome;
    }

    Outcome RunGuest()
    {
        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter);
        interpreter.RunFunctions(std::span<Function* const>(functions_.data(), 1), 0);
        return Collect(interpreter);
    }

    Outcome RunHost()
    {
        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter);
        BindLikeHost(interpreter);
        interpreter.RunFunctions(functions_, 0);
        return Collect(interpreter);
    }

    // Operations of the main function (and of every helper) with a global
    // storage kind and no device-address table binding.
    std::int32_t DirectGlobalAccesses() const
    {
        std::int32_t count = 0;
        for (const Function* function : functions_)
        {
            for (const BasicBlock* block : function->Blocks)
            {
                for (const INode* node : block->Operations)
                {
                    const auto* operation = NodeCast<Operation>(node);
                    if (operation && operation->StorageKind >= StorageKind::GlobalMemory &&
                        operation->StorageKind <= StorageKind::GlobalMemoryU16 &&
                        operation->SourcesCount() == 2 + (operation->Inst == Instruction::Load ? 0 : 1))
                    {
                        count++;
                    }
                }
            }
        }
        return count;
    }

    std::vector<std::string> HelperNames() const
    {
        std::vector<std::string> names;
        for (std::size_t i = 1; i < functions_.size(); i++)
        {
            names.push_back(functions_[i]->Name);
        }
        return names;
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> StorageSources() const
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> sources;
        for (const BufferDescriptor& descriptor : resources_.GetStorageBufferDescriptors())
        {
            sources.emplace_back(descriptor.CbSlot, descriptor.CbOffset);
        }
        return sources;
    }
};

class GlobalToStorageTest : public ::testing::Test, public GtsRig
{
};

constexpr std::uint64_t AddressA = 0x123456780ull;
constexpr std::uint64_t AddressB = 0x1000C0040ull;
constexpr std::uint64_t AddressOuter = 0x200001000ull;
constexpr std::uint64_t AddressInner = 0x300002040ull;
// A buffer that a 32-bit address (high word 0) reaches.
constexpr std::uint64_t AddressLow = 0x40001000ull;

// Runs `taken` when `condition` is not 0, else `otherwise`; the walk meets
// `taken` first.
void IfElse(GtsRig& t, Operand* condition, const std::function<void()>& taken, const std::function<void()>& otherwise)
{
    Operand* other = OperandHelper::Label();
    Operand* join = OperandHelper::Label();
    BranchIfFalse(t.E(), other, condition);
    taken();
    t.Jump(join);
    t.Mark(other);
    otherwise();
    t.Mark(join);
}

// R0 and R1 hold the address of buffer (1, 8) when input 0 is below 10,
// else that of buffer (1, 12).
void PickOneOfTwoPointers(GtsRig& t, std::uint64_t skew)
{
    t.PlaceBuffer(1, 8, AddressA + skew, 16);
    t.PlaceBuffer(1, 12, AddressB + skew, 16);
    auto pick = [&](std::int32_t word)
    {
        Copy(t.E(), t.R(0), t.Cb(1, word));
        Copy(t.E(), t.R(1), t.Cb(1, word + 1));
    };
    IfElse(t, ICompareLess(t.E(), t.Input(0), t.C(10)), [&] { pick(8); }, [&] { pick(12); });
}

// A loop of two iterations: each adds what `read` reads to output 0, then
// `switchPointer` makes the pointer of the next iteration another one.
void ReadInLoopTwice(GtsRig& t, const std::function<Operand*()>& read, const std::function<void()>& switchPointer)
{
    Operand* head = OperandHelper::Label();
    Operand* exit = OperandHelper::Label();
    Copy(t.E(), t.R(5), t.C(0));
    Copy(t.E(), t.R(7), t.C(0));
    t.Mark(head);
    BranchIfFalse(t.E(), exit, ICompareLess(t.E(), t.R(7), t.C(2)));
    Operand* v = read();
    Copy(t.E(), t.R(5), IAdd(t.E(), ShiftLeft(t.E(), t.R(5), t.C(1)), v));
    switchPointer();
    Copy(t.E(), t.R(7), IAdd(t.E(), t.R(7), t.C(1)));
    t.Jump(head);
    t.Mark(exit);
    t.Observe(0, t.R(5));
    t.Ret();
}

// Buffer (2, 4) holds at bytes 8 to 15 the address of an inner buffer.
void PlacePointerToInner(GtsRig& t, std::uint64_t skew)
{
    t.PlaceBuffer(2, 4, AddressOuter + skew, 8);
    t.PlaceBuffer(9, 0, AddressInner + skew, 8); // only for the memory model
    t.buffers_[0].Words[2] = static_cast<std::uint32_t>(AddressInner + skew);
    t.buffers_[0].Words[3] = static_cast<std::uint32_t>((AddressInner + skew) >> 32);
}

// A loop of two iterations whose second one adds to output 0 `reads` loads
// through the address in local word 0, each at its own offset, and whose
// body ends with `stores` stores of buffer (3, 8)'s address there. Only those
// stores, which the walk meets after the reads, tell what the reads see.
void ReadWhatTheLoopStored(GtsRig& t, std::uint64_t skew, int reads, int stores)
{
    t.PlaceBuffer(3, 8, AddressA + skew, 16);
    ReadInLoopTwice(
        t,
        [&]
        {
            Operand* skip = OperandHelper::Label();
            Copy(t.E(), t.R(9), t.C(0x77));
            BranchIfFalse(t.E(), skip, ICompareNotEqual(t.E(), t.R(7), t.C(0)));
            for (int i = 0; i < reads; i++)
            {
                Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
                Operand* word = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4 * (i % 16))), t.Cb(3, 9));
                Copy(t.E(), t.R(9), IAdd(t.E(), t.R(9), word));
            }
            t.Mark(skip);
            return t.R(9);
        },
        [&]
        {
            for (int i = 0; i < stores; i++)
            {
                Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8));
            }
        });
}

// A loop of two iterations reading word 1 of the buffer whose address local
// word 0 holds; the body ends with a store of the constant-buffer word
// `storedAtEnd` there.
void ReadLocalWordInLoopTwice(GtsRig& t, Operand* storedAtEnd)
{
    ReadInLoopTwice(
        t,
        [&]
        {
            Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
            return t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9));
        },
        [&] { Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), storedAtEnd); });
}

// Buffer (2, 4) holds at bytes 8 to 15 the address of one inner buffer and
// at bytes 16 to 23 that of another.
void PlaceTwoPointersToInner(GtsRig& t, std::uint64_t skew)
{
    t.PlaceBuffer(2, 4, AddressOuter + skew, 8);
    for (std::uint32_t i = 0; i < 2; i++)
    {
        std::uint64_t inner = AddressInner + skew + 0x100 * i;
        t.PlaceBuffer(9, static_cast<std::int32_t>(4 * i), inner, 8); // only for the memory model
        t.buffers_[0].Words[2 + 2 * i] = static_cast<std::uint32_t>(inner);
        t.buffers_[0].Words[3 + 2 * i] = static_cast<std::uint32_t>(inner >> 32);
    }
}

// Adds to output 0 word 1 of the buffer whose address local words 0 and 1
// hold.
void ReadThroughLocalPointer(GtsRig& t)
{
    Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
    Operand* high = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1));
    t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), high));
}

// Copies the address at `bytes` of buffer (2, 4) to local words 0 and 1.
void KeepPointerInLocal(GtsRig& t, std::int32_t bytes)
{
    for (std::int32_t word = 0; word < 2; word++)
    {
        Operand* low = IAdd(t.E(), t.Cb(2, 4), t.C(bytes + 4 * word));
        Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(word),
              t.GLoad(StorageKind::GlobalMemory, low, t.Cb(2, 5)));
    }
}

// Takes one of two ways on input 1. When it is not 0, writes buffer (5, 8)'s
// address to local words 0 and 1 through the run-time index input 0 (which
// is 0); otherwise runs `otherwise`. The walk meets the run-time writes
// first.
void WriteAtRunTimeIndexOr(GtsRig& t, const std::function<void()>& otherwise)
{
    t.PlaceBuffer(5, 8, AddressB, 8);
    IfElse(
        t, t.Input(1),
        [&]
        {
            Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.Input(0), t.Cb(5, 8));
            Store(t.E(), StorageKind::LocalMemory, ScratchMemory, IAdd(t.E(), t.Input(0), t.C(1)), t.Cb(5, 9));
        },
        otherwise);
}

// Alignment modes: how the job describes storage-buffer binding, and the
// low bits added to every buffer address.
struct AlignmentMode
{
    const char* Name;
    bool Unaligned;
    std::int32_t Alignment;
    std::uint64_t AddressSkew;
};

constexpr AlignmentMode AlignmentModes[] = {
    {"exact addresses", false, 16, 0},
    {"exact addresses, odd words", false, 16, 4},
    {"sbuf_align 64", true, 64, 0x24},
    {"sbuf_align 4", true, 4, 8},
};


struct Case
{
    const char* Name;
    std::function<void(GtsRig&, std::uint64_t skew)> Build;
    // Storage buffers reported, as (cb_slot, cb_offset).
    std::vector<std::pair<std::int32_t, std::int32_t>> Sources;
    std::vector<std::string> HelperNames;
    TargetLanguage Target = TargetLanguage::Spirv;
    std::vector<std::uint32_t> Inputs = {};
};

const Case EquivalentCases[] = {
    {"constant-buffer word plus constant, in place",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         Operand* v = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(3, 8), t.C(16)), t.Cb(3, 9));
         t.Observe(0, v);
         t.GStore(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(3, 8), t.C(20)), t.Cb(3, 9), IAdd(t.E(), v, t.C(1)));
         t.Observe(1, t.GAtomic(Instruction::AtomicCompareAndSwap,
                                {IAdd(t.E(), t.Cb(3, 8), t.C(24)), t.Cb(3, 9), v, t.C(7)}));
         t.Ret();
     },
     {{3, 8}},
     {}},
    {"slot 3 word 4 plus slot 1 word 6: base in slot 3",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 4, AddressA + skew, 16);
         t.SetCbufWord(1, 6, 12);
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(3, 4), t.Cb(1, 6)), t.Cb(3, 5)));
         t.Ret();
     },
     {{3, 4}},
     {}},
    {"two slot 1 words: base is the second",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(1, 6, AddressA + skew, 16);
         t.SetCbufWord(1, 4, 8);
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(1, 4), t.Cb(1, 6)), t.Cb(1, 7)));
         t.Ret();
     },
     {{1, 6}},
     {}},
    {"slot 3 word 4 plus slot 5 word 6: base is the second",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(5, 6, AddressA + skew, 16);
         t.SetCbufWord(3, 4, 4);
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(3, 4), t.Cb(5, 6)), t.Cb(5, 7)));
         t.Ret();
     },
     {{5, 6}},
     {}},
    // A buffer's address summed with a run-time term and then with offset
    // words read from constant buffers: the base is the word whose high
    // word the address's high word holds, whatever the order of the sums.
    {"buffer word, then a run-time term and offset words of slots 1 and 5",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.SetCbufWord(1, 4, 8);
         t.SetCbufWord(5, 6, 20);
         Operand* low = IAdd(t.E(), IAdd(t.E(), t.Cb(3, 8), t.Input(0)), t.Cb(1, 4));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.GStore(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9), t.C(0x5151));
         Operand* words = IAdd(t.E(), IAdd(t.E(), t.Cb(3, 8), t.Cb(1, 4)), t.Cb(5, 6));
         t.Observe(1, t.GLoad(StorageKind::GlobalMemoryU8, IAdd(t.E(), words, t.C(3)), t.Cb(3, 9)));
         t.Ret();
     },
     {{3, 8}},
     {"LoadU8_c3o8"},
     TargetLanguage::Spirv,
     {12}},
    {"address kept in shared memory and read back",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         Operand* base = t.Input(0);
         Store(t.E(), StorageKind::SharedMemory, 0, ShiftRightU32(t.E(), IAdd(t.E(), base, t.C(8)), t.C(2)),
               t.Cb(3, 8));
         Operand* low =
             Load(t.E(), StorageKind::SharedMemory, 0, ShiftRightU32(t.E(), IAdd(t.E(), base, t.C(8)), t.C(2)));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(12)), t.Cb(3, 9)));
         t.Ret();
     },
     {{3, 8}},
     {},
     TargetLanguage::Spirv,
     {64}},
    {"same buffer stored with two offsets: chosen at run time",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         Operand* at = t.C(0);
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, at, IAdd(t.E(), t.Cb(3, 8), t.C(16)));
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), IAdd(t.E(), t.Cb(3, 8), t.C(32)));
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.Ret();
     },
     {{3, 8}},
     {"LoadMulti_c3o8"}},
    {"pointer read from another storage buffer",
     [](GtsRig& t, std::uint64_t skew)
     {
         PlacePointerToInner(t, skew);
         Operand* low = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(2, 4), t.C(8)), t.Cb(2, 5));
         Operand* high = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(2, 4), t.C(12)), t.Cb(2, 5));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), high));
         t.GStore(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(8)), high, t.C(0x5151));
         t.Ret();
     },
     {{2, 4}, {0x22, 1 << 10 | 4}},
     {}},
    {"byte and half-word accesses through shared helpers",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.buffers_[0].Words[1] = 0x80F08182u;
         auto at = [&](std::int32_t bytes) { return IAdd(t.E(), t.Cb(3, 8), t.C(bytes)); };
         t.Observe(0, t.GLoad(StorageKind::GlobalMemoryU8, at(5), t.Cb(3, 9)));
         t.Observe(1, t.GLoad(StorageKind::GlobalMemoryU8, at(7), t.Cb(3, 9)));
         t.Observe(2, t.GLoad(StorageKind::GlobalMemoryS8, at(4), t.Cb(3, 9)));
         t.Observe(3, t.GLoad(StorageKind::GlobalMemoryS16, at(6), t.Cb(3, 9)));
         t.Observe(4, t.GLoad(StorageKind::GlobalMemoryU16, at(6), t.Cb(3, 9)));
         t.GStore(StorageKind::GlobalMemoryU8, at(9), t.Cb(3, 9), t.C(0x1234));
         t.GStore(StorageKind::GlobalMemoryU16, at(14), t.Cb(3, 9), t.C(0x56789));
         t.Ret();
     },
     {{3, 8}},
     {"LoadU8_c3o8", "LoadS8_c3o8", "LoadS16_c3o8", "LoadU16_c3o8", "StoreU8_c3o8", "StoreU16_c3o8"}},
    {"signed atomic maximum in place for SPIR-V",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.Observe(0, t.GAtomic(Instruction::AtomicMaxS32, {IAdd(t.E(), t.Cb(3, 8), t.C(4)), t.Cb(3, 9), t.C(-5)}));
         t.Ret();
     },
     {{3, 8}},
     {}},
    {"signed atomic maximum through a helper for GLSL",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.buffers_[0].Words[1] = 0xFFFFFF00u;
         t.Observe(0, t.GAtomic(Instruction::AtomicMaxS32, {IAdd(t.E(), t.Cb(3, 8), t.C(4)), t.Cb(3, 9), t.C(-5)}));
         t.Ret();
     },
     {{3, 8}},
     {"AtomicMaxS32_c3o8"},
     TargetLanguage::Glsl},
    {"float atomic add through a helper",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.buffers_[0].Words[2] = std::bit_cast<std::uint32_t>(1.5f);
         t.Observe(0, t.GAtomic(Instruction::AtomicAdd | Instruction::FP32,
                                {IAdd(t.E(), t.Cb(3, 8), t.C(8)), t.Cb(3, 9),
                                 t.C(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(2.25f)))}));
         t.Ret();
     },
     {{3, 8}},
     {"AtomicAddFP32_c3o8"}},
    {"address from a phi of two slot 1 pointers, first taken",
     [](GtsRig& t, std::uint64_t skew)
     {
         PickOneOfTwoPointers(t, skew);
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, t.R(0), t.R(1)));
         t.Observe(1, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.R(0), t.C(8)), t.R(1)));
         t.Ret();
     },
     {{1, 8}, {1, 12}},
     {"LoadMulti_c1o8_c1o12"},
     TargetLanguage::Spirv,
     {5}},
    {"address from a phi of two slot 1 pointers, second taken",
     [](GtsRig& t, std::uint64_t skew)
     {
         PickOneOfTwoPointers(t, skew);
         t.GStore(StorageKind::GlobalMemory, IAdd(t.E(), t.R(0), t.C(12)), t.R(1), t.C(99));
         t.Ret();
     },
     {{1, 8}, {1, 12}},
     {"StoreMulti_c1o8_c1o12"},
     TargetLanguage::Spirv,
     {50}},
    {"pointer switched to another buffer at the end of a loop body",
     [](GtsRig& t, std::uint64_t skew)
     {
         // The body reads through the header's phi, which holds buffer
         // (3, 8) in the first iteration and (3, 12) after.
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.PlaceBuffer(3, 12, AddressB + skew, 16);
         Copy(t.E(), t.R(0), t.Cb(3, 8));
         Copy(t.E(), t.R(1), t.Cb(3, 9));
         ReadInLoopTwice(
             t, [&] { return t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.R(0), t.C(4)), t.R(1)); },
             [&]
             {
                 Copy(t.E(), t.R(0), t.Cb(3, 12));
                 Copy(t.E(), t.R(1), t.Cb(3, 13));
             });
     },
     {{3, 8}, {3, 12}},
     {"LoadMulti_c3o8_c3o12"}},
    {"address in local memory switched at the end of a loop body",
     [](GtsRig& t, std::uint64_t skew)
     {
         // The read comes before the store in the walk, yet from the second
         // iteration on it reads what that store left.
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.PlaceBuffer(3, 12, AddressB + skew, 16);
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8));
         ReadLocalWordInLoopTwice(t, t.Cb(3, 12));
     },
     {{3, 8}, {3, 12}},
     {"LoadMulti_c3o8_c3o12"}},
    // Offsets of one buffer compare by operand: a constant-buffer word stored
    // as it is has an offset 0 of its own at each store.
    {"buffer stored once at the end of a loop body: read in place",
     [](GtsRig& t, std::uint64_t skew) { ReadWhatTheLoopStored(t, skew, 1, 1); },
     {{3, 8}},
     {}},
    {"buffer stored twice at the end of a loop body: its offset no longer known",
     [](GtsRig& t, std::uint64_t skew) { ReadWhatTheLoopStored(t, skew, 1, 2); },
     {{3, 8}},
     {"LoadMulti_c3o8"}},
    {"address copied twice from one local word to another: one offset",
     [](GtsRig& t, std::uint64_t skew)
     {
         // Both copies hold the offset recorded for word 0.
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8));
         for (int copy = 0; copy < 2; copy++)
         {
             Operand* held = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
             Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1), held);
         }
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9)));
         t.Ret();
     },
     {{3, 8}},
     {}},
    {"pointer from a buffer kept in local memory across a shared-memory atomic",
     [](GtsRig& t, std::uint64_t skew)
     {
         // A write of shared memory at a place not understood leaves what
         // local memory holds alone.
         PlacePointerToInner(t, skew);
         KeepPointerInLocal(t, 8);
         Operand* word = ShiftRightU32(t.E(), t.Input(0), t.C(2));
         AtomicAdd(t.E(), StorageKind::SharedMemory, t.C(0), word, t.C(1));
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         Operand* high = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), high));
         t.Ret();
     },
     {{2, 4}, {0x22, 1 << 10 | 4}},
     {},
     TargetLanguage::Spirv,
     {16}},
    {"two buffers stored to one shared location: chosen at run time",
     [](GtsRig& t, std::uint64_t skew)
     {
         // Straight on: the first read has one buffer, the second either.
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.PlaceBuffer(5, 8, AddressB + skew, 16);
         Operand* base = t.Input(0);
         auto at = [&] { return ShiftRightU32(t.E(), IAdd(t.E(), base, t.C(8)), t.C(2)); };
         auto read = [&](std::int32_t bytes, std::int32_t highSlot) {
             Operand* low = Load(t.E(), StorageKind::SharedMemory, 0, at());
             return t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(bytes)), t.Cb(highSlot, 9));
         };
         Store(t.E(), StorageKind::SharedMemory, 0, at(), t.Cb(3, 8));
         t.Observe(0, read(4, 3));
         Store(t.E(), StorageKind::SharedMemory, 0, at(), t.Cb(5, 8));
         t.Observe(1, read(8, 5));
         t.Ret();
     },
     {{3, 8}, {5, 8}},
     {"LoadMulti_c3o8_c5o8"},
     TargetLanguage::Spirv,
     {64}},
    {"two buffers stored to one shared word through two bases: chosen at run time",
     [](GtsRig& t, std::uint64_t skew)
     {
         // Inputs 0 and 1 are 64 and 0: base and base + input 1 name one
         // word, whose second store overwrites the first.
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.PlaceBuffer(5, 8, AddressB + skew, 16);
         Operand* base = t.Input(0);
         Operand* other = IAdd(t.E(), t.Input(0), t.Input(1));
         auto at = [&](Operand* b) { return ShiftRightU32(t.E(), IAdd(t.E(), b, t.C(8)), t.C(2)); };
         Store(t.E(), StorageKind::SharedMemory, 0, at(base), t.Cb(3, 8));
         Store(t.E(), StorageKind::SharedMemory, 0, at(other), t.Cb(5, 8));
         Operand* low = Load(t.E(), StorageKind::SharedMemory, 0, at(base));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9)));
         t.Ret();
     },
     {{3, 8}, {5, 8}},
     {"LoadMulti_c3o8_c5o8"},
     TargetLanguage::Spirv,
     {64, 0}},
    {"two buffers stored to one local location in two branches: chosen at run time",
     [](GtsRig& t, std::uint64_t skew)
     {
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.PlaceBuffer(5, 8, AddressB + skew, 16);
         IfElse(
             t, t.Input(0), [&] { Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8)); },
             [&] { Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(5, 8)); });
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9)));
         t.Ret();
     },
     {{3, 8}, {5, 8}},
     {"LoadMulti_c3o8_c5o8"},
     TargetLanguage::Spirv,
     {1}},
    {"one pointer from a buffer stored to local memory in both branches: read in place",
     [](GtsRig& t, std::uint64_t skew)
     {
         PlaceTwoPointersToInner(t, skew);
         IfElse(t, t.Input(0), [&] { KeepPointerInLocal(t, 8); }, [&] { KeepPointerInLocal(t, 8); });
         ReadThroughLocalPointer(t);
         t.Ret();
     },
     {{2, 4}, {0x22, 1 << 10 | 4}},
     {},
     TargetLanguage::Spirv,
     {1}},
    {"32-bit addresses: buffer word plus two run-time terms",
     [](GtsRig& t, std::uint64_t skew)
     {
         // The guest's 32-bit address forms (no extension): the high word
         // is 0, the low word a sum in which only one term is the buffer's
         // address.
         t.PlaceBuffer(3, 8, AddressLow + skew, 16);
         t.buffers_[0].Words[2] = 0x8182F0F1u;
         t.inputs_ = {4, 8};
         Operand* low = IAdd(t.E(), IAdd(t.E(), t.Cb(3, 8), t.Input(0)), t.Input(1));
         auto at = [&](std::int32_t bytes) { return IAdd(t.E(), low, t.C(bytes)); };
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.C(0)));
         t.Observe(1, t.GLoad(StorageKind::GlobalMemoryS8, at(-2), t.C(0)));
         t.GStore(StorageKind::GlobalMemoryU8, at(1), t.C(0), t.C(0x1234));
         t.GStore(StorageKind::GlobalMemoryU16, at(6), t.C(0), t.C(0x56789));
         t.GStore(StorageKind::GlobalMemory, at(8), t.C(0), t.C(0x600D));
         t.Observe(2, t.GAtomic(Instruction::AtomicAdd, {at(12), t.C(0), t.C(3)}));
         t.Observe(3, t.GLoad(StorageKind::GlobalMemory, low, t.C(0)));
         t.Ret();
     },
     {{3, 8}},
     {"LoadMulti_c3o8", "LoadS8Multi_c3o8", "StoreU8Multi_c3o8", "StoreU16Multi_c3o8", "StoreMulti_c3o8",
      "AtomicAddMulti_c3o8"}},
    {"address from a constant-buffer table at a run-time index",
     [](GtsRig& t, std::uint64_t skew)
     {
         // Entries of 16 bytes from byte 0x20 of slot 3: address, size.
         t.PlaceBuffer(3, 8, AddressA + skew, 16);
         t.PlaceBuffer(3, 12, AddressB + skew, 16);
         std::int32_t binding = t.resources_.GetConstantBufferBinding(3);
         Operand* index = ShiftLeft(t.E(), BitwiseAnd(t.E(), t.Input(0), t.C(1)), t.C(4));
         Operand* position = IAdd(t.E(), index, t.C(0x20));
         Operand* vector = ShiftRightU32(t.E(), ShiftRightU32(t.E(), position, t.C(2)), t.C(2));
         Operand* low = Load(t.E(), StorageKind::ConstantBuffer, binding, t.C(0), vector, t.C(0));
         Operand* high = Load(t.E(), StorageKind::ConstantBuffer, binding, t.C(0), vector, t.C(1));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), high));
         t.Ret();
     },
     {{3, 8}, {3, 12}, {3, 16}, {3, 20}, {3, 24}, {3, 28}, {3, 32}, {3, 36},
      {3, 40}, {3, 44}, {3, 48}, {3, 52}, {3, 56}, {3, 60}, {3, 64}, {3, 68}},
     {"LoadMulti_c3o8_c3o12_c3o16_c3o20_c3o24_c3o28_c3o32_c3o36_c3o40_c3o44_c3o48_c3o52_c3o56_c3o60_c3o64_c3o68"},
     TargetLanguage::Spirv,
     {1}},
};

TEST_F(GlobalToStorageTest, RewrittenProgramsTouchTheSameBytes)
{
    for (const AlignmentMode& mode : AlignmentModes)
    {
        for (const Case& c : EquivalentCases)
        {
            SCOPED_TRACE(std::string(c.Name) + ", " + mode.Name);
            GtsRig t;
            t.accessor_.HasUnalignedStorageBuffer = mode.Unaligned;
            t.accessor_.StorageBufferOffsetAlignment = mode.Alignment;
            t.inputs_ = c.Inputs;
            c.Build(t, mode.AddressSkew);
            t.Build();
            Outcome guest = t.RunGuest();
            t.Translate(c.Target);

            EXPECT_EQ(t.DirectGlobalAccesses(), 0);
            EXPECT_EQ(t.accessor_.Notes, std::vector<std::string>{});
            EXPECT_EQ(t.StorageSources(), c.Sources);
            EXPECT_EQ(t.HelperNames(), c.HelperNames);
            EXPECT_EQ(t.RunHost(), guest);
        }
    }
}

TEST_F(GlobalToStorageTest, TwoByteLoadsOfOneBufferShareTheirHelper)
{
    PlaceBuffer(3, 8, AddressA, 4);
    Observe(0, GLoad(StorageKind::GlobalMemoryU8, IAdd(E(), Cb(3, 8), C(1)), Cb(3, 9)));
    Observe(1, GLoad(StorageKind::GlobalMemoryU8, IAdd(E(), Cb(3, 8), C(2)), Cb(3, 9)));
    Ret();
    Build();
    Translate();
    EXPECT_EQ(HelperNames(), std::vector<std::string>{"LoadU8_c3o8"});
}

// A byte load at a known offset of a buffer and one whose address only the
// run-time check can place in it: two helpers, though both name one buffer.
TEST_F(GlobalToStorageTest, SingleAndRunTimeHelpersOfOneBufferStayApart)
{
    PlaceBuffer(3, 8, AddressLow, 4);
    inputs_ = {2, 1};
    Observe(0, GLoad(StorageKind::GlobalMemoryU8, IAdd(E(), Cb(3, 8), C(1)), C(0)));
    Operand* low = IAdd(E(), IAdd(E(), Cb(3, 8), Input(0)), Input(1));
    Observe(1, GLoad(StorageKind::GlobalMemoryU8, low, C(0)));
    Ret();
    Build();
    Outcome guest = RunGuest();
    Translate();
    EXPECT_EQ(HelperNames(), (std::vector<std::string>{"LoadU8_c3o8", "LoadU8Multi_c3o8"}));
    EXPECT_EQ(RunHost(), guest);
}

TEST_F(GlobalToStorageTest, HelperNamesStayUniqueAcrossFunctions)
{
    PlaceBuffer(3, 8, AddressA, 4);
    Observe(0, GLoad(StorageKind::GlobalMemoryU8, IAdd(E(), Cb(3, 8), C(1)), Cb(3, 9)));
    Ret();
    Build();
    Translate();
    Observe(0, GLoad(StorageKind::GlobalMemoryU8, IAdd(E(), Cb(3, 8), C(1)), Cb(3, 9)));
    Ret();
    Function* second = Build();
    functions_.push_back(second);
    Translate(TargetLanguage::Spirv, functions_.size() - 1);
    std::vector<std::string> names;
    for (const Function* function : functions_)
    {
        names.push_back(function->Name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"main", "LoadU8_c3o8", "main", "LoadU8_c3o8_3"}));
}

// The run-time selection: only the high word for one candidate; range and
// high word for several; a miss reads 0.
TEST_F(GlobalToStorageTest, MultiTargetHelperChecksRangeAndHighWord)
{
    PlaceBuffer(1, 8, AddressA, 4);
    PlaceBuffer(1, 12, AddressB, 4);
    Operand* other = OperandHelper::Label();
    Operand* join = OperandHelper::Label();
    BranchIfFalse(E(), other, Input(0));
    Copy(E(), R(0), Cb(1, 8));
    Copy(E(), R(1), Cb(1, 9));
    Jump(join);
    Mark(other);
    Copy(E(), R(0), Cb(1, 12));
    Copy(E(), R(1), Cb(1, 13));
    Mark(join);
    Observe(0, GLoad(StorageKind::GlobalMemory, R(0), R(1)));
    Ret();
    Build();
    Translate();
    ASSERT_EQ(HelperNames(), std::vector<std::string>{"LoadMulti_c1o8_c1o12"});

    struct Probe
    {
        std::uint64_t Address;
        std::uint32_t Expected;
    };
    const Probe probes[] = {
        {AddressA + 4, buffers_[0].Words[1]},
        {AddressB + 12, buffers_[1].Words[3]},
        {AddressA + 16, 0},          // one past the end of A
        {AddressA + (1ull << 32), 0}, // right low word, wrong high word
        {AddressB - 4, 0},          // just before B
    };
    for (const Probe& probe : probes)
    {
        SCOPED_TRACE(probe.Address);
        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter);
        BindLikeHost(interpreter);
        interpreter.EntryArguments = {probe.Address & 0xFFFFFFFF, probe.Address >> 32};
        interpreter.RunFunctions(functions_, 1);
        ASSERT_TRUE(interpreter.ReturnValue());
        EXPECT_EQ(*interpreter.ReturnValue(), probe.Expected);
    }
}

// A texture handle read from global memory through the run-time choice of
// buffers reaches the texture pass as the helper's result, and indexes the
// texture pool as a handle read from one storage buffer does.
TEST_F(GlobalToStorageTest, HandleReadThroughAHelperIndexesThePool)
{
    inputs_ = {5};
    PickOneOfTwoPointers(*this, 0);
    Operand* handle = GLoad(StorageKind::GlobalMemory, R(0), R(1));
    Operand* dests[] = {OperandHelper::Local()};
    Operand* sources[] = {handle, C(1), C(2)};
    E().Add(Quelmar::Common::New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D,
                                                   TextureFormat::Unknown, TextureFlags::Bindless, 0, 0, 0, dests,
                                                   sources));
    Observe(0, dests[0]);
    Ret();
    Build();
    Translate();
    EXPECT_EQ(accessor_.Notes, std::vector<std::string>{});
    EXPECT_EQ(HelperNames(), std::vector<std::string>{"LoadMulti_c1o8_c1o12"});
    std::vector<std::int32_t> handles;
    for (const auto& [info, meta] : resources_.Textures())
    {
        handles.push_back(info.Handle);
    }
    EXPECT_EQ(handles, (std::vector<std::int32_t>{0x40000000, 0x40000000}));
}

TEST_F(GlobalToStorageTest, SingleCandidateComparesOnlyTheHighWord)
{
    PlaceBuffer(3, 8, AddressA, 4);
    Store(E(), StorageKind::LocalMemory, ScratchMemory, C(0), Cb(3, 8));
    Store(E(), StorageKind::LocalMemory, ScratchMemory, C(0), IAdd(E(), Cb(3, 8), C(4)));
    Observe(0, GLoad(StorageKind::GlobalMemory, Load(E(), StorageKind::LocalMemory, ScratchMemory, C(0)), Cb(3, 9)));
    Ret();
    Build();
    Translate();
    ASSERT_EQ(HelperNames(), std::vector<std::string>{"LoadMulti_c3o8"});
    KorvaneTest::IrInterpreter interpreter;
    Prepare(interpreter);
    BindLikeHost(interpreter);
    interpreter.SetGlobalWord(AddressA + 64, 0x600D);
    interpreter.EntryArguments = {(AddressA + 64) & 0xFFFFFFFF, AddressA >> 32};
    interpreter.RunFunctions(functions_, 1);
    EXPECT_EQ(interpreter.ReturnValue(), std::optional<std::uint64_t>(0x600D));
}

// The guest faults on a halfword at the last byte of a word; the helper's
// store must still rewrite only that word, without a bit-field insert past
// bit 31 (undefined on the host). Through one buffer and through the
// run-time choice of two.
TEST_F(GlobalToStorageTest, MisalignedHalfwordStoresStayInsideTheirWord)
{
    for (bool multiTarget : {false, true})
    {
        SCOPED_TRACE(multiTarget ? "two candidates" : "one buffer");
        GtsRig t;
        Operand* low = nullptr;
        Operand* high = nullptr;
        if (multiTarget)
        {
            t.inputs_ = {5};
            PickOneOfTwoPointers(t, 0);
            low = t.R(0);
            high = t.R(1);
        }
        else
        {
            t.PlaceBuffer(1, 8, AddressA, 16);
            low = t.Cb(1, 8);
            high = t.Cb(1, 9);
        }
        t.GStore(StorageKind::GlobalMemoryU16, IAdd(t.E(), low, t.C(15)), high, t.C(0x7E57));
        t.Ret();
        t.Build();
        t.Translate();
        ASSERT_EQ(t.HelperNames(),
                  std::vector<std::string>{multiTarget ? "StoreU16Multi_c1o8_c1o12" : "StoreU16_c1o8"});

        KorvaneTest::IrInterpreter interpreter;
        t.Prepare(interpreter);
        t.BindLikeHost(interpreter);
        interpreter.RunFunctions(t.functions_, 0);
        EXPECT_EQ(interpreter.UndefinedBitfields(), 0);
        const GuestBuffer& buffer = t.buffers_[0];
        for (std::size_t w = 0; w < buffer.Words.size(); w++)
        {
            std::uint32_t word = interpreter.GlobalWord(buffer.Address + 4 * w);
            if (w == 3)
            {
                EXPECT_EQ(word & 0xFFFFu, buffer.Words[w] & 0xFFFFu);
            }
            else
            {
                EXPECT_EQ(word, buffer.Words[w]) << "word " << w;
            }
        }
    }
}

// An address summed up by a very long chain of additions (a guest program
// of many IADDs into one register) has far more terms than a base search
// looks at: the search gives up at once instead of following the chain to
// its end, however long, whether the sum is an address or a value stored
// to local memory.
TEST_F(GlobalToStorageTest, LongAdditionChainsEndTheSearchEarly)
{
    constexpr int ChainLength = 400000;
    for (bool stored : {false, true})
    {
        SCOPED_TRACE(stored ? "sum stored to local memory" : "sum used as an address");
        GtsRig t;
        t.PlaceBuffer(3, 8, AddressA, 4);
        Operand* step = t.Input(1);
        Operand* sum = t.Input(0);
        for (int i = 0; i < ChainLength; i++)
        {
            sum = IAdd(t.E(), sum, step);
        }
        if (stored)
        {
            Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), sum);
            sum = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
        }
        t.Observe(0, t.GLoad(StorageKind::GlobalMemory, sum, t.Cb(3, 9)));
        t.Ret();
        t.Build();
        t.Translate();
        EXPECT_EQ(t.DirectGlobalAccesses(), 0);
        EXPECT_EQ(t.HelperNames(), std::vector<std::string>{"LoadMulti"});
    }
}

// Many addresses kept in local memory: stores to many locations, many
// writes at a run-time index, and a loop whose many reads of one location
// come before the many stores that switch it between two buffers. Every
// read in the loop may see either buffer, and runs through the run-time
// choice.
TEST_F(GlobalToStorageTest, ManyLocalMemoryWritesAroundManyReads)
{
    constexpr int Count = 1500;
    PlaceBuffer(3, 8, AddressA, 16);
    PlaceBuffer(3, 12, AddressB, 16);
    inputs_ = {7, 1};
    for (int i = 0; i < Count; i++)
    {
        Store(E(), StorageKind::LocalMemory, ScratchMemory, C(2 + i), Cb(3, 8));
    }
    for (int i = 0; i < Count; i++)
    {
        Store(E(), StorageKind::LocalMemory, ScratchMemory, Input(1), Input(0));
    }
    Store(E(), StorageKind::LocalMemory, ScratchMemory, C(0), Cb(3, 8));
    ReadInLoopTwice(
        *this,
        [&]
        {
            Operand* sum = C(0);
            for (int i = 0; i < Count; i++)
            {
                Operand* low = Load(E(), StorageKind::LocalMemory, ScratchMemory, C(0));
                Operand* address = IAdd(E(), low, C(4 * (i % 4)));
                sum = IAdd(E(), sum, GLoad(StorageKind::GlobalMemory, address, Cb(3, 9)));
            }
            return sum;
        },
        [&]
        {
            for (int i = Count; i > 0; i--)
            {
                Store(E(), StorageKind::LocalMemory, ScratchMemory, C(0), Cb(3, i % 2 == 1 ? 12 : 8));
            }
        });
    Build();
    Outcome guest = RunGuest();
    Translate();

    EXPECT_EQ(DirectGlobalAccesses(), 0);
    EXPECT_EQ(accessor_.Notes, std::vector<std::string>{});
    EXPECT_EQ(HelperNames(), std::vector<std::string>{"LoadMulti_c3o8_c3o12"});
    EXPECT_EQ(RunHost(), guest);
}

// Each read in a loop traces the stores that the loop's body makes after it.
// What the pass keeps in the translation's arena for that must not grow with
// reads times stores: 64 reads that each trace 256 stores of one buffer take
// about as much as with 8 stores (an operand per read and traced store would
// be some 48 bytes each).
TEST_F(GlobalToStorageTest, TracedStoresTakeNoArenaPerRead)
{
    constexpr int Reads = 64;
    auto arenaGrowth = [&](int stores) {
        GtsRig t;
        ReadWhatTheLoopStored(t, 0, Reads, stores);
        t.Build();
        Outcome guest = t.RunGuest();
        std::size_t before = t.arena_.BytesAllocated();
        t.Translate();
        std::size_t growth = t.arena_.BytesAllocated() - before;
        EXPECT_EQ(t.DirectGlobalAccesses(), 0);
        EXPECT_EQ(t.HelperNames(), std::vector<std::string>{"LoadMulti_c3o8"});
        EXPECT_EQ(t.RunHost(), guest);
        return growth;
    };
    std::size_t few = arenaGrowth(8);
    std::size_t many = arenaGrowth(256);
    EXPECT_LT(many, few + Reads * 256 * 8);
}

// A function called between the store of a buffer's address to local memory
// and its read may store another there, itself or through a function it
// calls: the read is not made in place on the buffer stored before the call,
// and with device addresses it goes through their table.
TEST_F(GlobalToStorageTest, CalledFunctionsMayChangeWhatLocalMemoryHolds)
{
    for (int depth : {1, 2})
    {
        SCOPED_TRACE(depth == 1 ? "the callee stores" : "the callee's callee stores");
        GtsRig t;
        t.accessor_.SupportsBufferDeviceAddress = true;
        t.PlaceBuffer(3, 8, AddressA, 16);
        t.PlaceBuffer(5, 8, AddressB, 16);
        Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8));
        t.E().Add(NewOperation(Instruction::Call, nullptr, {t.C(1)}));
        Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
        t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9)));
        t.Ret();
        t.Build();
        // Functions 1 and, for depth 2, 2: the last one stores buffer (5, 8).
        for (int level = 1; level <= depth; level++)
        {
            if (level < depth)
            {
                t.E().Add(NewOperation(Instruction::Call, nullptr, {t.C(level + 1)}));
            }
            else
            {
                Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(5, 8));
            }
            t.Ret();
            ControlFlowGraph cfg = ControlFlowGraph::Create(t.E().Operations());
            t.functions_.push_back(Quelmar::Common::New<Function>(cfg.Blocks, "callee", false, 0, 0));
            t.context_ = std::make_unique<EmitterContext>();
        }
        KorvaneTest::IrInterpreter before;
        t.Prepare(before);
        before.RunFunctions(t.functions_, 0);
        Outcome guest = t.Collect(before);
        t.Translate();

        EXPECT_EQ(t.DirectGlobalAccesses(), 0);
        const std::string note = "Global memory operation \"Load\" goes through the device address table.";
        EXPECT_EQ(t.accessor_.Notes, std::vector<std::string>{note});
        EXPECT_TRUE(t.resources_.Properties().UsesDeviceAddress());
        EXPECT_EQ(t.RunHost(), guest);
    }
}

// The note for an address of no known buffer describes each value once
// however many ways lead to it: the sources of a phi of many predecessors,
// each a sum of the same phi of the level before, read as one.
TEST_F(GlobalToStorageTest, AddressNotesDescribeSharedValuesOnce)
{
    const std::string expected = "Failed to find storage buffer for global memory operation \"Load\" at "
                                 "phi(Add(phi(Add(phi(_),0x1),Add(phi(_),0x2)),0x1),"
                                 "Add(phi(Add(phi(_),0x1),Add(phi(_),0x2)),0x2)).";
    for (int predecessors : {3, 1000})
    {
        SCOPED_TRACE(predecessors);
        GtsRig t;
        t.inputs_ = {0, 0, 0};
        // Three levels; each joins `predecessors` ways that add 1 to the
        // value of the level before and one that adds 2.
        Copy(t.E(), t.R(1), t.Input(0));
        for (int level = 0; level < 3; level++)
        {
            Operand* join = OperandHelper::Label();
            for (int i = 0; i < predecessors; i++)
            {
                Copy(t.E(), t.R(0), IAdd(t.E(), t.R(1), t.C(1)));
                BranchIfTrue(t.E(), join, t.Input(1));
            }
            Copy(t.E(), t.R(0), IAdd(t.E(), t.R(1), t.C(2)));
            t.Mark(join);
            Copy(t.E(), t.R(1), t.R(0));
        }
        t.Observe(0, t.GLoad(StorageKind::GlobalMemory, t.R(1), t.Input(2)));
        t.Ret();
        t.Build();
        // Each source described on its own took minutes at this size.
        t.Translate();
        EXPECT_EQ(t.accessor_.Notes, std::vector<std::string>{expected});
        EXPECT_EQ(t.HelperNames(), std::vector<std::string>{"LoadMulti"});
    }
}

struct FallbackCase
{
    const char* Name;
    std::function<void(GtsRig&)> Build;
    bool DeviceAddress;
    bool WithHelpers;
    std::vector<std::string> Notes;
    std::vector<std::string> HelperNames;
    // The result every load reads after the pass: 0, or the guest's value
    // when the device address table keeps the access.
    bool KeepsValues;
    // Storage buffers reported when the table keeps values.
    std::vector<std::pair<std::int32_t, std::int32_t>> Sources = {{64, 0}};
};

const FallbackCase FallbackCases[] = {
    {"odd constant-buffer word: no base, no candidate",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 9, AddressA, 4);
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(3, 9), t.C(16)), t.Cb(3, 10)));
         t.Ret();
     },
     false, true,
     {"Failed to find storage buffer for global memory operation \"Load\" at Add(c3[0x24],0x10)."},
     {"LoadMulti"}, false},
    {"address from local memory: the log names it",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 4);
         Operand* low = IAdd(t.E(), Load(t.E(), StorageKind::LocalMemory, 0, t.C(4)), t.C(16));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.Ret();
     },
     false, true,
     {"Failed to find storage buffer for global memory operation \"Load\" at Add(ld.LocalMemory(0x0,0x4),0x10)."},
     {"LoadMulti"}, false},
    {"pointer at byte 520 of a buffer",
     [](GtsRig& t)
     {
         t.PlaceBuffer(2, 4, AddressOuter, 140);
         Operand* low = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(2, 4), t.C(520)), t.Cb(2, 5));
         Operand* high = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(2, 4), t.C(524)), t.Cb(2, 5));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, high));
         t.Ret();
     },
     false, true,
     {"Pointer at byte 520 of the buffer at c2[0x10] has no storage buffer slot.",
      "Failed to find storage buffer for global memory operation \"Load\" at ld.StorageBuffer(*"},
     {"LoadMulti"}, false},
    {"pointer at byte 4 of a buffer",
     [](GtsRig& t)
     {
         t.PlaceBuffer(2, 4, AddressOuter, 8);
         Operand* low = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(2, 4), t.C(4)), t.Cb(2, 5));
         Operand* high = t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), t.Cb(2, 4), t.C(8)), t.Cb(2, 5));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, high));
         t.Ret();
     },
     false, true,
     {"Pointer at byte 4 of the buffer at c2[0x10] has no storage buffer slot.",
      "Failed to find storage buffer for global memory operation \"Load\" at ld.StorageBuffer(*"},
     {"LoadMulti"}, false},
    {"buffer address in local memory overwritten by an untraced value",
     [](GtsRig& t)
     {
         // The location last holds an address computed in a way the pass
         // does not follow; the buffer stored there before is not it.
         t.PlaceBuffer(3, 8, AddressA, 8);
         t.PlaceBuffer(5, 8, AddressB, 8);
         t.inputs_ = {0};
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), IAdd(t.E(), t.Cb(3, 8), t.C(16)));
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), BitwiseOr(t.E(), t.Cb(5, 8), t.Input(0)));
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"buffer address in local memory overwritten through a run-time index",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 8);
         t.PlaceBuffer(5, 8, AddressB, 8);
         t.inputs_ = {0, 0};
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8));
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.Input(1), BitwiseOr(t.E(), t.Cb(5, 8), t.Input(0)));
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"buffer address stored after one run-time write, overwritten through another",
     [](GtsRig& t)
     {
         // Location 1 first holds a buffer address after the first write at
         // a run-time index; the second such write may change it as well.
         t.PlaceBuffer(3, 8, AddressA, 8);
         t.PlaceBuffer(5, 8, AddressB, 8);
         t.inputs_ = {0, 2, 1};
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8));
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.Input(1), t.Input(0));
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1), t.Cb(3, 8));
         Operand* other = BitwiseOr(t.E(), t.Cb(5, 8), t.Input(0));
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.Input(2), other);
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"local word first stored in a loop body, after a write at a run-time index",
     [](GtsRig& t)
     {
         // The run-time index is 0: the first iteration reads buffer (5, 8)
         // through word 0, though the walk meets no store of word 0 before
         // the read, only the one of buffer (3, 8) at the end of the body.
         t.PlaceBuffer(3, 8, AddressA, 8);
         t.PlaceBuffer(5, 8, AddressB, 8);
         t.inputs_ = {0};
         Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.Input(0), t.Cb(5, 8));
         ReadLocalWordInLoopTwice(t, t.Cb(3, 8));
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"local word stored in one branch, written at a run-time index in the other",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 8);
         t.inputs_ = {0, 1};
         WriteAtRunTimeIndexOr(t, [&] { Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Cb(3, 8)); });
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), t.Cb(3, 9)));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"pointer from a buffer kept in one branch, local words written at a run-time index in the other",
     [](GtsRig& t)
     {
         PlacePointerToInner(t, 0);
         t.inputs_ = {0, 1};
         WriteAtRunTimeIndexOr(t, [&] { KeepPointerInLocal(t, 8); });
         Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
         Operand* high = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), high));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true, {{2, 4}, {64, 0}}},
    // The walk meets the first branch's stores first, the second's last;
    // the first branch runs. What the location holds after the join is
    // known only at run time.
    {"two pointers from a buffer stored to one local location in two branches",
     [](GtsRig& t)
     {
         PlaceTwoPointersToInner(t, 0);
         t.inputs_ = {1};
         IfElse(t, t.Input(0), [&] { KeepPointerInLocal(t, 8); }, [&] { KeepPointerInLocal(t, 16); });
         ReadThroughLocalPointer(t);
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true, {{2, 4}, {64, 0}}},
    {"untraced address stored to local memory in one branch, pointer from a buffer in the other",
     [](GtsRig& t)
     {
         PlaceTwoPointersToInner(t, 0);
         t.inputs_ = {1, static_cast<std::uint32_t>(AddressInner), static_cast<std::uint32_t>(AddressInner >> 32)};
         IfElse(
             t, t.Input(0),
             [&]
             {
                 Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0), t.Input(1));
                 Store(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1), t.Input(2));
             },
             [&] { KeepPointerInLocal(t, 16); });
         ReadThroughLocalPointer(t);
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true, {{2, 4}, {64, 0}}},
    {"buffer address in shared memory changed by an atomic",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 8);
         t.inputs_ = {64, 4};
         Operand* base = t.Input(0);
         auto at = [&] { return ShiftRightU32(t.E(), IAdd(t.E(), base, t.C(8)), t.C(2)); };
         Store(t.E(), StorageKind::SharedMemory, 0, at(), t.Cb(3, 8));
         AtomicAdd(t.E(), StorageKind::SharedMemory, t.C(0), at(), t.Input(1));
         Operand* low = Load(t.E(), StorageKind::SharedMemory, 0, at());
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.Cb(3, 9)));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"pointer from a buffer, kept in local memory, switched at the end of a loop body",
     [](GtsRig& t)
     {
         // Words 2-3 of the outer buffer point at one inner buffer, words
         // 4-5 at another; the loop reads through the first pointer, then
         // through the second.
         PlaceTwoPointersToInner(t, 0);
         KeepPointerInLocal(t, 8);
         ReadInLoopTwice(
             t,
             [&]
             {
                 Operand* low = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(0));
                 Operand* high = Load(t.E(), StorageKind::LocalMemory, ScratchMemory, t.C(1));
                 return t.GLoad(StorageKind::GlobalMemory, IAdd(t.E(), low, t.C(4)), high);
             },
             [&] { KeepPointerInLocal(t, 16); });
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true, {{2, 4}, {64, 0}}},
    {"unknown address with device addresses: the table",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 4);
         t.inputs_ = {static_cast<std::uint32_t>(AddressA + 8), static_cast<std::uint32_t>(AddressA >> 32)};
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, t.Input(0), t.Input(1)));
         t.GStore(StorageKind::GlobalMemoryU8, t.Input(0), t.Input(1), t.C(0x77));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table.",
      "Global memory operation \"Store\" goes through the device address table."},
     {}, true},
    {"phi with one unknown source and device addresses: no helper",
     [](GtsRig& t)
     {
         t.PlaceBuffer(1, 8, AddressA, 4);
         t.inputs_ = {0, static_cast<std::uint32_t>(AddressA + 4), static_cast<std::uint32_t>(AddressA >> 32)};
         Operand* other = OperandHelper::Label();
         Operand* join = OperandHelper::Label();
         BranchIfFalse(t.E(), other, t.Input(0));
         Copy(t.E(), t.R(0), t.Cb(1, 8));
         t.Jump(join);
         t.Mark(other);
         Copy(t.E(), t.R(0), t.Input(1));
         t.Mark(join);
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, t.R(0), t.Input(2)));
         t.Ret();
     },
     true, true,
     {"Global memory operation \"Load\" goes through the device address table."},
     {}, true},
    {"float atomic add is never kept for the table",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 4);
         t.Observe(0, t.GAtomic(Instruction::AtomicAdd | Instruction::FP32, {t.Input(0), t.Input(1), t.C(0)}));
         t.Ret();
     },
     true, true,
     {"Failed to reserve storage buffer for global memory operation \"AtomicAddFP32\"."},
     {}, false},
    {"32-bit address of a buffer above 4 GiB: the helper's check misses",
     [](GtsRig& t)
     {
         // The same program shape as a buffer below 4 GiB: which of the two
         // it is shows only at run time, and here the address cannot reach
         // the buffer.
         t.PlaceBuffer(3, 8, AddressA, 4);
         t.inputs_ = {4, 0};
         Operand* low = IAdd(t.E(), IAdd(t.E(), t.Cb(3, 8), t.Input(0)), t.Input(1));
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, low, t.C(0)));
         t.GStore(StorageKind::GlobalMemoryU8, low, t.C(0), t.C(0x77));
         t.Ret();
     },
     false, true,
     {},
     {"LoadMulti_c3o8", "StoreU8Multi_c3o8"}, false},
    {"no strategy: load reads 0, store vanishes",
     [](GtsRig& t)
     {
         t.PlaceBuffer(3, 8, AddressA, 4);
         t.inputs_ = {static_cast<std::uint32_t>(AddressA), static_cast<std::uint32_t>(AddressA >> 32)};
         t.Observe(0, t.GLoad(StorageKind::GlobalMemory, t.Input(0), t.Input(1)));
         t.GStore(StorageKind::GlobalMemory, t.Input(0), t.Input(1), t.C(0x77));
         t.Ret();
     },
     false, false,
     {"Failed to reserve storage buffer for global memory operation \"Load\".",
      "Failed to reserve storage buffer for global memory operation \"Store\"."},
     {}, false},
};

TEST_F(GlobalToStorageTest, FallbacksLogAndStaySafe)
{
    for (const FallbackCase& c : FallbackCases)
    {
        SCOPED_TRACE(c.Name);
        GtsRig t;
        t.accessor_.SupportsBufferDeviceAddress = c.DeviceAddress;
        t.withHelpers_ = c.WithHelpers;
        c.Build(t);
        t.Build();
        Outcome guest = t.RunGuest();
        t.Translate();

        ASSERT_EQ(t.accessor_.Notes.size(), c.Notes.size());
        for (std::size_t i = 0; i < c.Notes.size(); i++)
        {
            // A trailing '*' matches the rest of the note.
            const std::string& expected = c.Notes[i];
            if (!expected.empty() && expected.back() == '*')
            {
                EXPECT_EQ(t.accessor_.Notes[i].substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
            }
            else
            {
                EXPECT_EQ(t.accessor_.Notes[i], expected);
            }
        }
        std::vector<std::string> names = t.HelperNames();
        ASSERT_EQ(names.size(), c.HelperNames.size());
        for (std::size_t i = 0; i < names.size(); i++)
        {
            EXPECT_EQ(names[i], c.HelperNames[i]);
        }
        EXPECT_EQ(t.DirectGlobalAccesses(), 0);
        EXPECT_EQ(t.resources_.Properties().UsesDeviceAddress(), c.KeepsValues);
        if (c.KeepsValues)
        {
            EXPECT_EQ(t.StorageSources(), c.Sources);
        }

        Outcome host = t.RunHost();
        if (c.KeepsValues)
        {
            EXPECT_EQ(host, guest);
        }
        else
        {
            Outcome untouched = guest;
            for (std::uint32_t& word : untouched.Outputs)
            {
                word = 0;
            }
            KorvaneTest::IrInterpreter fresh;
            t.Prepare(fresh);
            untouched.Global = t.Collect(fresh).Global;
            EXPECT_EQ(host, untouched);
        }
    }
}

// Block graphs for the reachability the walk uses to find writes that a
// read sees again: `edges` lists (from, to) pairs, the first edge of a block
// its fall-through, the second its branch.
struct BlockGraph
{
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope{arena};
    std::vector<BasicBlock*> blocks;
    BasicBlock* outside = Quelmar::Common::New<BasicBlock>(1000);

    BlockGraph(std::size_t count, const std::vector<std::pair<int, int>>& edges)
    {
        for (std::size_t i = 0; i < count; i++)
        {
            blocks.push_back(Quelmar::Common::New<BasicBlock>(static_cast<std::int32_t>(i)));
        }
        for (auto [from, to] : edges)
        {
            BasicBlock* target = to < 0 ? outside : blocks[static_cast<std::size_t>(to)];
            BasicBlock* source = blocks[static_cast<std::size_t>(from)];
            source->Next() ? source->SetBranch(target) : source->SetNext(target);
        }
    }

    // Through at least one edge, not past blocks outside the list.
    bool Walks(std::size_t from, std::size_t to) const
    {
        std::vector<bool> seen(blocks.size(), false);
        std::vector<const BasicBlock*> pending{blocks[from]};
        while (!pending.empty())
        {
            const BasicBlock* block = pending.back();
            pending.pop_back();
            for (const BasicBlock* next : {block->Next(), block->Branch()})
            {
                if (next && next != outside && !seen[static_cast<std::size_t>(next->Index)])
                {
                    seen[static_cast<std::size_t>(next->Index)] = true;
                    pending.push_back(next);
                }
            }
        }
        return seen[to];
    }
};

TEST(GlobalToStorageBlockReachTest, LaterWriteLimitsOfSmallGraphs)
{
    struct LimitCase
    {
        const char* Name;
        std::size_t Count;
        std::vector<std::pair<int, int>> Edges;
        std::vector<std::int64_t> Limits;
    };
    const LimitCase cases[] = {
        {"straight", 4, {{0, 1}, {1, 2}, {2, 3}}, {-1, -1, -1, -1}},
        {"loop over blocks 1 to 3", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 1}}, {-1, 3, 3, 3, -1}},
        {"block 2 loops on itself", 4, {{0, 1}, {1, 2}, {2, 3}, {2, 2}}, {-1, -1, 2, -1}},
        {"two loops sharing block 2", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 0}, {4, 2}}, {4, 4, 4, 4, 4}},
        {"forward branches only", 5, {{0, 1}, {0, 3}, {1, 2}, {2, 4}, {3, 4}}, {-1, -1, -1, -1, -1}},
    };
    for (const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        BlockGraph graph(c.Count, c.Edges);
        GlobalToStorage::BlockReach reach(graph.blocks);
        for (std::size_t i = 0; i < c.Count; i++)
        {
            EXPECT_EQ(reach.LaterWriteLimit(graph.blocks[i]), c.Limits[i]) << "block " << i;
        }
    }
}

// On random graphs (loops, self loops, branches back and forth, edges out of
// the list): Reaches answers as a walk of the graph does, and every block at
// or after a block that reaches it lies within its limit. With the walks'
// budget spent (none, or enough for one walk), Reaches may say a block
// reaches where it does not, never the other way round.
TEST(GlobalToStorageBlockReachTest, AgreesWithAWalkOnRandomGraphs)
{
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 3000; round++)
    {
        const std::size_t count = 1 + next(9);
        std::vector<std::pair<int, int>> edges;
        for (std::size_t from = 0; from < count; from++)
        {
            for (std::uint32_t edge = next(3); edge > 0; edge--)
            {
                int to = next(12) == 0 ? -1 : static_cast<int>(next(static_cast<std::uint32_t>(count)));
                edges.emplace_back(static_cast<int>(from), to);
            }
        }
        BlockGraph graph(count, edges);
        GlobalToStorage::BlockReach reach(graph.blocks);
        GlobalToStorage::BlockReach poor(graph.blocks, round % 2 == 0 ? 0 : count);
        for (std::size_t from = 0; from < count; from++)
        {
            for (std::size_t to = 0; to < count; to++)
            {
                bool walks = graph.Walks(from, to);
                ASSERT_EQ(reach.Reaches(graph.blocks[from], graph.blocks[to]), walks)
                    << "round " << round << ", " << from << " to " << to;
                ASSERT_TRUE(!walks || poor.Reaches(graph.blocks[from], graph.blocks[to]))
                    << "round " << round << ", " << from << " to " << to;
                if (walks && from >= to)
                {
                    ASSERT_GE(reach.LaterWriteLimit(graph.blocks[to]), static_cast<std::int64_t>(from))
                        << "round " << round << ", " << from << " to " << to;
                }
            }
        }
    }
}

// Where a buffer starts: the address itself without an alignment from the
// job, otherwise the address rounded down to it; an alignment that is not
// a power of two counts as 16.
TEST(GlobalToStorageAlignmentTest, StartAddressMaskFollowsTheJob)
{
    struct Row
    {
        bool Unaligned;
        std::int32_t Alignment;
        std::uint32_t Mask;
    };
    const Row rows[] = {
        {false, 16, 0xFFFFFFFFu}, {false, 0, 0xFFFFFFFFu}, {true, 16, 0xFFFFFFF0u},
        {true, 256, 0xFFFFFF00u}, {true, 1, 0xFFFFFFFFu},  {true, 0, 0xFFFFFFF0u},
        {true, 24, 0xFFFFFFF0u},  {true, -16, 0xFFFFFFF0u}, {true, INT32_MIN, 0xFFFFFFF0u},
    };
    for (const Row& row : rows)
    {
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.HasUnalignedStorageBuffer = row.Unaligned;
        accessor.StorageBufferOffsetAlignment = row.Alignment;
        EXPECT_EQ(GlobalToStorage::StartAddressMask(accessor), row.Mask) << row.Alignment;
    }
}

} // namespace
