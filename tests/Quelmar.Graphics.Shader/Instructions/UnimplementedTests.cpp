/*
 * Checks that instructions without a translation log a note and leave no operations behind. A
 * table pairs each such emitter with its exact note; the first test looks up the emitter's rows in
 * the decoder's instruction table, encodes a word from each row and compares notes and IR with
 * those of a NOP. The other tests cover repeated instructions within one program and a direct call
 * of the shared reporting function.
 */
#include "support/EmitterHarness.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Decoders::InstName;
using Quelmar::Graphics::Shader::Decoders::InstProps;
using Quelmar::Graphics::Shader::Decoders::InstTable;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::Instructions::InstEmitHelper;

namespace
{

struct UnimplementedEmitter
{
    // The address of the emitter is the key that finds its rows in the instruction table, so an
    // entry works only if the table refers to the same function.
    InstEmitter Emitter;
    // Compared as a whole string, so the wording and the full stop matter.
    const char* Note;
};

// The instructions the translator does not support, each with the note its
// emitter logs.
const UnimplementedEmitter Unimplemented[] = {
    {&InstEmit::AtomsCas, "Shader instruction AtomsCas is not implemented."},
    {&InstEmit::B2r, "Shader instruction B2r is not implemented."},
    {&InstEmit::Bpt, "Shader instruction Bpt is not implemented."},
    {&InstEmit::Cctl, "Shader instruction Cctl is not implemented."},
    {&InstEmit::Cctll, "Shader instruction Cctll is not implemented."},
    {&InstEmit::Cctlt, "Shader instruction Cctlt is not implemented."},
    {&InstEmit::Cs2r, "Shader instruction Cs2r is not implemented."},
    {&InstEmit::FchkR, "Shader instruction FchkR is not implemented."},
    {&InstEmit::FchkI, "Shader instruction FchkI is not implemented."},
    {&InstEmit::FchkC, "Shader instruction FchkC is not implemented."},
    {&InstEmit::Getcrsptr, "Shader instruction Getcrsptr is not implemented."},
    {&InstEmit::Getlmembase, "Shader instruction Getlmembase is not implemented."},
    {&InstEmit::Ide, "Shader instruction Ide is not implemented."},
    {&InstEmit::IdpR, "Shader instruction IdpR is not implemented."},
    {&InstEmit::IdpC, "Shader instruction IdpC is not implemented."},
    {&InstEmit::ImadspR, "Shader instruction ImadspR is not implemented."},
    {&InstEmit::ImadspI, "Shader instruction ImadspI is not implemented."},
    {&InstEmit::ImadspC, "Shader instruction ImadspC is not implemented."},
    {&InstEmit::ImadspRc, "Shader instruction ImadspRc is not implemented."},
    {&InstEmit::Jcal, "Shader instruction Jcal is not implemented."},
    {&InstEmit::Jmp, "Shader instruction Jmp is not implemented."},
    {&InstEmit::Jmx, "Shader instruction Jmx is not implemented."},
    {&InstEmit::Ld, "Shader instruction Ld is not implemented."},
    {&InstEmit::Lepc, "Shader instruction Lepc is not implemented."},
    {&InstEmit::Longjmp, "Shader instruction Longjmp is not implemented."},
    {&InstEmit::Pexit, "Shader instruction Pexit is not implemented."},
    {&InstEmit::Pixld, "Shader instruction Pixld is not implemented."},
    {&InstEmit::Plongjmp, "Shader instruction Plongjmp is not implemented."},
    {&InstEmit::R2b, "Shader instruction R2b is not implemented."},
    {&InstEmit::Ram, "Shader instruction Ram is not implemented."},
    {&InstEmit::Rtt, "Shader instruction Rtt is not implemented."},
    {&InstEmit::Sam, "Shader instruction Sam is not implemented."},
    {&InstEmit::Setcrsptr, "Shader instruction Setcrsptr is not implemented."},
    {&InstEmit::Setlmembase, "Shader instruction Setlmembase is not implemented."},
    {&InstEmit::St, "Shader instruction St is not implemented."},
    {&InstEmit::Stp, "Shader instruction Stp is not implemented."},
    {&InstEmit::Txa, "Shader instruction Txa is not implemented."},
    {&InstEmit::Vabsdiff, "Shader instruction Vabsdiff is not implemented."},
    {&InstEmit::Vabsdiff4, "Shader instruction Vabsdiff4 is not implemented."},
    {&InstEmit::Vadd, "Shader instruction Vadd is not implemented."},
    {&InstEmit::Vset, "Shader instruction Vset is not implemented."},
    {&InstEmit::Vshl, "Shader instruction Vshl is not implemented."},
    {&InstEmit::Vshr, "Shader instruction Vshr is not implemented."},
};

// The IR of a one-instruction program whose instruction emits nothing: a
// NOP in its place.
std::string DumpWithNothingEmitted()
{
    // The reference program is one instruction long, like the programs it is compared with, so the
    // dumps can differ only in what that instruction emitted.
    EmitterHarness harness;
    harness.Emit({Encode(InstName::Nop)});
    return harness.Dump();
}

// Giving one of these instructions a translation means removing its entry and lowering both counts
// of 43 below.
TEST(UnimplementedInstructionTest, EachLogsItsOwnNoteAndEmitsNothing)
{
    // PRET is implemented: it pushes the target of a later RET.
    ASSERT_EQ(std::size(Unimplemented), 43u);
    const std::string nothingEmitted = DumpWithNothingEmitted();
    // A set drops duplicates. Were two emitters to log the same note, it would end with 42 entries
    // and fail the size check after the loop.
    std::set<std::string> notes;
    for (const UnimplementedEmitter& entry : Unimplemented)
    {
        notes.insert(entry.Note);
        // Every table row of the emitter (Cctlt has two).
        int rows = 0;
        // The whole table is searched instead of encoding straight from the emitter, so that an
        // emitter reachable through several bit patterns is exercised through each of them.
        for (const InstTable::PatternRow& row : InstTable::Patterns())
        {
            if (row.Emitter != entry.Emitter)
            {
                continue;
            }
            rows++;
            // Both rows of Cctlt share one note, so the start of the bit pattern is added to tell
            // them apart in a failure message.
            SCOPED_TRACE(std::string(entry.Note) + " row " + std::string(row.Pattern.substr(0, 14)));
            // A fresh harness for each row keeps its notes separate; the check below expects
            // exactly one.
            EmitterHarness harness;
            // Jumps end their block unless they are conditional; under a
            // guard the EXIT behind them is still reached.
            GuestWordEncoder word = Encode(row);
            if (HasFlag(row.Props, InstProps::Bra))
            {
                word.Guard(0);
            }
            harness.Emit({word});
            EXPECT_EQ(harness.Accessor.Notes, std::vector<std::string>{entry.Note});
            // The reference dump comes from an unguarded NOP, so it is comparable only with words
            // that were not given a guard above. For branches the note alone is checked.
            if (!HasFlag(row.Props, InstProps::Bra))
            {
                EXPECT_EQ(harness.Dump(), nothingEmitted);
            }
        }
        // Without this count, an emitter missing from the table would pass unnoticed, because the
        // loop would skip each row and check nothing.
        EXPECT_EQ(rows, entry.Emitter == &InstEmit::Cctlt ? 2 : 1);
    }
    EXPECT_EQ(notes.size(), 43u);
}

TEST(UnimplementedInstructionTest, EachOccurrenceLogsOnce)
{
    EmitterHarness harness;
    // Txa comes twice with Vadd between them: the notes must follow program order, and the repeat
    // must not be merged with the first.
    harness.Emit({Encode(&InstEmit::Txa), Encode(&InstEmit::Vadd), Encode(&InstEmit::Txa)});
    EXPECT_EQ(harness.Accessor.Notes,
              (std::vector<std::string>{"Shader instruction Txa is not implemented.",
                                        "Shader instruction Vadd is not implemented.",
                                        "Shader instruction Txa is not implemented."}));
}

// The shared note of an instruction without a translation names it and
// emits nothing.
TEST(UnimplementedInstructionTest, TheSharedNoteNamesTheInstruction)
{
    EmitterHarness harness;
    harness.Emit({});
    Translation::EmitterContext context;
    // The context borrows the harness's translator context by pointer. The harness is declared
    // first and so destroyed last, which keeps the pointer valid. Nothing else is filled in, so
    // the shared function has to manage with this one field.
    context.TranslatorContext = &harness.Context();
    InstEmit::NotImplemented(context, "Anything");
    // Looks at the newest note, the one the direct call has just added.
    EXPECT_EQ(harness.Accessor.Notes.back(), "Shader instruction Anything is not implemented.");
    EXPECT_EQ(context.OperationsCount(), 0);
}

} // namespace
