#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

// Emitters not written yet. Each family replaces its stand-ins with real
// bodies in a file of its own and deletes them here.

namespace Quelmar::Graphics::Shader::Instructions
{

void InstEmit::Al2p(Translation::EmitterContext& context)
{
    NotImplemented(context, "Al2p");
}

void InstEmit::Ald(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ald");
}

void InstEmit::Ast(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ast");
}

void InstEmit::Atom(Translation::EmitterContext& context)
{
    NotImplemented(context, "Atom");
}

void InstEmit::AtomCas(Translation::EmitterContext& context)
{
    NotImplemented(context, "AtomCas");
}

void InstEmit::Atoms(Translation::EmitterContext& context)
{
    NotImplemented(context, "Atoms");
}

void InstEmit::Bar(Translation::EmitterContext& context)
{
    NotImplemented(context, "Bar");
}

void InstEmit::Depbar(Translation::EmitterContext& context)
{
    NotImplemented(context, "Depbar");
}

void InstEmit::F2fR(Translation::EmitterContext& context)
{
    NotImplemented(context, "F2fR");
}

void InstEmit::F2fI(Translation::EmitterContext& context)
{
    NotImplemented(context, "F2fI");
}

void InstEmit::F2fC(Translation::EmitterContext& context)
{
    NotImplemented(context, "F2fC");
}

void InstEmit::F2iR(Translation::EmitterContext& context)
{
    NotImplemented(context, "F2iR");
}

void InstEmit::F2iI(Translation::EmitterContext& context)
{
    NotImplemented(context, "F2iI");
}

void InstEmit::F2iC(Translation::EmitterContext& context)
{
    NotImplemented(context, "F2iC");
}

void InstEmit::Fswzadd(Translation::EmitterContext& context)
{
    NotImplemented(context, "Fswzadd");
}

void InstEmit::I2fR(Translation::EmitterContext& context)
{
    NotImplemented(context, "I2fR");
}

void InstEmit::I2fI(Translation::EmitterContext& context)
{
    NotImplemented(context, "I2fI");
}

void InstEmit::I2fC(Translation::EmitterContext& context)
{
    NotImplemented(context, "I2fC");
}

void InstEmit::I2iR(Translation::EmitterContext& context)
{
    NotImplemented(context, "I2iR");
}

void InstEmit::I2iI(Translation::EmitterContext& context)
{
    NotImplemented(context, "I2iI");
}

void InstEmit::I2iC(Translation::EmitterContext& context)
{
    NotImplemented(context, "I2iC");
}

void InstEmit::Ipa(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ipa");
}

void InstEmit::Isberd(Translation::EmitterContext& context)
{
    NotImplemented(context, "Isberd");
}

void InstEmit::Ldc(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ldc");
}

void InstEmit::Ldg(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ldg");
}

void InstEmit::Ldl(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ldl");
}

void InstEmit::Lds(Translation::EmitterContext& context)
{
    NotImplemented(context, "Lds");
}

void InstEmit::Membar(Translation::EmitterContext& context)
{
    NotImplemented(context, "Membar");
}

void InstEmit::OutR(Translation::EmitterContext& context)
{
    NotImplemented(context, "OutR");
}

void InstEmit::OutI(Translation::EmitterContext& context)
{
    NotImplemented(context, "OutI");
}

void InstEmit::OutC(Translation::EmitterContext& context)
{
    NotImplemented(context, "OutC");
}

void InstEmit::Red(Translation::EmitterContext& context)
{
    NotImplemented(context, "Red");
}

void InstEmit::Shfl(Translation::EmitterContext& context)
{
    NotImplemented(context, "Shfl");
}

void InstEmit::Stg(Translation::EmitterContext& context)
{
    NotImplemented(context, "Stg");
}

void InstEmit::Stl(Translation::EmitterContext& context)
{
    NotImplemented(context, "Stl");
}

void InstEmit::Sts(Translation::EmitterContext& context)
{
    NotImplemented(context, "Sts");
}

void InstEmit::SuatomB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuatomB");
}

void InstEmit::Suatom(Translation::EmitterContext& context)
{
    NotImplemented(context, "Suatom");
}

void InstEmit::SuatomB2(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuatomB2");
}

void InstEmit::SuatomCasB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuatomCasB");
}

void InstEmit::SuatomCas(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuatomCas");
}

void InstEmit::SuldDB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuldDB");
}

void InstEmit::SuldD(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuldD");
}

void InstEmit::SuldB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuldB");
}

void InstEmit::Suld(Translation::EmitterContext& context)
{
    NotImplemented(context, "Suld");
}

void InstEmit::SuredB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SuredB");
}

void InstEmit::Sured(Translation::EmitterContext& context)
{
    NotImplemented(context, "Sured");
}

void InstEmit::SustDB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SustDB");
}

void InstEmit::SustD(Translation::EmitterContext& context)
{
    NotImplemented(context, "SustD");
}

void InstEmit::SustB(Translation::EmitterContext& context)
{
    NotImplemented(context, "SustB");
}

void InstEmit::Sust(Translation::EmitterContext& context)
{
    NotImplemented(context, "Sust");
}

void InstEmit::Tex(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tex");
}

void InstEmit::TexB(Translation::EmitterContext& context)
{
    NotImplemented(context, "TexB");
}

void InstEmit::Texs(Translation::EmitterContext& context)
{
    NotImplemented(context, "Texs");
}

void InstEmit::TexsF16(Translation::EmitterContext& context)
{
    NotImplemented(context, "TexsF16");
}

void InstEmit::Tld(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tld");
}

void InstEmit::TldB(Translation::EmitterContext& context)
{
    NotImplemented(context, "TldB");
}

void InstEmit::Tlds(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tlds");
}

void InstEmit::TldsF16(Translation::EmitterContext& context)
{
    NotImplemented(context, "TldsF16");
}

void InstEmit::Tld4(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tld4");
}

void InstEmit::Tld4B(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tld4B");
}

void InstEmit::Tld4s(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tld4s");
}

void InstEmit::Tld4sF16(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tld4sF16");
}

void InstEmit::Tmml(Translation::EmitterContext& context)
{
    NotImplemented(context, "Tmml");
}

void InstEmit::TmmlB(Translation::EmitterContext& context)
{
    NotImplemented(context, "TmmlB");
}

void InstEmit::Txd(Translation::EmitterContext& context)
{
    NotImplemented(context, "Txd");
}

void InstEmit::TxdB(Translation::EmitterContext& context)
{
    NotImplemented(context, "TxdB");
}

void InstEmit::Txq(Translation::EmitterContext& context)
{
    NotImplemented(context, "Txq");
}

void InstEmit::TxqB(Translation::EmitterContext& context)
{
    NotImplemented(context, "TxqB");
}

void InstEmit::Vote(Translation::EmitterContext& context)
{
    NotImplemented(context, "Vote");
}

void InstEmit::Votevtg(Translation::EmitterContext& context)
{
    NotImplemented(context, "Votevtg");
}

} // namespace Quelmar::Graphics::Shader::Instructions
