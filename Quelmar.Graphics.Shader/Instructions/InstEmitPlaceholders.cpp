#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

// Emitters not written yet. Each family replaces its stand-ins with real
// bodies in a file of its own and deletes them here.

namespace Quelmar::Graphics::Shader::Instructions
{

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
