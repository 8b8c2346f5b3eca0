#pragma once

#include "Spv.Builder/Specification.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace KorvaneTest
{

// A generated SPIR-V module read back for checks that follow values through
// the code: instructions by id, the function code in order, and an
// evaluator for the straight-line integer arithmetic the generators emit
// (address computations), so a test can check what the code computes rather
// than how it is spelled.
class GeneratedModule
{
public:
    using Op = Spv::Specification::Op;

    struct Instruction
    {
        Op Opcode = Op::OpNop;
        std::uint32_t ResultType = 0;
        std::uint32_t Id = 0;
        // The words after the result id (or after the opcode word when the
        // instruction has no result).
        std::vector<std::uint32_t> Operands;
    };

    explicit GeneratedModule(std::span<const std::uint8_t> bytes);

    // Every instruction in module order.
    const std::vector<Instruction>& Instructions() const { return instructions_; }
    // The instruction that defines `id`; fails the lookup with an exception
    // when there is none.
    const Instruction& Def(std::uint32_t id) const;
    // Instructions with the opcode, in module order.
    std::vector<const Instruction*> All(Op opcode) const;
    // The first instruction of the opcode.
    const Instruction& First(Op opcode) const;
    // The 32-bit value of an OpConstant, if `id` is one.
    std::optional<std::uint32_t> ConstantValue(std::uint32_t id) const;

    // Answers an OpLoad: through an OpAccessChain whose last index is known
    // (the chain's base variable id and that index), or through a pointer
    // made from a known address (variable 0 and the address).
    using LoadFunction = std::function<std::uint32_t(std::uint32_t variable, std::uint64_t index)>;

    // Evaluates the function code in order with the integer, boolean and
    // pointer-conversion instructions the device-address code uses.
    // Instructions of other kinds are skipped; values that depend on them
    // stay unknown. Returns the values by id.
    std::map<std::uint32_t, std::uint64_t> Evaluate(const LoadFunction& load) const;

private:
    std::vector<Instruction> instructions_;
    std::map<std::uint32_t, std::size_t> definitions_;
};

} // namespace KorvaneTest
