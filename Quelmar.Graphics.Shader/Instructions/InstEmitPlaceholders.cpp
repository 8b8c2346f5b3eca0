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

} // namespace Quelmar::Graphics::Shader::Instructions
