#pragma once

#include "Quelmar.Graphics.Shader/Decoders/Register.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

// Turns the register file a guest function shares with its callers into
// explicit arguments: the registers it may read before writing come in, the
// registers it may write go out, and every call passes them.
class RegisterUsage
{
public:
    // A set of guest registers: general registers in words 0-3, predicates
    // in word 4, condition flags in word 5.
    struct RegisterMask
    {
        std::array<std::uint64_t, 6> Words{};

        static RegisterMask All();

        RegisterMask operator&(const RegisterMask& other) const;
        RegisterMask operator|(const RegisterMask& other) const;
        RegisterMask operator~() const;
        RegisterMask& operator&=(const RegisterMask& other) { return *this = *this & other; }
        RegisterMask& operator|=(const RegisterMask& other) { return *this = *this | other; }
        bool operator==(const RegisterMask&) const = default;

        // Word i (0-5); others are an ArgumentOutOfRangeException naming "index".
        std::uint64_t GetMask(std::int32_t index) const;
        bool Empty() const;
    };

    struct FunctionRegisterUsage
    {
        std::vector<Decoders::Register> InArguments;
        std::vector<Decoders::Register> OutArguments;
    };

    RegisterUsage() = delete;

    // Analyses a callable function, inserts its argument copies and returns
    // the two register lists.
    static FunctionRegisterUsage RunPass(ControlFlowGraph& cfg);

    // Analyses every callable function of a program (graph i is function
    // i; function 0, the entry, keeps an empty usage) and fixes up every
    // call; a later FixupCalls leaves those calls alone. What a called
    // function passes to its own callees belongs to its usage, so callees
    // are analysed first. The functions of a cycle of calls (recursion) are
    // analysed together until their usages stop growing, so that every call
    // in the cycle passes the registers its callee takes.
    static std::vector<FunctionRegisterUsage> RunPass(std::span<ControlFlowGraph> graphs);

    // Gives every call the callee's registers as extra sources and
    // destinations. A call to a function without an entry in `usages` (the
    // entry function, or an id out of range) passes none. A call that has
    // destinations already was fixed up before and is left as it is.
    static void FixupCalls(std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                           std::span<const FunctionRegisterUsage> usages);

    static RegisterMask GetMask(Decoders::Register reg);
    static bool EndsWithReturn(const IntermediateRepresentation::BasicBlock* block);

    static void LoadLocals(IntermediateRepresentation::BasicBlock* block, const RegisterMask& mask,
                           std::vector<Decoders::Register>& inArguments);
    static void StoreLocals(IntermediateRepresentation::BasicBlock* block, const RegisterMask& mask,
                            std::int32_t firstArgument, std::vector<Decoders::Register>& outArguments);

    // The registers of a mask in argument order.
    static std::vector<Decoders::Register> GetRegisters(const RegisterMask& mask);

private:
    // The registers a function takes in and gives back.
    struct UsageMasks
    {
        RegisterMask Inputs;
        RegisterMask Outputs;

        bool operator==(const UsageMasks&) const = default;
    };

    // The usage of a function, without changing it. A call not fixed up yet
    // reads and writes what `callees` (indexed by function id) holds for its
    // callee; one outside `callees` reads and writes nothing.
    static UsageMasks Analyse(const ControlFlowGraph& cfg, std::span<const UsageMasks> callees);
    // Inserts the argument copies of `masks` and returns the two lists.
    static FunctionRegisterUsage InsertCopies(ControlFlowGraph& cfg, const UsageMasks& masks);
};

} // namespace Quelmar::Graphics::Shader::Translation
