#pragma once

#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/Module.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// A module emitter bound to one module: calling it appends the instruction
// to that module's current function and returns it. An empty emitter (no
// method) stands for "no instruction of this flavour".
template <typename... Args> class BoundEmitter
{
public:
    using Method = Spv::Builder::Instruction* (Spv::Builder::Module::*)(Args...);

    constexpr BoundEmitter() = default;
    constexpr BoundEmitter(Spv::Builder::Module* module, Method method) : module_(module), method_(method) {}

    bool IsEmpty() const { return method_ == nullptr; }

    // Fails with InvalidOperationException when the emitter is empty.
    Spv::Builder::Instruction* operator()(Args... args) const;

private:
    Spv::Builder::Module* module_ = nullptr;
    Method method_ = nullptr;
};

using Inst = Spv::Builder::Instruction*;
// (result type, x)
using UnaryEmitter = BoundEmitter<Inst, Inst>;
// (result type, x, y)
using BinaryEmitter = BoundEmitter<Inst, Inst, Inst>;
// (result type, x, y, z)
using TernaryEmitter = BoundEmitter<Inst, Inst, Inst, Inst>;
// (result type, base, insert, offset, count)
using QuaternaryEmitter = BoundEmitter<Inst, Inst, Inst, Inst, Inst>;
// (result type, pointer, memory scope, semantics, value)
using AtomicEmitter = BoundEmitter<Inst, Inst, Inst, Inst, Inst>;

// The module emitters the shared operator forms receive, bound to one
// context. The forms get their instruction from here and so never name an
// opcode themselves.
struct SpirvDelegates
{
    explicit SpirvDelegates(Spv::Builder::Module& module);

    UnaryEmitter GlslFAbs, GlslSAbs, GlslCeil, GlslCos, GlslExp2, GlslFloor, GlslLog2, FNegate, SNegate,
        GlslInverseSqrt, GlslRoundEven, GlslSin, GlslSqrt, GlslTrunc, LogicalNot, DPdx, DPdy, BitCount,
        BitReverse, Not;

    BinaryEmitter FOrdEqual, IEqual, FOrdGreaterThan, SGreaterThan, FOrdGreaterThanEqual, SGreaterThanEqual,
        FOrdLessThan, SLessThan, FOrdLessThanEqual, SLessThanEqual, FOrdNotEqual, INotEqual,
        UGreaterThanEqual, UGreaterThan, ULessThanEqual, ULessThan, FAdd, IAdd, FDiv, SDiv, GlslNMax,
        GlslSMax, GlslNMin, GlslSMin, FMod, FMul, IMul, FSub, ISub, LogicalAnd, LogicalNotEqual, LogicalOr,
        BitwiseAnd, BitwiseXor, BitwiseOr, ShiftLeftLogical, ShiftRightArithmetic, ShiftRightLogical,
        GlslUMax, GlslUMin;

    AtomicEmitter AtomicIAdd, AtomicAnd, AtomicSMin, AtomicUMin, AtomicSMax, AtomicUMax, AtomicOr,
        AtomicExchange, AtomicXor;

    TernaryEmitter GlslNClamp, GlslSClamp, GlslFma, BitFieldSExtract, BitFieldUExtract, GlslUClamp;

    QuaternaryEmitter BitFieldInsert;
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv

#include "Quelmar.Common/Exception.h"

template <typename... Args>
Spv::Builder::Instruction*
Quelmar::Graphics::Shader::CodeGen::Spirv::BoundEmitter<Args...>::operator()(Args... args) const
{
    if (method_ == nullptr)
    {
        throw Common::InvalidOperationException("The operation has no instruction of this type.");
    }
    return (module_->*method_)(args...);
}
