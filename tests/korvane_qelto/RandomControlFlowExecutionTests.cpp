// Random guest compute programs with control flow run three ways: the
// emitted IR in the IR interpreter (the model of what the guest computes),
// the translated SPIR-V module and the translated GLSL text, both on the CPU
// Vulkan driver. The programs are integer-only, so all three must agree bit
// for bit.
//
// Every invocation loads R0-R15, the predicates and the condition flags
// from its own inputs in constant buffer 3, so conditions differ between
// invocations and their paths diverge. The body is a row of parts, each a
// random nest of:
// - integer ALU words (some under a random guard predicate);
// - if/else by forward BRA (on a predicate or a condition-code test), and
//   by SSY/SYNC;
// - loops by backward BRA (tested at the bottom or at the top), by PBK/BRK
//   and by PBK/PCNT/CONT; each loop runs a counter register down from a
//   data-dependent 1-4, so every loop ends;
// - guarded BRK and CONT, and guarded forward BRA out of a BRA loop;
// - guarded EXIT.
// After each part the invocation stores R0-R15, the predicates and the
// flags to its own place in a storage buffer; an invocation that has
// exited leaves the later places zero.

#include "DriverTestSuite.h"
#include "RandomProgramSupport.h"

#include "support/EmitterHarness.h"
#include "support/GuestWordEncoder.h"
#include "tests/Quelmar.Graphics.Shader/Instructions/GuestProgramWords.h"

#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace KorvaneTest::RandomPrograms;
using Quelmar::Graphics::Shader::Decoders::IComp;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::Translation::TargetLanguage;
namespace Words = KorvaneTest::GuestProgramWords;

// R0-R11 hold data, R12-R14 the counters of loops nested one to three deep;
// R16 and R17 carry the predicates and the flags; R20-R24 the addresses.
constexpr std::uint32_t DataRegisters = 12;
constexpr std::uint32_t CounterRegister = 12;
constexpr std::uint32_t MaxLoopDepth = 3;
constexpr std::uint32_t LoopPredicate = 6;
constexpr std::uint32_t PredicateRegister = 16;
constexpr std::uint32_t FlagRegister = 17;
constexpr std::uint32_t AddressRegister = 20;
constexpr std::uint32_t ThreadRegister = 22;
constexpr std::uint32_t OutputOffsetRegister = 23;
constexpr std::uint32_t InputOffsetRegister = 24;

// Per invocation: inputs R0-R15, the predicates (bits 0-6), the flags
// (bits 0-3), in 32 words; per part, 18 words stored, in 64 words.
constexpr std::uint32_t StateWords = 18;
constexpr std::uint32_t InputStride = 32;
constexpr std::uint32_t InputShift = 7;
constexpr std::uint32_t MaxParts = 3;
constexpr std::uint32_t OutputStride = 64;
constexpr std::uint32_t OutputShift = 8;
constexpr std::int32_t Invocations = 16;

// The integer forms the seeds below were chosen with, in the table's order:
// their results are exact. (Forms added to the table later are not drawn
// here, so that each seed keeps its program.)
std::vector<const Form*> IntegerForms()
{
    static const std::set<std::string> names = {
        "IaddR",  "IaddI",  "IaddC",  "Iadd32i", "Iadd3R", "Iadd3I", "Iadd3C", "ImadR",   "ImadI",  "ImadC",
        "ImadRc", "ImulR",  "ImulI",  "ImulC",   "Imul32i", "IscaddR", "IscaddI", "IscaddC", "LeaR",  "LeaI",
        "LeaC",   "LeaHiR", "LeaHiC", "XmadR",   "XmadI",  "XmadC",  "XmadRc", "IcmpR",   "IcmpI",  "IcmpC",
        "IsetR",  "IsetI",  "IsetC",  "IsetpR",  "IsetpI", "IsetpC", "ImnmxR", "ImnmxI",  "ImnmxC", "LopR",
        "LopI",   "LopC",   "Lop32i", "Lop3R",   "Lop3I",  "Lop3C",  "BfeR",   "BfeI",    "BfeC",   "BfiR",
        "BfiI",   "BfiC",   "BfiRc",  "FloR",    "FloI",   "FloC",   "PopcR",  "PopcI",   "PopcC",  "ShfLR",
        "ShfRR",  "ShfLI",  "ShfRI",  "ShlR",    "ShlI",   "ShlC",   "ShrR",   "ShrI",    "ShrC",   "SelR",
        "SelI",   "SelC",   "PrmtR",  "PrmtI",   "PrmtC",  "PrmtRc", "Psetp",  "Pset",    "I2iR",   "I2iI",
        "I2iC",
    };
    std::vector<const Form*> forms;
    for (const Form& form : Forms)
    {
        if (names.contains(form.Name))
        {
            forms.push_back(&form);
        }
    }
    return forms;
}

// Instruction words with branch and push targets given as labels.
struct Listing
{
    std::vector<std::uint64_t> Words;
    std::vector<std::string> Names;
    std::vector<int> Targets; // label, or -1
    std::vector<std::size_t> LabelAt;

    int NewLabel()
    {
        LabelAt.push_back(SIZE_MAX);
        return static_cast<int>(LabelAt.size() - 1);
    }
    void Place(int label) { LabelAt.at(static_cast<std::size_t>(label)) = Words.size(); }
    void Add(std::uint64_t word, std::string name, int target = -1)
    {
        Words.push_back(word);
        Names.push_back(std::move(name));
        Targets.push_back(target);
    }
    // The words with their offsets filled in.
    std::vector<std::uint64_t> Resolved() const
    {
        std::vector<std::uint64_t> words = Words;
        for (std::size_t i = 0; i < words.size(); i++)
        {
            if (Targets[i] >= 0)
            {
                const std::size_t to = LabelAt.at(static_cast<std::size_t>(Targets[i]));
                words[i] = GuestWordEncoder(words[i]).BranchOffset(Words::OffsetTo(i, to));
            }
        }
        return words;
    }
    std::string Text() const
    {
        std::ostringstream text;
        for (std::size_t i = 0; i < Words.size(); i++)
        {
            for (std::size_t label = 0; label < LabelAt.size(); label++)
            {
                if (LabelAt[label] == i)
                {
                    text << "L" << label << ":\n";
                }
            }
            text << "  " << std::setw(3) << i << " " << Names[i];
            if (Targets[i] >= 0)
            {
                text << " L" << Targets[i];
            }
            text << " 0x" << std::hex << std::setw(16) << std::setfill('0') << Words[i] << std::dec
                 << std::setfill(' ') << "\n";
        }
        return text.str();
    }
};

struct Guard
{
    std::uint32_t Pred = Words::PT;
    bool Negated = false;
};

GuestWordEncoder Guarded(GuestWordEncoder word, Guard guard)
{
    return word.Guard(guard.Pred, guard.Negated);
}

// Loads the invocation's inputs and the address of its outputs.
void AddPrologue(Listing& out)
{
    out.Add(Encode(&InstEmit::S2r).Rd(ThreadRegister).Bits(20, 8, 0x21), "S2R TID.X");
    out.Add(Encode(&InstEmit::ShlI).Rd(InputOffsetRegister).Ra(ThreadRegister).Imm20(InputShift), "SHL");
    out.Add(Encode(&InstEmit::ShlI).Rd(OutputOffsetRegister).Ra(ThreadRegister).Imm20(OutputShift), "SHL");
    for (std::uint32_t r = 0; r < StateWords; r += 2)
    {
        out.Add(Encode(&InstEmit::Ldc)
                     .Rd(r)
                     .Ra(InputOffsetRegister)
                     .Bits(20, 16, 4 * (OperandWords + r))
                     .Bits(36, 5, InputSlot)
                     .Bits(48, 3, 5 /* 64 bits */),
                 "LDC.64");
    }
    out.Add(Encode(&InstEmit::R2pI).Ra(PredicateRegister).Imm20(0x7F), "R2P PR");
    out.Add(Encode(&InstEmit::R2pI).Ra(FlagRegister).Imm20(0xF).Bit(40), "R2P CC");
    out.Add(Encode(&InstEmit::MovC).Rd(AddressRegister).Cbuf(0, AddressWord), "MOV");
    out.Add(Encode(&InstEmit::MovC).Rd(AddressRegister + 1).Cbuf(0, AddressWord + 1), "MOV");
    out.Add(Encode(&InstEmit::IaddR).Rd(AddressRegister).Ra(AddressRegister).Rb(OutputOffsetRegister), "IADD");
}

// Stores R0-R15, the predicates and the flags as part `part`.
void AddCheckpoint(Listing& out, std::uint32_t part)
{
    out.Add(Encode(&InstEmit::P2rI).Rd(PredicateRegister).Ra(RZ).Imm20(0x7F), "P2R PR");
    out.Add(Encode(&InstEmit::P2rI).Rd(FlagRegister).Ra(RZ).Imm20(0xF).Bit(40), "P2R CC");
    for (std::uint32_t r = 0; r < StateWords; r++)
    {
        const std::int32_t offset = static_cast<std::int32_t>(4 * (StateWords * part + r));
        out.Add(Encode(&InstEmit::Stg).Rd(r).Ra(AddressRegister).SignedBits(20, 24, offset).Bit(45).Bits(
                     48, 3, 4 /* B32 */),
                 "STG");
    }
}

enum class Push
{
    None,
    Ssy,
    Pbk,
    Pcnt,
};

class Generator
{
public:
    Generator(std::uint64_t seed, const std::vector<const Form*>& forms) : rng_(seed), forms_(forms) {}

    struct Context
    {
        std::uint32_t Depth = 0;
        std::uint32_t Loops = 0;
        // The push that a BRK or CONT here would pop.
        Push Innermost = Push::None;
        // The end of the innermost BRA loop, when nothing was pushed since.
        int GotoLabel = -1;
    };

    Listing Program(std::uint32_t parts)
    {
        AddPrologue(out_);
        for (std::uint32_t part = 0; part < parts; part++)
        {
            Block(Context{}, 2 + rng_() % 3);
            AddCheckpoint(out_, part);
        }
        return std::move(out_);
    }

private:
    std::mt19937_64 rng_;
    const std::vector<const Form*>& forms_;
    Listing out_;

    std::uint32_t Pick(std::uint32_t count) { return static_cast<std::uint32_t>(rng_() % count); }
    std::uint32_t DataRegister() { return Pick(DataRegisters); }

    // A data-dependent condition: a predicate as it stands, or one set
    // afresh by comparing data registers.
    Guard Condition()
    {
        Guard guard{Pick(6), Pick(2) == 0};
        if (Pick(2) == 0)
        {
            const auto compare = static_cast<IComp>(1 + Pick(6));
            out_.Add(Words::Isetp(guard.Pred, DataRegister(), compare, Pick(8) == 0 ? RZ : DataRegister()),
                     "ISETP");
        }
        return guard;
    }

    void Alu(std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; i++)
        {
            const Form& form = *forms_[rng_() % forms_.size()];
            out_.Add(EmittableWord(form, rng_, false, DataRegisters), form.Name);
        }
    }

    void Block(const Context& context, std::uint32_t statements)
    {
        for (std::uint32_t i = 0; i < statements; i++)
        {
            Statement(context);
        }
    }

    void Statement(const Context& context)
    {
        const bool nest = context.Depth < 4;
        switch (Pick(11))
        {
        case 0:
        case 1:
            Alu(1 + Pick(3));
            return;
        case 2:
            return nest ? IfBra(context) : Alu(1);
        case 3:
            return nest ? IfSsy(context) : Alu(1);
        case 4:
        case 5:
            if (nest && context.Loops < MaxLoopDepth)
            {
                switch (Pick(4))
                {
                case 0:
                    return LoopBra(context, false);
                case 1:
                    return LoopBra(context, true);
                case 2:
                    return LoopPbk(context);
                default:
                    return LoopPcnt(context);
                }
            }
            return Alu(1);
        case 6:
        case 7:
        case 8:
            return Leave(context);
        case 9:
            if (Pick(3) == 0)
            {
                const Guard guard = Condition();
                out_.Add(Guarded(Words::Exit(), guard), "EXIT");
                return;
            }
            return Alu(1);
        default:
            Alu(1);
            return;
        }
    }

    // A guarded BRK, CONT or BRA out of a loop, where one may stand.
    void Leave(const Context& context)
    {
        if (context.Innermost == Push::Pbk || context.Innermost == Push::Pcnt)
        {
            const Guard guard = Condition();
            const bool brk = context.Innermost == Push::Pbk;
            out_.Add(Guarded(Words::Pop(brk ? &InstEmit::Brk : &InstEmit::Cont), guard), brk ? "BRK" : "CONT");
        }
        else if (context.GotoLabel >= 0)
        {
            const Guard guard = Condition();
            out_.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), guard), "BRA", context.GotoLabel);
        }
        else
        {
            Alu(1);
        }
    }

    Context Inner(const Context& context, Push push) const
    {
        Context inner = context;
        inner.Depth++;
        if (push != Push::None)
        {
            inner.Innermost = push;
            inner.GotoLabel = -1;
        }
        return inner;
    }

    // if (c) { ... } [else { ... }] by forward branches, the branch on a
    // predicate or on a condition-code test of the flags.
    void IfBra(const Context& context)
    {
        const int otherwise = out_.NewLabel();
        const int end = out_.NewLabel();
        const bool hasElse = Pick(2) == 0;
        if (Pick(4) == 0)
        {
            out_.Add(Encode(&InstEmit::Bra).Ccc(1 + Pick(14)), "BRA.CC", otherwise);
        }
        else
        {
            Guard guard = Condition();
            guard.Negated = !guard.Negated;
            out_.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), guard), "BRA", otherwise);
        }
        Block(Inner(context, Push::None), 1 + Pick(2));
        if (hasElse)
        {
            out_.Add(Encode(&InstEmit::Bra).Ccc(Words::CccT), "BRA", end);
        }
        out_.Place(otherwise);
        if (hasElse)
        {
            Block(Inner(context, Push::None), 1 + Pick(2));
        }
        out_.Place(end);
    }

    // if (c) { ... } [else { ... }] between SSY and SYNC.
    void IfSsy(const Context& context)
    {
        const int end = out_.NewLabel();
        out_.Add(Encode(&InstEmit::Ssy), "SSY", end);
        Guard guard = Condition();
        guard.Negated = !guard.Negated;
        if (Pick(2) == 0)
        {
            out_.Add(Guarded(Words::Pop(&InstEmit::Sync), guard), "SYNC");
            Block(Inner(context, Push::Ssy), 1 + Pick(2));
            out_.Add(Words::Pop(&InstEmit::Sync), "SYNC");
        }
        else
        {
            const int otherwise = out_.NewLabel();
            out_.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), guard), "BRA", otherwise);
            Block(Inner(context, Push::Ssy), 1 + Pick(2));
            out_.Add(Words::Pop(&InstEmit::Sync), "SYNC");
            out_.Place(otherwise);
            Block(Inner(context, Push::Ssy), 1 + Pick(2));
            out_.Add(Words::Pop(&InstEmit::Sync), "SYNC");
        }
        out_.Place(end);
    }

    // counter = (data & 3) + 1
    std::uint32_t StartCounter(const Context& context)
    {
        const std::uint32_t counter = CounterRegister + context.Loops;
        if (std::getenv("CONTROL_FLOW_UNIFORM_LOOPS") != nullptr)
        {
            out_.Add(Encode(&InstEmit::Mov32i).Rd(counter).Imm32(1 + Pick(4)), "MOV32I");
            return counter;
        }
        out_.Add(Encode(&InstEmit::Lop32i).Rd(counter).Ra(DataRegister()).Imm32(3).Bits(53, 2, 0 /* AND */),
                 "LOP32I.AND");
        out_.Add(Encode(&InstEmit::Iadd32i).Rd(counter).Ra(counter).Imm32(1), "IADD32I");
        return counter;
    }

    void CountDown(std::uint32_t counter, IComp exitWhen)
    {
        out_.Add(Encode(&InstEmit::Iadd32i).Rd(counter).Ra(counter).Imm32(0xFFFFFFFFu), "IADD32I");
        out_.Add(Words::Isetp(LoopPredicate, counter, exitWhen, RZ), "ISETP");
    }

    Context LoopBody(const Context& context, Push push, int gotoLabel) const
    {
        Context inner = Inner(context, push);
        inner.Loops++;
        if (push == Push::None)
        {
            inner.GotoLabel = gotoLabel;
        }
        return inner;
    }

    // do { ... } while (--counter > 0), or while (counter > 0) { ...;
    // --counter; }, by backward branches.
    void LoopBra(const Context& context, bool testFirst)
    {
        const std::uint32_t counter = StartCounter(context);
        const int top = out_.NewLabel();
        const int after = out_.NewLabel();
        out_.Place(top);
        if (testFirst)
        {
            out_.Add(Words::Isetp(LoopPredicate, counter, IComp::Le, RZ), "ISETP");
            out_.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), {LoopPredicate, false}), "BRA", after);
            Block(LoopBody(context, Push::None, after), 1 + Pick(3));
            CountDown(counter, IComp::Gt);
            out_.Add(Encode(&InstEmit::Bra).Ccc(Words::CccT), "BRA", top);
        }
        else
        {
            Block(LoopBody(context, Push::None, after), 1 + Pick(3));
            CountDown(counter, IComp::Gt);
            out_.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), {LoopPredicate, false}), "BRA", top);
        }
        out_.Place(after);
    }

    // PBK after; top: ...; if (--counter <= 0) BRK; BRA top; after:
    void LoopPbk(const Context& context)
    {
        const std::uint32_t counter = StartCounter(context);
        const int top = out_.NewLabel();
        const int after = out_.NewLabel();
        out_.Add(Encode(&InstEmit::Pbk), "PBK", after);
        out_.Place(top);
        Block(LoopBody(context, Push::Pbk, -1), 1 + Pick(3));
        CountDown(counter, IComp::Le);
        out_.Add(Guarded(Words::Pop(&InstEmit::Brk), {LoopPredicate, false}), "BRK");
        out_.Add(Encode(&InstEmit::Bra).Ccc(Words::CccT), "BRA", top);
        out_.Place(after);
    }

    // PBK after; top: PCNT next; ...; CONT; next: if (--counter <= 0) BRK;
    // BRA top; after:
    void LoopPcnt(const Context& context)
    {
        const std::uint32_t counter = StartCounter(context);
        const int top = out_.NewLabel();
        const int next = out_.NewLabel();
        const int after = out_.NewLabel();
        out_.Add(Encode(&InstEmit::Pbk), "PBK", after);
        out_.Place(top);
        out_.Add(Encode(&InstEmit::Pcnt), "PCNT", next);
        Block(LoopBody(context, Push::Pcnt, -1), 1 + Pick(3));
        out_.Add(Words::Pop(&InstEmit::Cont), "CONT");
        out_.Place(next);
        CountDown(counter, IComp::Le);
        out_.Add(Guarded(Words::Pop(&InstEmit::Brk), {LoopPredicate, false}), "BRK");
        out_.Add(Encode(&InstEmit::Bra).Ccc(Words::CccT), "BRA", top);
        out_.Place(after);
    }
};

// Constant buffer 3: the words constant-buffer operands read, then each
// invocation's inputs.
std::vector<std::uint32_t> RandomInputs(std::uint64_t seed)
{
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    static const std::uint32_t limits[] = {0u, 1u, 2u, 3u, 31u, 32u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                           0xFFFFu, 0x10000u, 0x8000u};
    std::vector<std::uint32_t> inputs(OperandWords + InputStride * Invocations);
    for (std::uint32_t& value : inputs)
    {
        switch (rng() % 3)
        {
        case 0:
            value = limits[rng() % std::size(limits)];
            break;
        case 1:
            value = static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 17) - 8);
            break;
        default:
            value = static_cast<std::uint32_t>(rng());
            break;
        }
    }
    for (std::uint32_t invocation = 0; invocation < Invocations; invocation++)
    {
        const std::uint32_t base = OperandWords + InputStride * invocation;
        inputs[base + PredicateRegister] = static_cast<std::uint32_t>(rng() & 0x7F);
        inputs[base + FlagRegister] = static_cast<std::uint32_t>(rng() & 0xF);
    }
    return inputs;
}

constexpr std::size_t OutputWords = OutputStride * Invocations;

// The output words as the IR interpreter computes them, one invocation at a
// time.
std::vector<std::uint32_t> Interpret(const std::vector<std::uint64_t>& code, const std::vector<std::uint32_t>& inputs)
{
    std::vector<std::uint32_t> words(OutputWords);
    for (std::uint32_t invocation = 0; invocation < Invocations; invocation++)
    {
        EmitterHarness harness;
        harness.Accessor.LocalSize = {Invocations, 1, 1};
        harness.Emit(code);
        harness.Interpreter.SetConstantBuffer(0, ConstantBuffer0());
        harness.Interpreter.SetConstantBuffer(InputSlot, Bytes(inputs, 0));
        harness.Interpreter.SetIoDefault(Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind::Input,
                                         IoVariable::ThreadId, 0);
        harness.Interpreter.SetInput(IoVariable::ThreadId, {0}, invocation);
        harness.Run();
        for (std::uint32_t i = 0; i < OutputStride; i++)
        {
            const std::size_t word = OutputStride * invocation + i;
            words[word] = harness.Interpreter.GlobalWord(OutputAddress + 4 * word);
        }
    }
    return words;
}

// The inputs with every invocation but those in `keep` (a mask) given the
// inputs of `invocation`: where all invocations take the same inputs, their
// paths do not diverge.
std::vector<std::uint32_t> WithInputsOf(std::vector<std::uint32_t> inputs, std::uint32_t invocation,
                                        std::uint32_t keep = 0)
{
    for (std::uint32_t other = 0; other < Invocations; other++)
    {
        if ((keep >> other & 1) != 0)
        {
            continue;
        }
        for (std::uint32_t r = 0; r < InputStride; r++)
        {
            inputs.at(OperandWords + InputStride * other + r) = inputs.at(OperandWords + InputStride * invocation + r);
        }
    }
    return inputs;
}

using DriverSuite = DriverOnlyTestSuite<>;

class RandomControlFlowExecutionTest : public DriverSuite
{
protected:
    // The differences between the interpreter, the module and the GLSL text
    // on the program; empty when they agree.
    static std::string Compare(const Listing& listing, const std::vector<std::uint32_t>& inputs)
    {
        const std::vector<std::uint64_t> code = listing.Resolved();
        std::vector<std::uint32_t> model;
        try
        {
            model = Interpret(code, inputs);
        }
        catch (const std::exception& error)
        {
            return std::string("the interpreter fails: ") + error.what() + "\n" + listing.Text();
        }
        const HostRun spirv = RunOnHost(*harness_, code, inputs, TargetLanguage::Spirv, OutputWords, Invocations);
        const HostRun glsl = RunOnHost(*harness_, code, inputs, TargetLanguage::Glsl, OutputWords, Invocations);
        if (!spirv.Failure.empty() || !glsl.Failure.empty())
        {
            return "module: " + spirv.Failure + "; GLSL: " + glsl.Failure + "\n" + listing.Text();
        }
        std::ostringstream text;
        for (std::size_t i = 0; i < OutputWords; i++)
        {
            if (model[i] != spirv.Words[i] || spirv.Words[i] != glsl.Words[i])
            {
                text << "  invocation " << i / OutputStride << " part " << (i % OutputStride) / StateWords
                     << " word " << (i % OutputStride) % StateWords << ": interpreter " << Hex(model[i])
                     << ", module " << Hex(spirv.Words[i]) << ", GLSL " << Hex(glsl.Words[i]) << "\n";
            }
        }
        if (text.str().empty())
        {
            return "";
        }
        return text.str() + listing.Text();
    }

    // With CONTROL_FLOW_ALONE set: the invocations whose words still differ
    // when every invocation takes their inputs. A difference that is gone
    // there needs other invocations to take other paths; the programs have
    // no operation between invocations, so that is the CPU driver's (see
    // DISABLED_DriverKeepsLoopValuesOfInvocationsThatLeft).
    static std::string Alone(const Listing& listing, std::uint64_t seed)
    {
        if (std::getenv("CONTROL_FLOW_ALONE") == nullptr)
        {
            return "";
        }
        std::string alone = "differing alone:";
        for (std::uint32_t invocation = 0; invocation < Invocations; invocation++)
        {
            const std::string report = Compare(listing, WithInputsOf(RandomInputs(seed), invocation));
            if (report.find("  invocation " + std::to_string(invocation) + " ") != std::string::npos)
            {
                alone += " " + std::to_string(invocation);
            }
        }
        return alone + "\n";
    }

    // Runs the seeds' programs; returns the reports of those that differ.
    static std::vector<std::string> Differences(std::uint64_t firstSeed, std::size_t seeds, std::uint32_t parts)
    {
        const std::vector<const Form*> forms = IntegerForms();
        std::vector<std::string> reports;
        for (std::uint64_t seed = firstSeed; seed < firstSeed + seeds; seed++)
        {
            const Listing listing = Generator(seed, forms).Program(parts);
            if (std::string report = Compare(listing, RandomInputs(seed)); !report.empty())
            {
                reports.push_back("seed " + std::to_string(seed) + ":\n" + Alone(listing, seed) + report);
            }
        }
        return reports;
    }
};

// Twenty programs of three parts, sixteen invocations each: the module, its
// GLSL text and the interpreter agree. Seed 7 is left out: see
// DISABLED_Seed7.
TEST_F(RandomControlFlowExecutionTest, ModuleGlslTextAndInterpreterAgree)
{
    // Seeds 1-6 and 8-21.
    for (const auto& [first, seeds] : {std::pair<std::uint64_t, std::size_t>{1, 6}, {8, 14}})
    {
        for (const std::string& report : Differences(first, seeds, MaxParts))
        {
            ADD_FAILURE() << report;
        }
    }
}

// Left out of ModuleGlslTextAndInterpreterAgree for a fault of the CPU
// driver, not of the translation: in invocation 10 the module and the GLSL
// text both leave P3 clear after the PCNT/CONT loop of part 2, where the
// guest sets it in the loop's last pass (ISETP.GT P3, R8 = 0x20, R0 =
// 0x1f). Invocations that leave a loop earlier than others get the value
// the others compute in their later passes; see
// DISABLED_DriverKeepsLoopValuesOfInvocationsThatLeft for the same in plain
// GLSL.
TEST_F(RandomControlFlowExecutionTest, DISABLED_Seed7)
{
    for (const std::string& report : Differences(7, 1, MaxParts))
    {
        ADD_FAILURE() << report;
    }
}

// The CPU driver's fault behind DISABLED_Seed7, without the translator: a
// value set in a loop and read after it, in an invocation that leaves the
// loop one pass before the others. Invocation 9 leaves after the first
// pass, where 0x00800000 > 0 holds; the others run a second pass, where it
// does not. Invocation 9 must store 1.
TEST_F(RandomControlFlowExecutionTest, DISABLED_DriverKeepsLoopValuesOfInvocationsThatLeft)
{
    const std::string text = R"(#version 450
layout (local_size_x = 16) in;
layout (set = 0, binding = 0, std430) buffer Out { uint data[]; } results;
layout (set = 0, binding = 1, std430) buffer In { float data[]; } values;
void main()
{
    uint i = gl_LocalInvocationID.x;
    int passes = i == 9u ? 1 : 2;
    int a = floatBitsToInt(values.data[0]);
    bool greater;
    do
    {
        greater = floatBitsToInt(values.data[1]) > a;
        a = floatBitsToInt(values.data[1]) * 7 + 1;
        passes--;
        if (passes <= 0) break;
    } while (true);
    results.data[i] = greater ? 1u : 0u;
}
)";
    std::vector<std::uint8_t> module;
    ASSERT_EQ(CompileGlsl(text, "comp", module), "");
    VulkanPipelineHarness::Resource out;
    out.Number = 0;
    out.Bytes.assign(4 * Invocations, 0);
    VulkanPipelineHarness::Resource in;
    in.Number = 1;
    in.Bytes = Bytes({0u, 0x00800000u}, 0);
    const VulkanPipelineHarness::Results results = harness_->RunCompute(module, {out, in}, {1, 1, 1});
    ASSERT_EQ(results.Failure, "");
    std::vector<std::uint32_t> words(Invocations);
    std::memcpy(words.data(), results.Resources[0].data(), 4 * words.size());
    for (std::uint32_t i = 0; i < words.size(); i++)
    {
        EXPECT_EQ(words[i], i == 9 ? 1u : 0u) << "invocation " << i;
    }
}

// For runs by hand (skipped unless CONTROL_FLOW_MINIMIZE is set to a
// seed): shrinks the seed's programs while the module, the GLSL text and
// the interpreter still give different values. Every invocation takes the
// inputs of invocation CONTROL_FLOW_INVOCATION (default 0), except those
// in the hex mask CONTROL_FLOW_KEEP; then ALU words are replaced by NOP;
// then, with CONTROL_FLOW_REMOVE, any word of the body is removed.
TEST_F(RandomControlFlowExecutionTest, Minimize)
{
    const char* seedText = std::getenv("CONTROL_FLOW_MINIMIZE");
    if (seedText == nullptr)
    {
        GTEST_SKIP();
    }
    const std::uint64_t seed = std::strtoull(seedText, nullptr, 10);
    const char* invocationText = std::getenv("CONTROL_FLOW_INVOCATION");
    const std::uint32_t invocation =
        invocationText ? static_cast<std::uint32_t>(std::strtoul(invocationText, nullptr, 10)) : 0;
    Listing listing = Generator(seed, IntegerForms()).Program(MaxParts);
    const char* keepText = std::getenv("CONTROL_FLOW_KEEP");
    const std::vector<std::uint32_t> inputs =
        WithInputsOf(RandomInputs(seed), invocation % Invocations,
                     keepText ? static_cast<std::uint32_t>(std::strtoul(keepText, nullptr, 16)) : 0);
    ASSERT_NE(Compare(listing, inputs), "") << "the seed's programs agree with these inputs";
    const std::uint64_t nop = Encode(&InstEmit::Nop);
    for (std::size_t i = 0; i < listing.Words.size(); i++)
    {
        const std::string& name = listing.Names[i];
        // The random ALU words have the form's name; the words of the
        // program's frame and control flow are named in capitals.
        if (name == "NOP" || std::none_of(name.begin(), name.end(), [](char c) { return std::islower(c) != 0; }))
        {
            continue;
        }
        Listing trial = listing;
        trial.Words[i] = nop;
        trial.Names[i] = "NOP";
        if (const std::string report = Compare(trial, inputs); report.starts_with("  invocation"))
        {
            listing = trial;
        }
    }
    Listing frame;
    AddPrologue(frame);
    const std::size_t prologue = frame.Words.size();
    for (bool removed = std::getenv("CONTROL_FLOW_REMOVE") != nullptr; removed;)
    {
        removed = false;
        for (std::size_t i = listing.Words.size(); i-- > prologue;)
        {
            const std::string& name = listing.Names[i];
            if (name == "STG" || name.starts_with("P2R"))
            {
                continue;
            }
            Listing trial = listing;
            trial.Words.erase(trial.Words.begin() + static_cast<std::ptrdiff_t>(i));
            trial.Names.erase(trial.Names.begin() + static_cast<std::ptrdiff_t>(i));
            trial.Targets.erase(trial.Targets.begin() + static_cast<std::ptrdiff_t>(i));
            for (std::size_t& at : trial.LabelAt)
            {
                at -= at > i ? 1 : 0;
            }
            if (const std::string report = Compare(trial, inputs); report.starts_with("  invocation"))
            {
                listing = trial;
                removed = true;
            }
        }
    }
    ADD_FAILURE() << Compare(listing, inputs);
}

// A longer search, for runs by hand (skipped unless CONTROL_FLOW_SEEDS is
// set): CONTROL_FLOW_FIRST (first seed), CONTROL_FLOW_UNIFORM_LOOPS (loop
// counters start from constants, the same in every invocation),
// RANDOM_PROGRAM_DUMP (prints the module and the GLSL text),
// CONTROL_FLOW_ALONE (reruns a differing program once per invocation with
// every invocation on its inputs and lists the invocations that still
// differ). Seeds past 21 meet the CPU driver's fault of DISABLED_Seed7 now
// and then (about 7% of seeds 1-200: 7, 33, 44, 53, 99, 101, 114, 119, 123,
// 129, 178, 181, 194, 198, none differing alone); see also
// DISABLED_ReducedSeedsOfTheDriversLoopFault.
TEST_F(RandomControlFlowExecutionTest, Explore)
{
    const char* seeds = std::getenv("CONTROL_FLOW_SEEDS");
    const char* first = std::getenv("CONTROL_FLOW_FIRST");
    if (seeds == nullptr)
    {
        GTEST_SKIP();
    }
    for (const std::string& report :
         Differences(first ? std::strtoull(first, nullptr, 10) : 1, std::strtoull(seeds, nullptr, 10), MaxParts))
    {
        ADD_FAILURE() << report;
    }
}

// SSY; @P4 SYNC; SSY; @P1 SYNC; MOV32I R4; SYNC, both SSYs to the same
// target: R4 keeps its input unless neither SYNC is taken. Where the
// last SYNC lands at some places of the code it becomes a branch to the
// target right after it, and the conditional SYNCs were dropped as
// redundant before them, although the target's phi of R4 tells their way
// from the last SYNC's. Each invocation takes its own P1 and P4 from the
// inputs of seed 427; filler words shift the SYNCs through every place.
TEST_F(RandomControlFlowExecutionTest, ConditionalSyncsToTheTargetOfTheLastSync)
{
    for (std::uint32_t fillers = 0; fillers < 3; fillers++)
    {
        SCOPED_TRACE(fillers);
        Listing out;
        AddPrologue(out);
        for (std::uint32_t i = 0; i < fillers; i++)
        {
            out.Add(Encode(&InstEmit::Mov32i).Rd(25).Imm32(7), "MOV32I");
        }
        const int end = out.NewLabel();
        out.Add(Encode(&InstEmit::Ssy), "SSY", end);
        out.Add(Guarded(Words::Pop(&InstEmit::Sync), {4, false}), "SYNC");
        out.Add(Encode(&InstEmit::Ssy), "SSY", end);
        out.Add(Guarded(Words::Pop(&InstEmit::Sync), {1, false}), "SYNC");
        out.Add(Encode(&InstEmit::Mov32i).Rd(4).Imm32(0x5A), "MOV32I");
        out.Add(Words::Pop(&InstEmit::Sync), "SYNC");
        out.Place(end);
        AddCheckpoint(out, 0);
        EXPECT_EQ(Compare(out, RandomInputs(427)), "");
    }
}

// A pop that may consume an inner or an outer push, reached after another
// pop took the inner one, must find the outer one (the program of
// FlowControlPushPopTest.APopFindsThePushBelowOneThatAnotherPopConsumed,
// with BRK): the early BRK taken, R1 = 10 + 100; not taken, the late BRK
// takes the inner push and then the outer one, R1 = 1 + 10 + 10 + 100. All
// invocations take the same path, so the driver's fault with invocations
// that leave a loop early stays out of it.
TEST_F(RandomControlFlowExecutionTest, APopFindsThePushBelowOneThatAnotherPopConsumed)
{
    for (bool taken : {false, true})
    {
        SCOPED_TRACE(taken);
        Listing out;
        AddPrologue(out);
        const int outer = out.NewLabel();
        const int inner = out.NewLabel();
        out.Add(Encode(&InstEmit::Mov32i).Rd(1).Imm32(0), "MOV32I");
        out.Add(Encode(&InstEmit::Mov32i).Rd(3).Imm32(50), "MOV32I");
        out.Add(Encode(&InstEmit::Pbk), "PBK", outer);
        out.Add(Encode(&InstEmit::Pbk), "PBK", inner);
        out.Add(Guarded(Words::Pop(&InstEmit::Brk), {0, false}), "BRK");
        out.Add(Encode(&InstEmit::Iadd32i).Rd(1).Ra(1).Imm32(1), "IADD32I");
        out.Place(inner);
        out.Add(Encode(&InstEmit::Iadd32i).Rd(1).Ra(1).Imm32(10), "IADD32I");
        // Only a pop that takes the inner push again gets past 50.
        out.Add(Words::Isetp(1, 1, IComp::Gt, 3), "ISETP");
        out.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), {1, false}), "BRA", outer);
        out.Add(Words::Pop(&InstEmit::Brk), "BRK");
        out.Place(outer);
        out.Add(Encode(&InstEmit::Iadd32i).Rd(1).Ra(1).Imm32(100), "IADD32I");
        AddCheckpoint(out, 0);

        std::vector<std::uint32_t> inputs = WithInputsOf(RandomInputs(1), 0);
        for (std::uint32_t invocation = 0; invocation < Invocations; invocation++)
        {
            inputs.at(OperandWords + InputStride * invocation + PredicateRegister) = taken ? 1 : 0;
        }
        const std::vector<std::uint32_t> model = Interpret(out.Resolved(), inputs);
        for (std::uint32_t invocation = 0; invocation < Invocations; invocation++)
        {
            EXPECT_EQ(model.at(OutputStride * invocation + 1), taken ? 110u : 121u) << invocation;
        }
        EXPECT_EQ(Compare(out, inputs), "");
    }
}

// Seeds 33 and 44 of the Explore runs, reduced to one loop of one word
// whose value is stored after the loop: each invocation runs the loop
// max(1, counter register & 3) times, and a loop word reads a value of the
// pass before. The CPU driver stores, from both the module and the GLSL
// text, what invocations that leave after fewer passes than others would
// compute in a pass after their last: the driver's fault of
// DISABLED_DriverKeepsLoopValuesOfInvocationsThatLeft. With
// LP_NATIVE_VECTOR_WIDTH=128 (four invocations a vector) invocations 0-3
// of seed 44 agree, as they leave together; in the seeds' whole programs,
// with every invocation on the same inputs, none differs. The fault comes
// and goes with the form around the loop: seed 44's loop meets it with the state stored
// three times after it, not once; in the whole program of seed 33 only
// the module's form meets it, the GLSL text's does not.
// - Seed 33: PBK loop; R8 = R0.H1 * R6.H1 + c[3][0x3c] + carry, setting
//   the carry. Invocations 0, 5, 11 and 13 run one pass with the carry of
//   their flags set and must store 0x0c8a46e0 (their product is 0); the
//   driver stores 0x0c8a46df, their sum of a second pass (the first
//   pass's carry-out is clear).
// - Seed 44: BRA loop; R0 = the high word of (R12:R5) << 15, R12 the
//   counter. Invocation 0 must store 0 (R12 = 0 in its last pass); the
//   driver stores 0xffff8000 (R12 = -1).
TEST_F(RandomControlFlowExecutionTest, DISABLED_ReducedSeedsOfTheDriversLoopFault)
{
    struct Case
    {
        std::uint64_t Seed;
        bool Pbk;
        std::uint32_t Counter;
        std::uint32_t CounterSource;
        std::uint64_t Word;
    };
    for (const Case& loop : {
             Case{33, true, 14, 6, 0x5173830c00f70008ull /* R8 = R0.H1 * R6.H1 + c[3][0x3c] + carry */},
             Case{44, false, 12, 5, 0x37f80603a8f70500ull /* R0 = high word of (R12:R5) << 15 */},
         })
    {
        SCOPED_TRACE(loop.Seed);
        Listing out;
        AddPrologue(out);
        const int top = out.NewLabel();
        const int after = out.NewLabel();
        if (loop.Pbk)
        {
            out.Add(Encode(&InstEmit::Pbk), "PBK", after);
        }
        out.Add(Encode(&InstEmit::Lop32i).Rd(loop.Counter).Ra(loop.CounterSource).Imm32(3).Bits(53, 2, 0 /* AND */),
                "LOP32I.AND");
        out.Place(top);
        out.Add(loop.Word, "ALU");
        out.Add(Encode(&InstEmit::Iadd32i).Rd(loop.Counter).Ra(loop.Counter).Imm32(0xFFFFFFFFu), "IADD32I");
        if (loop.Pbk)
        {
            out.Add(Words::Isetp(LoopPredicate, loop.Counter, IComp::Le, RZ), "ISETP");
            out.Add(Guarded(Words::Pop(&InstEmit::Brk), {LoopPredicate, false}), "BRK");
            out.Add(Encode(&InstEmit::Bra).Ccc(Words::CccT), "BRA", top);
        }
        else
        {
            out.Add(Words::Isetp(LoopPredicate, loop.Counter, IComp::Gt, RZ), "ISETP");
            out.Add(Guarded(Encode(&InstEmit::Bra).Ccc(Words::CccT), {LoopPredicate, false}), "BRA", top);
        }
        out.Place(after);
        for (std::uint32_t part = 0; part < MaxParts; part++)
        {
            AddCheckpoint(out, part);
        }
        EXPECT_EQ(Compare(out, RandomInputs(loop.Seed)), "");
    }
}

} // namespace
