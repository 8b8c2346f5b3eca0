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

} // namespace Quelmar::Graphics::Shader::Instructions
