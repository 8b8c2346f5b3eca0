/*
 * Gives each listed opcode an emitter that hands the context and a fixed message to
 * LogUnimplemented and returns, so the instruction acts as a no-op apart from its note. The
 * handlers have the same signature as working emitters such as Vmad or Shfl, but they do not call
 * GetOp, so the instruction's registers, predicates and immediates are not looked at. They hold no
 * state and do not call each other, so their order here does not matter.
 */
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

// Instructions the translator does not support. Each occurrence adds a note
// and emits no IR, so the program still translates; the instruction's
// destinations keep their previous values.

namespace Quelmar::Graphics::Shader::Instructions
{

// The text is a constant with the handler's name and no operand or address in it, so two different
// AtomsCas instructions in one shader pass the same message.
void InstEmit::AtomsCas(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction AtomsCas is not implemented.");
}

// No Copy to a Reg or Pred is made: a register that held 7 before this instruction still holds 7
// for the code after it.
void InstEmit::B2r(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction B2r is not implemented.");
}

void InstEmit::Bpt(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Bpt is not implemented.");
}

// Cctl, Cctll and Cctlt have separate handlers and texts, so the note tells which of the three the
// shader contained.
void InstEmit::Cctl(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Cctl is not implemented.");
}

void InstEmit::Cctll(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Cctll is not implemented.");
}

void InstEmit::Cctlt(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Cctlt is not implemented.");
}

// No placeholder such as Const(0) is written to a destination, so later reads cannot rely on a
// zero here.
void InstEmit::Cs2r(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Cs2r is not implemented.");
}

void InstEmit::FchkR(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction FchkR is not implemented.");
}

void InstEmit::FchkI(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction FchkI is not implemented.");
}

void InstEmit::FchkC(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction FchkC is not implemented.");
}

void InstEmit::Getcrsptr(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Getcrsptr is not implemented.");
}

void InstEmit::Getlmembase(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Getlmembase is not implemented.");
}

void InstEmit::Ide(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Ide is not implemented.");
}

void InstEmit::IdpR(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction IdpR is not implemented.");
}

void InstEmit::IdpC(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction IdpC is not implemented.");
}

// The four Imadsp texts differ only in the ending R, I, C or Rc, which is what identifies the
// operand form in the note. A handler copied from this one needs its string changed together with
// its name.
void InstEmit::ImadspR(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction ImadspR is not implemented.");
}

void InstEmit::ImadspI(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction ImadspI is not implemented.");
}

void InstEmit::ImadspC(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction ImadspC is not implemented.");
}

void InstEmit::ImadspRc(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction ImadspRc is not implemented.");
}

// The handler adds no branch or call operation and returns normally, as Jmp and Jmx below do, so
// nothing emitted here redirects the flow of the shader.
void InstEmit::Jcal(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Jcal is not implemented.");
}

void InstEmit::Jmp(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Jmp is not implemented.");
}

void InstEmit::Jmx(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Jmx is not implemented.");
}

void InstEmit::Ld(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Ld is not implemented.");
}

void InstEmit::Lepc(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Lepc is not implemented.");
}

void InstEmit::Longjmp(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Longjmp is not implemented.");
}

void InstEmit::Pexit(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Pexit is not implemented.");
}

void InstEmit::Pixld(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Pixld is not implemented.");
}

void InstEmit::Plongjmp(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Plongjmp is not implemented.");
}

void InstEmit::R2b(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction R2b is not implemented.");
}

void InstEmit::Ram(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Ram is not implemented.");
}

void InstEmit::Rtt(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Rtt is not implemented.");
}

void InstEmit::Sam(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Sam is not implemented.");
}

void InstEmit::Setcrsptr(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Setcrsptr is not implemented.");
}

void InstEmit::Setlmembase(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Setlmembase is not implemented.");
}

void InstEmit::St(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction St is not implemented.");
}

void InstEmit::Stp(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Stp is not implemented.");
}

// InstEmitTextureHelper is not involved: no coordinates are read and GetBinding is not called, so
// this handler requests no texture binding.
void InstEmit::Txa(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Txa is not implemented.");
}

// Unlike Vmad and Vmnmx, this reads no operand through Extend or GetVideoB, so the selected parts
// and their signedness play no role.
void InstEmit::Vabsdiff(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Vabsdiff is not implemented.");
}

void InstEmit::Vabsdiff4(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Vabsdiff4 is not implemented.");
}

void InstEmit::Vadd(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Vadd is not implemented.");
}

// Vsetp is a separate, working emitter that builds a comparison and sets a predicate pair; this
// one does neither.
void InstEmit::Vset(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Vset is not implemented.");
}

void InstEmit::Vshl(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Vshl is not implemented.");
}

// Votevtg and Depbar also emit no IR, but they fetch their op and log nothing. The handlers here
// do the opposite, so only these leave a trace of the skipped instruction.
void InstEmit::Vshr(Translation::EmitterContext& context)
{
    LogUnimplemented(context, "Shader instruction Vshr is not implemented.");
}

} // namespace Quelmar::Graphics::Shader::Instructions
