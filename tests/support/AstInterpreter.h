#pragma once

#include "IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace KorvaneTest
{

// Runs a structured program so tests can check that structuring kept the
// behaviour of the IR it came from.
//
// The machine is an IrInterpreter: its state (memories, inputs and
// outputs, constant buffers, registers, entry arguments, texture results)
// is what the program reads and writes, and every instruction is carried
// out by the IR interpreter's own semantics, so both interpreters agree on
// what an instruction does. Set the state up and read the results through
// Machine(); the events and texture calls of a run are the machine's (the
// Operation pointers of its texture calls are not valid after the run).
//
// Control flow: If runs its body when its condition (low 32 bits) is not
// zero; Else (and ElseIf) run when the If before them did not; DoWhile runs
// its body, then tests its condition; LoopBreak leaves the innermost loop,
// LoopContinue goes to its condition test; Return ends the function;
// Discard ends the run. A goto (Branch operation) or a break or continue
// outside a loop is an error.
//
// Values: the IR interpreter's 64 raw bits per scalar; vector temporaries
// (the result of a multi-component texture sample or image load) hold up
// to four lanes. A local read before any assignment reads 0 and is counted
// in UnassignedReads(): after goto elimination a condition may read a
// variable whose definition the path skipped, where its value is unused.
//
// Calls: source 0 is the function's index; argument k is the call's
// source k + 1. Read arguments are copied in at the call; out-arguments
// are the caller's variables, written as the callee writes them.
class AstInterpreter
{
public:
    using AstBlock = Quelmar::Graphics::Shader::StructuredIr::AstBlock;
    using AstOperand = Quelmar::Graphics::Shader::StructuredIr::AstOperand;
    using AstOperation = Quelmar::Graphics::Shader::StructuredIr::AstOperation;
    using IAstNode = Quelmar::Graphics::Shader::StructuredIr::IAstNode;
    using StructuredProgramInfo = Quelmar::Graphics::Shader::StructuredIr::StructuredProgramInfo;

    AstInterpreter() = default;
    AstInterpreter(const AstInterpreter&) = delete;
    AstInterpreter& operator=(const AstInterpreter&) = delete;

    std::int64_t StepLimit = 1'000'000;

    IrInterpreter& Machine() { return machine_; }
    const IrInterpreter& Machine() const { return machine_; }

    // Runs function `entry` of the program. The machine state and the entry
    // function's locals persist across runs; the run's results start afresh.
    void Run(const StructuredProgramInfo& program, std::int32_t entry = 0);

    // Locals of the entry function (lane 0 of a vector).
    void SetLocal(const AstOperand* local, std::uint64_t value);
    std::uint64_t Value(const AstOperand* local) const;
    bool HasValue(const AstOperand* local) const;

    std::int64_t Steps() const { return steps_; }
    bool Discarded() const { return discarded_; }
    std::optional<std::uint64_t> ReturnValue() const { return returnValue_; }
    std::int64_t UnassignedReads() const { return unassignedReads_; }

private:
    struct Datum
    {
        std::array<std::uint64_t, 4> Lanes{};
        std::int32_t Count = 1;

        static Datum Scalar(std::uint64_t bits)
        {
            Datum value;
            value.Lanes[0] = bits;
            return value;
        }
    };

    struct Frame
    {
        std::unordered_map<const AstOperand*, Datum> Locals;
        // Null for the entry function.
        const AstOperation* Call = nullptr;
        Frame* Caller = nullptr;
        std::vector<Datum> Arguments;
        std::optional<std::uint64_t> ReturnValue;
    };

    enum class Flow
    {
        Normal,
        Break,
        Continue,
        Return,
        Stop,
    };

    Flow ExecuteBlock(const AstBlock& block, Frame& frame);
    Flow ExecuteChild(const AstBlock& child, Frame& frame, std::optional<bool>& previousTaken);
    Flow ExecuteStatement(const IAstNode& node, Frame& frame);

    Datum Evaluate(const IAstNode* node, Frame& frame);
    Datum EvaluateOperation(const AstOperation& op, Frame& frame, bool wantsResult);
    Datum Call(const AstOperation& op, Frame& frame);
    bool Condition(const IAstNode* node, Frame& frame);

    Datum Read(const AstOperand& operand, Frame& frame);
    void Write(const IAstNode* node, const Datum& value, Frame& frame);
    const IAstNode* ArgumentNode(std::int32_t index, const Frame& frame) const;

    // Carries out one instruction with the machine's semantics.
    std::vector<std::uint64_t> ExecuteOnMachine(const AstOperation& op,
                                                const std::vector<std::uint64_t>& sources,
                                                std::int32_t destCount);
    Quelmar::Graphics::Shader::IntermediateRepresentation::Operand* Scratch(std::size_t index);

    void Step();
    [[noreturn]] static void Fail(const std::string& message);

    IrInterpreter machine_;
    const StructuredProgramInfo* program_ = nullptr;
    std::unordered_map<const AstOperand*, Datum> entryLocals_;
    // Holds the use sets of the scratch operands (IR operands keep them in
    // the current arena); declared first, so it outlives them.
    Quelmar::Common::Arena scratchArena_;
    std::vector<std::unique_ptr<Quelmar::Graphics::Shader::IntermediateRepresentation::Operand>> scratch_;
    std::vector<Quelmar::Graphics::Shader::IntermediateRepresentation::Operand*> scratchOperands_;
    IrInterpreter::Frame scratchFrame_;
    std::int32_t callDepth_ = 0;

    std::int64_t steps_ = 0;
    bool discarded_ = false;
    std::optional<std::uint64_t> returnValue_;
    std::int64_t unassignedReads_ = 0;
};

} // namespace KorvaneTest
