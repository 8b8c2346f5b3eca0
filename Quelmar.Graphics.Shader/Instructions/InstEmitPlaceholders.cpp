#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

// Emitters not written yet. Each family replaces its stand-ins with real
// bodies in a file of its own and deletes them here.

namespace Quelmar::Graphics::Shader::Instructions
{

// The name is passed as a literal that the compiler does not compare with the method, so a copied
// or renamed body needs both changed together. The parameter type is qualified because this file
// has no using directive for Translation; a body moved to a file that has one, such as the move
// emitters, may shorten it and still match the declaration.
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

void InstEmit::Bar(Translation::EmitterContext& context)
{
    NotImplemented(context, "Bar");
}

void InstEmit::DaddR(Translation::EmitterContext& context)
{
    NotImplemented(context, "DaddR");
}

void InstEmit::DaddI(Translation::EmitterContext& context)
{
    NotImplemented(context, "DaddI");
}

void InstEmit::DaddC(Translation::EmitterContext& context)
{
    NotImplemented(context, "DaddC");
}

void InstEmit::Depbar(Translation::EmitterContext& context)
{
    NotImplemented(context, "Depbar");
}

void InstEmit::DfmaR(Translation::EmitterContext& context)
{
    NotImplemented(context, "DfmaR");
}

void InstEmit::DfmaI(Translation::EmitterContext& context)
{
    NotImplemented(context, "DfmaI");
}

void InstEmit::DfmaC(Translation::EmitterContext& context)
{
    NotImplemented(context, "DfmaC");
}

void InstEmit::DfmaRc(Translation::EmitterContext& context)
{
    NotImplemented(context, "DfmaRc");
}

void InstEmit::DmnmxR(Translation::EmitterContext& context)
{
    NotImplemented(context, "DmnmxR");
}

void InstEmit::DmnmxI(Translation::EmitterContext& context)
{
    NotImplemented(context, "DmnmxI");
}

void InstEmit::DmnmxC(Translation::EmitterContext& context)
{
    NotImplemented(context, "DmnmxC");
}

void InstEmit::DmulR(Translation::EmitterContext& context)
{
    NotImplemented(context, "DmulR");
}

void InstEmit::DmulI(Translation::EmitterContext& context)
{
    NotImplemented(context, "DmulI");
}

void InstEmit::DmulC(Translation::EmitterContext& context)
{
    NotImplemented(context, "DmulC");
}

void InstEmit::DsetR(Translation::EmitterContext& context)
{
    NotImplemented(context, "DsetR");
}

void InstEmit::DsetI(Translation::EmitterContext& context)
{
    NotImplemented(context, "DsetI");
}

void InstEmit::DsetC(Translation::EmitterContext& context)
{
    NotImplemented(context, "DsetC");
}

// DsetpR, DsetpI and DsetpC are methods apart from DsetR, DsetI and DsetC, so replacing one trio
// leaves the other as it is.
void InstEmit::DsetpR(Translation::EmitterContext& context)
{
    NotImplemented(context, "DsetpR");
}

void InstEmit::DsetpI(Translation::EmitterContext& context)
{
    NotImplemented(context, "DsetpI");
}

void InstEmit::DsetpC(Translation::EmitterContext& context)
{
    NotImplemented(context, "DsetpC");
}

// The F2f, F2i, I2f and I2i names differ by a single character or two. A mixed-up literal among
// them still compiles and simply passes the wrong name.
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

void InstEmit::FaddR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FaddR");
}

void InstEmit::FaddI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FaddI");
}

void InstEmit::FaddC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FaddC");
}

// Separate from FaddI, with its own symbol and literal; a real FaddI does not cover it.
void InstEmit::Fadd32i(Translation::EmitterContext& context)
{
    NotImplemented(context, "Fadd32i");
}

void InstEmit::FcmpR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FcmpR");
}

void InstEmit::FcmpI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FcmpI");
}

void InstEmit::FcmpC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FcmpC");
}

void InstEmit::FcmpRc(Translation::EmitterContext& context)
{
    NotImplemented(context, "FcmpRc");
}

void InstEmit::FfmaR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FfmaR");
}

void InstEmit::FfmaI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FfmaI");
}

void InstEmit::FfmaC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FfmaC");
}

void InstEmit::FfmaRc(Translation::EmitterContext& context)
{
    NotImplemented(context, "FfmaRc");
}

// The fifth Ffma method, after R, I, C and Rc. Moving the family means deleting five definitions
// here.
void InstEmit::Ffma32i(Translation::EmitterContext& context)
{
    NotImplemented(context, "Ffma32i");
}

void InstEmit::FmnmxR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FmnmxR");
}

void InstEmit::FmnmxI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FmnmxI");
}

void InstEmit::FmnmxC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FmnmxC");
}

void InstEmit::FmulR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FmulR");
}

void InstEmit::FmulI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FmulI");
}

void InstEmit::FmulC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FmulC");
}

void InstEmit::Fmul32i(Translation::EmitterContext& context)
{
    NotImplemented(context, "Fmul32i");
}

void InstEmit::FsetR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FsetR");
}

void InstEmit::FsetI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FsetI");
}

void InstEmit::FsetC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FsetC");
}

// For a finished example of a similarly named pair, see Pset and Psetp in the move emitters: Pset
// copies its result to Rd, while Psetp hands its result and the complement to SetPredicatePair.
void InstEmit::FsetpR(Translation::EmitterContext& context)
{
    NotImplemented(context, "FsetpR");
}

void InstEmit::FsetpI(Translation::EmitterContext& context)
{
    NotImplemented(context, "FsetpI");
}

void InstEmit::FsetpC(Translation::EmitterContext& context)
{
    NotImplemented(context, "FsetpC");
}

void InstEmit::Fswzadd(Translation::EmitterContext& context)
{
    NotImplemented(context, "Fswzadd");
}

void InstEmit::Hadd2R(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hadd2R");
}

void InstEmit::Hadd2I(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hadd2I");
}

void InstEmit::Hadd2C(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hadd2C");
}

// The family name already ends in a digit, so Hadd2 and the 32i ending run together as Hadd232i.
// Method and literal must keep both 2s, as must Hfma232i and Hmul232i.
void InstEmit::Hadd232i(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hadd232i");
}

void InstEmit::Hfma2R(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hfma2R");
}

void InstEmit::Hfma2I(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hfma2I");
}

void InstEmit::Hfma2C(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hfma2C");
}

void InstEmit::Hfma2Rc(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hfma2Rc");
}

// With this one the Hfma2 family has five methods, while Hadd2 and Hmul2 have four each, with no
// Rc among them.
void InstEmit::Hfma232i(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hfma232i");
}

void InstEmit::Hmul2R(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hmul2R");
}

void InstEmit::Hmul2I(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hmul2I");
}

void InstEmit::Hmul2C(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hmul2C");
}

void InstEmit::Hmul232i(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hmul232i");
}

void InstEmit::Hset2R(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hset2R");
}

void InstEmit::Hset2I(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hset2I");
}

void InstEmit::Hset2C(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hset2C");
}

void InstEmit::Hsetp2R(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hsetp2R");
}

void InstEmit::Hsetp2I(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hsetp2I");
}

void InstEmit::Hsetp2C(Translation::EmitterContext& context)
{
    NotImplemented(context, "Hsetp2C");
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

void InstEmit::Shfl(Translation::EmitterContext& context)
{
    NotImplemented(context, "Shfl");
}

// Five separate Suatom methods follow. SuatomB and SuatomB2 differ by one digit, so a search for
// the shorter name also finds the longer one.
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

// Suld has four methods, one for each combination of the D and B letters, and Sust below repeats
// the scheme. Sured has just the plain and B methods.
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

// The F16 method that follows is a symbol of its own, not an option of this one. Tlds and Tld4s
// are paired with an F16 method in the same way.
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

// Not a variant selected inside Vote but a method of its own, to be replaced separately.
void InstEmit::Votevtg(Translation::EmitterContext& context)
{
    NotImplemented(context, "Votevtg");
}

} // namespace Quelmar::Graphics::Shader::Instructions
