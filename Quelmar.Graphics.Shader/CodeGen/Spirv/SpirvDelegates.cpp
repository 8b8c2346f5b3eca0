/*
 * Binds the SPIR-V builder's instruction methods to one module, so that an instruction can be
 * handed around as a value. Each emitter pairs the module's address with a member function
 * pointer, and calling it runs that method on that module. The emitter types group methods by
 * operand count, so shared operator code can take, say, a float and an integer flavour of one
 * operation and call either the same way. Nothing is emitted while binding.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvDelegates.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using Spv::Builder::Module;

// The emitters keep the module's address, so the module must outlive this object and stay where it
// is. A method with the wrong number of operands fails to compile, but one of the same shape does
// not: swapping SDiv for FDiv would go unnoticed here. The FOrd comparisons, FOrdNotEqual
// included, yield false when an operand is NaN, and GlslNMin and GlslNMax prefer the operand that
// is not NaN. Members are initialised in the order of their declaration, which this list follows.
SpirvDelegates::SpirvDelegates(Module& module)
    : GlslFAbs(&module, &Module::GlslFAbs), GlslSAbs(&module, &Module::GlslSAbs),
      GlslCeil(&module, &Module::GlslCeil), GlslCos(&module, &Module::GlslCos),
      GlslExp2(&module, &Module::GlslExp2), GlslFloor(&module, &Module::GlslFloor),
      GlslLog2(&module, &Module::GlslLog2), FNegate(&module, &Module::FNegate),
      SNegate(&module, &Module::SNegate), GlslInverseSqrt(&module, &Module::GlslInverseSqrt),
      GlslRoundEven(&module, &Module::GlslRoundEven), GlslSin(&module, &Module::GlslSin),
      GlslSqrt(&module, &Module::GlslSqrt), GlslTrunc(&module, &Module::GlslTrunc),
      LogicalNot(&module, &Module::LogicalNot), DPdx(&module, &Module::DPdx), DPdy(&module, &Module::DPdy),
      BitCount(&module, &Module::BitCount), BitReverse(&module, &Module::BitReverse),
      Not(&module, &Module::Not), FOrdEqual(&module, &Module::FOrdEqual), IEqual(&module, &Module::IEqual),
      FOrdGreaterThan(&module, &Module::FOrdGreaterThan), SGreaterThan(&module, &Module::SGreaterThan),
      FOrdGreaterThanEqual(&module, &Module::FOrdGreaterThanEqual),
      SGreaterThanEqual(&module, &Module::SGreaterThanEqual), FOrdLessThan(&module, &Module::FOrdLessThan),
      SLessThan(&module, &Module::SLessThan), FOrdLessThanEqual(&module, &Module::FOrdLessThanEqual),
      SLessThanEqual(&module, &Module::SLessThanEqual), FOrdNotEqual(&module, &Module::FOrdNotEqual),
      INotEqual(&module, &Module::INotEqual), UGreaterThanEqual(&module, &Module::UGreaterThanEqual),
      UGreaterThan(&module, &Module::UGreaterThan), ULessThanEqual(&module, &Module::ULessThanEqual),
      ULessThan(&module, &Module::ULessThan), FAdd(&module, &Module::FAdd), IAdd(&module, &Module::IAdd),
      FDiv(&module, &Module::FDiv), SDiv(&module, &Module::SDiv), GlslNMax(&module, &Module::GlslNMax),
      GlslSMax(&module, &Module::GlslSMax), GlslNMin(&module, &Module::GlslNMin),
      GlslSMin(&module, &Module::GlslSMin), FMod(&module, &Module::FMod), FMul(&module, &Module::FMul),
      IMul(&module, &Module::IMul), FSub(&module, &Module::FSub), ISub(&module, &Module::ISub),
      LogicalAnd(&module, &Module::LogicalAnd), LogicalNotEqual(&module, &Module::LogicalNotEqual),
      LogicalOr(&module, &Module::LogicalOr), BitwiseAnd(&module, &Module::BitwiseAnd),
      BitwiseXor(&module, &Module::BitwiseXor), BitwiseOr(&module, &Module::BitwiseOr),
      ShiftLeftLogical(&module, &Module::ShiftLeftLogical),
      ShiftRightArithmetic(&module, &Module::ShiftRightArithmetic),
      ShiftRightLogical(&module, &Module::ShiftRightLogical), GlslUMax(&module, &Module::GlslUMax),
      GlslUMin(&module, &Module::GlslUMin), AtomicIAdd(&module, &Module::AtomicIAdd),
      AtomicAnd(&module, &Module::AtomicAnd), AtomicSMin(&module, &Module::AtomicSMin),
      AtomicUMin(&module, &Module::AtomicUMin), AtomicSMax(&module, &Module::AtomicSMax),
      AtomicUMax(&module, &Module::AtomicUMax), AtomicOr(&module, &Module::AtomicOr),
      AtomicExchange(&module, &Module::AtomicExchange), AtomicXor(&module, &Module::AtomicXor),
      GlslNClamp(&module, &Module::GlslNClamp), GlslSClamp(&module, &Module::GlslSClamp),
      GlslFma(&module, &Module::GlslFma), BitFieldSExtract(&module, &Module::BitFieldSExtract),
      BitFieldUExtract(&module, &Module::BitFieldUExtract), GlslUClamp(&module, &Module::GlslUClamp),
      BitFieldInsert(&module, &Module::BitFieldInsert)
{
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
