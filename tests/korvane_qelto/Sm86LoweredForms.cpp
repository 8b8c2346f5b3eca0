/*
 * Decides whether a 64-bit word is one that the sm86 lowering may write, and says why when it is
 * not. Forms lists, for each emitter, the bits that may vary and those that must hold a fixed
 * value, while Opcodes derives the opcode bits from the decoder's own patterns. IsLoweredWord
 * decodes the word to find its row, then tests the opcode bits, the bits outside the fields and
 * the fixed bits, in that order. The two tables are matched by index, so Opcodes must keep the
 * order of Forms.
 */
#include "Sm86LoweredForms.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "korvane_qelto/AmpereLowering.h"

#include <array>

namespace AmpereTest
{

using Quelmar::Graphics::Shader::Decoders::InstTable;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

// Bits position .. position + width - 1.
constexpr std::uint64_t B(int position, int width)
{
    // B(20, 8) is 0xff shifted left by 20, or 0x0ff00000. The width must stay below 64, because
    // shifting a 64-bit value by 64 is undefined; a mask of the whole word is therefore written as
    // All.
    return ((std::uint64_t{1} << width) - 1) << position;
}

constexpr std::uint64_t Rd = B(0, 8);
constexpr std::uint64_t Ra = B(8, 8);
constexpr std::uint64_t Rb = B(20, 8);
constexpr std::uint64_t Rc = B(39, 8);
// Four bits: an unconditional EXIT, 0xe30000000007000f, holds 7 here.
constexpr std::uint64_t Pred = B(16, 4);
// Covers bits 20-51 and so overlaps both Rb and Rc; a row with this immediate names neither of
// them.
constexpr std::uint64_t Imm32 = B(20, 32);
constexpr std::uint64_t Offset24 = B(20, 24);
constexpr std::uint64_t LsSize = B(48, 3);
// Used as a FixedMask, it pins the entire word, leaving the form no variable field.
constexpr std::uint64_t All = ~std::uint64_t{0};

// The fields of each form as the decoder reads them; the lowering writes no
// other bit.
constexpr std::array<LoweredForm, 83> Forms{{
    // Moves, selects and predicate transfers.
    {"MOV", &InstEmit::MovR, Rd | Rb | Pred, B(39, 4), B(39, 4)},
    {"MOV constant", &InstEmit::MovC, Rd | B(20, 14) | B(34, 5) | Pred, B(39, 4), B(39, 4)},
    {"MOV32I", &InstEmit::Mov32i, Rd | Imm32 | Pred, B(12, 4), B(12, 4)},
    {"SEL", &InstEmit::SelR, Rd | Ra | Rb | B(39, 4) | Pred},
    {"P2R immediate", &InstEmit::P2rI, Rd | Ra | B(20, 8) | B(41, 2) | Pred},
    {"R2P immediate", &InstEmit::R2pI, Ra | B(20, 8) | B(41, 2) | Pred},
    {"S2R", &InstEmit::S2r, Rd | B(20, 8) | Pred},
    {"PSETP", &InstEmit::Psetp, B(0, 6) | B(12, 4) | B(24, 2) | B(29, 4) | B(39, 4) | B(45, 2) | Pred},

    // Integer arithmetic and logic.
    {"LOP32I", &InstEmit::Lop32i, Rd | Ra | Imm32 | B(52, 6) | Pred},
    {"LOP", &InstEmit::LopR, Rd | Ra | Rb | B(39, 7) | B(47, 4) | Pred},
    {"LOP3", &InstEmit::Lop3R, Rd | Ra | Rb | Rc | B(28, 10) | B(48, 3) | Pred},
    {"IADD", &InstEmit::IaddR, Rd | Ra | Rb | B(43, 1) | B(47, 1) | Pred},
    {"IADD32I", &InstEmit::Iadd32i, Rd | Ra | Imm32 | B(52, 3) | Pred},
    {"IADD3", &InstEmit::Iadd3R, Rd | Ra | Rb | Rc | B(49, 3) | Pred},
    {"IMAD", &InstEmit::ImadR, Rd | Ra | Rb | Rc | B(48, 1) | B(53, 1) | Pred},
    {"IMUL", &InstEmit::ImulR, Rd | Ra | Rb | B(39, 3) | Pred},
    {"IMNMX", &InstEmit::ImnmxR, Rd | Ra | Rb | B(39, 4) | B(48, 1) | Pred},
    {"ISCADD", &InstEmit::IscaddR, Rd | Ra | Rb | B(39, 5) | B(47, 2) | Pred},
    {"ISETP", &InstEmit::IsetpR, B(0, 6) | Ra | Rb | B(39, 4) | B(45, 2) | B(48, 4) | Pred},
    {"SHF.L", &InstEmit::ShfLR, Rd | Ra | Rb | Rc | B(37, 2) | B(50, 1) | Pred},
    {"SHF.R", &InstEmit::ShfRR, Rd | Ra | Rb | Rc | B(37, 2) | B(50, 1) | Pred},
    {"SHL", &InstEmit::ShlR, Rd | Ra | Rb | B(39, 1) | Pred},
    {"SHL immediate", &InstEmit::ShlI, Rd | Ra | B(20, 19) | B(39, 1) | Pred},
    {"SHR", &InstEmit::ShrR, Rd | Ra | Rb | B(39, 1) | B(48, 1) | Pred},
    {"SHR immediate", &InstEmit::ShrI, Rd | Ra | B(20, 19) | B(39, 2) | Pred},
    {"BFE immediate", &InstEmit::BfeI, Rd | Ra | B(20, 19) | B(40, 1) | B(48, 1) | Pred},
    {"PRMT", &InstEmit::PrmtR, Rd | Ra | Rb | Rc | B(48, 4) | Pred},
    {"FLO", &InstEmit::FloR, Rd | Rb | B(40, 2) | B(47, 2) | Pred},
    {"POPC", &InstEmit::PopcR, Rd | Rb | B(40, 1) | Pred},

    // Floating point and conversions.
    {"FADD", &InstEmit::FaddR, Rd | Ra | Rb | B(39, 2) | B(44, 3) | B(48, 3) | Pred},
    {"FMUL", &InstEmit::FmulR, Rd | Ra | Rb | B(39, 6) | B(48, 1) | B(50, 1) | Pred},
    {"FMUL32I", &InstEmit::Fmul32i, Rd | Ra | Imm32 | Pred},
    {"FFMA", &InstEmit::FfmaR, Rd | Ra | Rb | Rc | B(47, 7) | Pred},
    {"FMNMX", &InstEmit::FmnmxR, Rd | Ra | Rb | B(39, 4) | B(44, 3) | B(48, 2) | Pred},
    {"FMNMX immediate", &InstEmit::FmnmxI, Rd | Ra | B(20, 19) | B(39, 4) | Pred},
    {"FSET", &InstEmit::FsetR, Rd | Ra | Rb | B(39, 8) | B(48, 8) | Pred},
    {"FSETP", &InstEmit::FsetpR, B(0, 8) | Ra | Rb | B(39, 13) | Pred},
    {"MUFU", &InstEmit::Mufu, Rd | Ra | B(20, 4) | B(46, 1) | B(48, 1) | Pred},
    {"F2F", &InstEmit::F2fR, Rd | B(8, 4) | Rb | B(39, 4) | B(44, 2) | B(49, 2) | Pred},
    {"F2I", &InstEmit::F2iR, Rd | B(8, 5) | Rb | B(39, 3) | B(44, 2) | B(49, 1) | Pred},
    {"I2F", &InstEmit::I2fR, Rd | B(8, 4) | B(13, 1) | Rb | B(39, 4) | B(45, 1) | B(49, 1) | Pred},

    // Attributes and interpolation.
    {"ALD", &InstEmit::Ald, Rd | Ra | B(20, 11) | B(32, 1) | Rc | B(47, 2) | Pred},
    {"AST", &InstEmit::Ast, Rd | Ra | B(20, 11) | Rc | B(47, 2) | Pred},
    {"IPA", &InstEmit::Ipa, Rd | Ra | Rb | B(28, 11) | B(47, 3) | B(51, 5) | Pred},

    // Memory and atomics.
    {"LDC", &InstEmit::Ldc, Rd | Ra | B(20, 16) | B(36, 5) | B(44, 2) | LsSize | Pred},
    {"LDG", &InstEmit::Ldg, Rd | Ra | Offset24 | B(45, 1) | LsSize | Pred},
    {"STG", &InstEmit::Stg, Rd | Ra | Offset24 | B(45, 1) | LsSize | Pred},
    {"LDL", &InstEmit::Ldl, Rd | Ra | Offset24 | LsSize | Pred},
    {"STL", &InstEmit::Stl, Rd | Ra | Offset24 | LsSize | Pred},
    {"LDS", &InstEmit::Lds, Rd | Ra | Offset24 | LsSize | Pred},
    {"STS", &InstEmit::Sts, Rd | Ra | Offset24 | LsSize | Pred},
    {"ATOM", &InstEmit::Atom, Rd | Ra | Rb | B(28, 28) | Pred},
    {"ATOM.CAS", &InstEmit::AtomCas, Rd | Ra | Rb | B(48, 1) | Pred},
    {"ATOMS", &InstEmit::Atoms, Rd | Ra | Rb | B(28, 1) | B(30, 26) | Pred},
    {"RED", &InstEmit::Red, Rd | Ra | B(20, 6) | B(28, 21) | Pred},
    {"MEMBAR level 1", &InstEmit::Membar, 0, All, 0xef98000000070100},
    {"BAR.SYNC 0", &InstEmit::Bar, 0, All, 0xf0a81b8000070000},

    // Textures and surfaces: staging registers, dimension, write mask,
    // texture index (bits 36-48) and the mode bits of each form.
    {"TEX", &InstEmit::Tex, Rd | Ra | Rb | B(28, 7) | B(36, 13) | B(49, 9) | Pred},
    {"TEX.B", &InstEmit::TexB, Rd | Ra | Rb | B(28, 7) | B(36, 4) | B(49, 5) | Pred},
    {"TLD", &InstEmit::Tld, Rd | Ra | Rb | B(28, 8) | B(36, 13) | B(49, 5) | B(55, 1) | Pred},
    {"TLD.B", &InstEmit::TldB, Rd | Ra | Rb | B(28, 7) | B(49, 1) | B(51, 3) | Pred},
    {"TLD4", &InstEmit::Tld4, Rd | Ra | Rb | B(28, 7) | B(36, 13) | B(49, 9) | Pred},
    {"TXD", &InstEmit::Txd, Rd | Ra | Rb | B(28, 7) | B(36, 13) | B(49, 1) | B(51, 3) | Pred},
    {"TXQ", &InstEmit::Txq, Rd | Ra | B(22, 6) | B(31, 4) | B(36, 13) | B(49, 1) | Pred},
    {"TXQ.B", &InstEmit::TxqB, Rd | Ra | B(22, 6) | B(31, 4) | B(49, 1) | Pred},
    {"TMML", &InstEmit::Tmml, Rd | Ra | Rb | B(28, 7) | B(36, 13) | B(49, 1) | Pred},
    {"TMML.B", &InstEmit::TmmlB, Rd | Ra | Rb | B(28, 7) | B(49, 1) | Pred},
    {"SULD", &InstEmit::Suld, Rd | Ra | B(20, 4) | B(33, 3) | B(36, 13) | Pred},
    {"SUST", &InstEmit::Sust, Rd | Ra | B(20, 4) | B(33, 3) | B(36, 13) | Pred},
    {"SURED", &InstEmit::Sured, Rd | Ra | B(24, 3) | B(33, 3) | B(36, 13) | Pred},
    {"SUATOM", &InstEmit::Suatom, Rd | Ra | Rb | B(29, 4) | B(33, 3) | B(36, 13) | Pred},

    // Half precision.
    {"HADD2", &InstEmit::Hadd2R, Rd | Ra | Rb | B(28, 5) | B(39, 2) | B(43, 2) | B(47, 4) | Pred},
    {"HMUL2", &InstEmit::Hmul2R, Rd | Ra | Rb | B(28, 5) | B(39, 2) | B(44, 1) | B(47, 4) | Pred},
    {"HFMA2", &InstEmit::Hfma2R, Rd | Ra | Rb | B(28, 5) | B(35, 4) | Rc | B(47, 4) | Pred},
    {"HSETP2", &InstEmit::Hsetp2R, B(0, 7) | Ra | Rb | B(28, 4) | B(35, 15) | Pred},

    // Warp-level.
    {"SHFL", &InstEmit::Shfl, Rd | Ra | B(20, 8) | B(28, 4) | B(34, 13) | B(48, 3) | Pred},
    {"VOTE", &InstEmit::Vote, Rd | B(39, 4) | B(45, 3) | B(48, 2) | Pred},
    {"FSWZADD", &InstEmit::Fswzadd, Rd | Ra | Rb | B(28, 8) | Pred},

    // Control flow. CAL takes no predicate: its field stays 0.
    {"BRA", &InstEmit::Bra, B(0, 5) | Pred | Offset24},
    {"CAL", &InstEmit::Cal, Offset24},
    {"RET", &InstEmit::Ret, B(0, 5) | Pred},
    {"EXIT", &InstEmit::Exit, B(0, 5) | Pred},
    {"KIL", &InstEmit::Kil, B(0, 5) | Pred},
}};

// The opcode bits of the emitter's pattern: mask and value.
struct Opcode
{
    // Has a bit for each pattern position that demands a 0 or a 1. Value is the subset that
    // demands a 1, so a word matches when (word & Mask) == Value.
    std::uint64_t Mask = 0;
    std::uint64_t Value = 0;
};

// Searches the decoder's patterns in order and uses the first row with this emitter. Without such
// a row both members stay 0, which lets every word through the opcode test of IsLoweredWord but
// leaves the opcode bits to be caught as stray, unless the form fixes them.
Opcode OpcodeOf(Quelmar::Graphics::Shader::Decoders::InstEmitter emitter)
{
    for (const InstTable::PatternRow& row : InstTable::Patterns())
    {
        if (row.Emitter != emitter)
        {
            continue;
        }
        Opcode opcode;
        // The bound of 64 keeps the shift count below from going under zero.
        for (std::size_t k = 0; k < row.Pattern.size() && k < 64; ++k)
        {
            // Patterns are written from the highest bit down: character 0 is bit 63 and character
            // 63 is bit 0. One that starts with "1110" gives a top nibble of f in Mask and e in
            // Value.
            const std::uint64_t bit = std::uint64_t{1} << (63 - k);
            if (row.Pattern[k] != 'x')
            {
                opcode.Mask |= bit;
                // Any character other than 'x' and '1' counts as a required 0: it enters Mask but
                // adds nothing to Value.
                opcode.Value |= row.Pattern[k] == '1' ? bit : 0;
            }
        }
        return opcode;
    }
    return {};
}

// The opcode of each form, in the order of Forms, worked out once.
const std::array<Opcode, Forms.size()>& Opcodes()
{
    // A local static is filled on the first call and only once, even with several threads, so
    // later checks cost no pattern search.
    static const std::array<Opcode, Forms.size()> opcodes = []
    {
        std::array<Opcode, Forms.size()> result;
        for (std::size_t i = 0; i < Forms.size(); ++i)
        {
            result[i] = OpcodeOf(Forms[i].Emitter);
        }
        return result;
    }();
    return opcodes;
}

} // namespace

std::span<const LoweredForm> LoweredForms()
{
    // The array has static storage, so this span and the pointers from LoweredFormOf stay valid
    // for the whole run.
    return Forms;
}

const LoweredForm* LoweredFormOf(std::uint64_t word)
{
    const auto op = InstTable::GetOp(0, word);
    // Leaves before the search because null is also the default Emitter of a LoweredForm, and a
    // row left without one would match.
    if (op.Emitter == nullptr)
    {
        return nullptr;
    }
    for (const LoweredForm& form : Forms)
    {
        // No two rows share an emitter, so the first match is the only one. Register and immediate
        // variants such as ShlR and ShlI have separate emitters and separate rows.
        if (form.Emitter == op.Emitter)
        {
            return &form;
        }
    }
    return nullptr;
}

::testing::AssertionResult IsLoweredWord(std::uint64_t word)
{
    // Only failures build text: the fuzz test checks millions of words.
    const auto hex = [](std::uint64_t value) { return "0x" + korvane_qelto::AmpereLowering::Hex(value, 16); };
    const LoweredForm* form = LoweredFormOf(word);
    if (form == nullptr)
    {
        return ::testing::AssertionFailure() << "word " << hex(word) << " decodes as "
                                             << Quelmar::Common::EnumToString(InstTable::GetOp(0, word).Name)
                                             << ", not a form the lowering writes";
    }
    // The form points into Forms, so the pointer difference is its index and selects the matching
    // opcode. A LoweredForm stored anywhere else would make this subtraction undefined.
    const Opcode& opcode = Opcodes()[static_cast<std::size_t>(form - Forms.data())];
    // Must be tested separately, since the stray test below lets opcode bits pass whatever they
    // hold.
    if ((word & opcode.Mask) != opcode.Value)
    {
        return ::testing::AssertionFailure()
               << "word " << hex(word) << " breaks the opcode bits of " << form->Name;
    }
    // What remains is set but belongs to no opcode bit, field or fixed bit. For EXIT the fields
    // are bits 0-4 and 16-19, a mask of 0x000f001f, so any other set bit has to come from the
    // opcode. Fixed bits are excused here and judged next.
    const std::uint64_t stray = word & ~(opcode.Mask | form->Fields | form->FixedMask);
    if (stray != 0)
    {
        return ::testing::AssertionFailure() << "word " << hex(word) << " (" << form->Name
                                             << ") sets bits outside its fields: " << hex(stray);
    }
    // Opcode bits are dropped from both sides because they have already been compared with the
    // pattern, which matters for forms that fix the whole word. For MOV the test requires bits
    // 39-42 to be all ones, 0x0000078000000000; a form with no fixed bits compares 0 with 0 and
    // passes.
    if ((word & form->FixedMask & ~opcode.Mask) != (form->FixedValue & ~opcode.Mask))
    {
        return ::testing::AssertionFailure()
               << "word " << hex(word) << " (" << form->Name << ") does not hold its fixed fields";
    }
    return ::testing::AssertionSuccess();
}

} // namespace AmpereTest
