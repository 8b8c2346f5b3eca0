/*
 * Picks the handler for the instruction being lowered, from its opcode alone. Control goes from
 * Opcode() through one switch to a single handler, which reads the remaining fields from the
 * shared Current word and passes its 64-bit words to Emit. The floating-point handlers also
 * combine the shared Guard into their result words, so Current and Guard must both describe this
 * instruction before a handler runs. A listed opcode can still fail, because handlers throw on
 * modes they cannot express.
 */
#include "korvane_qelto/AmpereLoweringLowerer.h"

namespace korvane_qelto
{

// The opcode table: only the opcodes listed are lowered, each exactly as
// listed; every other opcode fails.
void AmpereLowering::Lowerer::LowerOne()
{
    const std::uint32_t op = Opcode();
    // Within most groups the low nine bits of the opcode stay fixed and the top three vary with
    // the source form: 0x221, 0x421 and 0x821 all have 0x021 in the low bits. A form is accepted
    // only if its full value is listed, and listing a value twice does not compile. Handlers
    // return void, so they report failure only by throwing.
    switch (op)
    {
    // Moves and the uniform datapath.
    case 0x202:
    case 0x802:
    case 0xa02:
    case 0xc02:
        return Mov_(op);
    case 0x882:
    case 0xc82:
        return Umov(op);
    case 0xab9:
        return Uldc();
    case 0x287:
    case 0x28c:
    case 0x290:
    case 0x291:
    case 0x292:
    case 0x296:
    case 0x299:
    case 0x2a4:
    case 0x2a5:
    case 0x499:
    case 0x4a4:
    case 0x887:
    case 0x88c:
    case 0x890:
    case 0x891:
    case 0x892:
    case 0x896:
    case 0x899:
    case 0x89c:
    case 0x8a4:
    case 0x8a5:
    case 0xa8c:
    case 0xa90:
    case 0xa92:
    case 0xaa4:
        // One handler covers ten different low-nine-bit values here, so it needs op to tell the
        // operations apart as well as their forms.
        return UniformAlu(op);

    // Floating-point arithmetic, compares and selects.
    case 0x221:
    case 0x421:
    case 0x621:
    case 0x821:
    case 0xa21:
    case 0xc21:
    case 0xe21:
        return Fadd();
    case 0x220:
    case 0x420:
    case 0x620:
    case 0x820:
    case 0xa20:
    case 0xc20:
        // There is no 0xe20 here although FADD and FFMA list their 0xe.. form, so that value
        // reaches the default and throws. The 64-bit product has a single sign bit, set when
        // exactly one factor is negated: two negated factors cancel to 0.
        return Fmul();
    case 0x223:
    case 0x423:
    case 0x623:
    case 0x823:
    case 0xa23:
    case 0xc23:
    case 0xe23:
        return Ffma();
    case 0x209:
    case 0x409:
    case 0x609:
    case 0x809:
    case 0xa09:
    case 0xc09:
        return Fmnmx();
    case 0x20a:
    case 0x40a:
    case 0x60a:
    case 0x80a:
    case 0xa0a:
    case 0xc0a:
        return Fset();
    case 0x20b:
    case 0x40b:
    case 0x60b:
    case 0x80b:
    case 0xa0b:
    case 0xc0b:
        // The flag selects the float compare, which refuses source forms 2 and 3 even though the
        // table lets them through.
        return Setp(true);
    case 0x20c:
    case 0x40c:
    case 0x60c:
    case 0x80c:
    case 0xa0c:
    case 0xc0c:
        // The extended integer compare has no opcode of its own: Setp sees bit 72 set and hands
        // over to SetpExtended.
        return Setp(false);
    case 0x207:
    case 0x807:
    case 0xa07:
    case 0xc07:
        return Sel_(false);
    case 0x208:
    case 0x808:
    case 0xa08:
    case 0xc08:
        // The float variant applies absolute value and negation to copies first; the integer
        // variant throws if either operand carries one.
        return Sel_(true);
    case 0x308:
    case 0x908:
    case 0xb08:
    case 0xd08:
        // Mufu needs op because 0x908 holds a 32-bit immediate in bits 32-63, and only 0x308 may
        // take a half-precision source.
        return Mufu(op);
    case 0x307:
    case 0xb07:
        return Frnd();
    case 0x245:
    case 0x845:
    case 0xa45:
    case 0xc45:
        return I2fp();

    // Integer arithmetic, logic and shifts.
    case 0x210:
    case 0x410:
    case 0x610:
    case 0x810:
    case 0xa10:
    case 0xc10:
        return Iadd3_();
    case 0x224:
    case 0x424:
    case 0x624:
    case 0x824:
    case 0xa24:
    case 0xc24:
    case 0xe24:
        return Imad();
    case 0x225:
    case 0x227:
    case 0x625:
    case 0x825:
    case 0x827:
    case 0xa27:
        // Two operations share this handler: 0x225, 0x625 and 0x825 end in 0x025, while 0x227,
        // 0x827 and 0xa27 end in 0x027.
        return ImadWide(op);
    case 0x213:
    case 0xa13:
    case 0xc13:
        return Iabs();
    case 0x212:
    case 0x812:
    case 0xa12:
    case 0xc12:
        return Lop3();
    case 0x217:
    case 0x817:
    case 0xa17:
    case 0xc17:
        return Imnmx();
    case 0x219:
    case 0x419:
    case 0x619:
    case 0x819:
    case 0xa19:
    case 0xc19:
        return Shf();
    case 0x211:
    case 0x811:
    case 0xa11:
    case 0xc11:
        return Lea();

    // Attributes, interpolation, special registers, task/mesh buffers.
    case 0x321:
        return AttributeAccess(false);
    case 0x322:
        return AttributeAccess(true);
    case 0x326:
        return Ipa();
    case 0x805:
        return Cs2r();
    case 0x919:
        return S2r(false);
    case 0x9c3:
        return S2r(true);
    case 0x3c2:
        return R2ur();
    case 0x923:
        return Isberd();
    case 0x927:
        return Isbewr();

    // Integer, bit, conversion and predicate instructions.
    case 0x243:
        return F2ipByte();
    case 0x305:
    case 0x905:
    case 0xb05:
    case 0xd05:
        return F2i(op);
    case 0x306:
    case 0xb06:
    case 0xd06:
        return I2f(op);
    case 0x216:
    case 0x416:
    case 0x616:
    case 0x816:
    case 0xa16:
    case 0xc16:
        return Prmt();
    case 0x300:
    case 0xd00:
        return Flo();
    case 0x301:
        return Brev();
    case 0x309:
    case 0xd09:
        return Popc();
    case 0x81a:
        return Sgxt();
    case 0x81c:
        return Plop3();
    case 0x803:
        return PredicateRegister(true);
    case 0x804:
        return PredicateRegister(false);
    case 0x2bd:
        return Uflo();
    case 0x2be:
        return Ubrev();
    case 0x2bf:
        return Upopc();
    case 0x883:
        return Up2ur();

    // Indexed attribute and constant loads, barrier.
    case 0xabb:
        return UldcIndexed();
    case 0x526:
        return IpaIndexed();
    case 0xb1d:
        return Bar();

    // Memory accesses and atomics.
    case 0xb82:
        return Ldc();
    case 0x381:
    case 0x981:
        return Ldg(op);
    case 0x386:
    case 0x986:
        return Stg(op);
    case 0x387:
    case 0x987:
        return LocalAccess(true);
    case 0x983:
        return LocalAccess(false);
    case 0x388:
    case 0x984:
    case 0x988:
        // 0x984 is a different operation from 0x388 and 0x988, which share the low nine bits
        // 0x188; op separates them.
        return SharedAccess(op);
    case 0x38c:
        return Atoms();
    case 0xf8c:
        return AtomsPopcInc();
    case 0x3a8:
        return Atomg(false);
    case 0x9a8:
        return Atomg(true);
    case 0x3a9:
        return AtomgCas();
    case 0x98e:
        return Red();

    // Control flow.
    case 0x944:
        return Call();
    case 0x947:
        return Bra();
    case 0x949:
        return Brx(false);
    case 0x958:
        return Brx(true);
    case 0x94d:
        return Exit();
    case 0x950:
        return Ret();
    case 0x95b:
        return Kill();

    // Texture sampling, queries and texel fetches.
    case 0x361:
    case 0xb60:
    case 0xf60:
        return Tex(op);
    case 0x36a:
    case 0xb69:
    case 0xf69:
        return Tmml(op);
    case 0xf66:
        return TldBindless();
    case 0x370:
        return TxqBindless();
    case 0xb66:
        return Tld();
    case 0xb63:
        return Tld4();
    case 0xb6c:
        return Txd();
    case 0xb6f:
        return Txq();

    // Surfaces.
    case 0xb97:
        return SurfaceAccess(false);
    case 0xb9b:
        return SurfaceAccess(true);
    case 0x593:
        return Suatom();
    case 0x59f:
        return Sured();

    // Half precision.
    case 0x230:
    case 0x430:
    case 0x630:
        // Half is given the base word of the 64-bit instruction, so these three groups differ only
        // in that constant.
        return Half(0x5d10000000000000); // HADD2
    case 0x231:
    case 0x431:
    case 0x631:
    case 0x831:
    case 0xa31:
        return Half(0x5d00000000000000); // HFMA2
    case 0x232:
    case 0x832:
    case 0xa32:
        return Half(0x5d08000000000000); // HMUL2
    case 0x234:
    case 0x434:
        return Hsetp2();
    case 0x240:
    case 0x840:
        return Hmnmx2();
    case 0x23e:
    case 0x43e:
    case 0x83e:
    case 0xa3e:
    case 0xc3e:
        return F2fp();

    // Matrix emulation.
    case 0x23c:
        return Hmma();
    case 0x83b:
        return Ldsm();

    // Warp-level instructions.
    case 0x23a:
        return Movm();
    case 0x822:
        return Fswzadd();
    case 0x3c4:
        return Redux();
    case 0x3a1:
        return Match();
    case 0x389:
    case 0x589:
    case 0x989:
    case 0xf89:
        // All four values share the low nine bits 0x189, so op distinguishes only the operand
        // forms.
        return Shfl(op);
    case 0x806:
        return Vote(false);
    case 0x886:
        return Vote(true);

    // Markers and hints the 64-bit program does without.
    case 0x918:
    case 0x91a:
    case 0x941:
    case 0x942:
    case 0x945:
    case 0x948:
    case 0x9ab:
        // Nothing is emitted for these, while a half-precision MUFU emits at least three words, so
        // an output position cannot be computed from a source index by a fixed ratio.
        return;
    // No field of the source instruction is read, so every 0x992 yields the same word; the level
    // lands in bits 8-9, adding 0x100.
    case 0x992:
        // MEMBAR at level 1 (PT), whatever the guard.
        return Emit(AmpereWords::Membar | AmpereWords::PredicatePT | AmpereWords::Field(1, 8, 2));

    default:
        // Throwing stops an unlisted opcode from being dropped silently like the markers above.
        throw Fail("opcode not lowered yet");
    }
}

} // namespace korvane_qelto
