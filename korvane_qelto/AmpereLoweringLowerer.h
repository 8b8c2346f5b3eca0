#pragma once

#include "Quelmar.Common/SmallVector.h"
#include "korvane_qelto/AmpereLowering.h"
#include "korvane_qelto/AmpereWords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane_qelto
{

// One lowering attempt: the register plan of the 64-bit target, the mapping
// of guest general and uniform registers onto host registers (with spilling
// to local memory), the loop over the instructions, operand access, the
// word encoders and the handlers of every lowered opcode.
//
// Host registers R237-R254 belong to the lowering: R237 holds the predicate
// registers around an instruction that uses uniform predicates, R238 the
// uniform predicates, R239-R254 handler temporaries. Guest registers never
// land there.
//
// Handlers read `Current`, map registers with Gpr/Ur, append words with the
// encoders or Emit, and raise `Fail(...)` for every encoding they do not
// reproduce exactly, before emitting anything for it.
class AmpereLowering::Lowerer
{
public:
    // A source operand: the host register holding it and its modifiers.
    struct Operand
    {
        int Register = 0;
        bool Absolute = false;
        bool Negate = false;
    };

    // A constant-buffer operand: slot (24 read as 17) and byte offset.
    struct CbufOperand
    {
        int Slot = 0;
        int Offset = 0;
    };

    // A branch word whose distance the driver fills in.
    struct Branch
    {
        int CodeIndex = 0;
        int Target = 0; // sm86 instruction index; the count means the end
    };

    // A group of four guest or uniform registers and the first host register
    // that holds it.
    struct RegisterGroup
    {
        int Group = 0;
        int Host = 0;
    };

    // First host register the lowering keeps for itself.
    static constexpr int ReservedBase = 237;
    static constexpr int PredicateSave = 237;
    static constexpr int UniformPredicateRegister = 238;
    static constexpr int RZ = 255;
    // The uniform zero register.
    static constexpr std::uint32_t URZ = 63;
    // Most words one attempt may emit. A few sm86 instructions can ask for
    // thousands of words each (a BRX over a table of a thousand entries), so
    // the guest could otherwise make the lowering spend seconds and
    // gigabytes. The bound is twice the instructions the decoder takes from
    // a lowered program, which leaves room for code it never reaches; real
    // programs stay orders of magnitude below it.
    static constexpr std::size_t MaxCodeWords = std::size_t{1} << 22;

    Lowerer(std::span<const Insn> insns, bool isCompute, const std::array<std::int32_t, 3>* handleTable,
            MeshInfo* mesh, int spillBase, SpillLayout layout);

    // Lowers every instruction; returns the code words.
    std::vector<std::uint64_t> Run(std::vector<Branch>& branches, std::vector<int>& instructionMap);

    // Highest guest general register the program names (counting both halves
    // of register pairs and all four of quads), or -1.
    static int HighestGpr(std::span<const Insn> insns);

    // ---- Register mapping (host register numbers) ----

    // Guest general register n (and the width - 1 registers after it, which
    // must map to the host registers right after it).
    int Gpr(std::uint32_t n, int width = 1);
    // Uniform register n (URZ 63 is RZ), checked over its whole width.
    int Ur(std::uint32_t n, int width = 1);
    // Whether register field n of Current names the zero register: RZ, or
    // URZ while a uniform instruction is lowered through its vector twin.
    bool IsZeroRegister(std::uint32_t n) const { return n == RZ || (UniformOperands && n == URZ); }
    int Spilled(int n);
    void SpillStore();

    // ---- Operands of Current ----

    // slot 0 = A, 1 = B, 2 = C; immediates and constants are moved into
    // temporary first.
    Operand Raw(int slot, int temporary);
    CbufOperand Cbuf();
    int SecondSlot() const;
    // Whether the source at bits 32-39, or the constant or uniform operand,
    // carries an absolute value (bit 62, when asked) or a negation (bit 63,
    // when asked). In forms 2 and 4 those bits are the top of the 32-bit
    // immediate instead. A handler whose 64-bit form cannot apply a modifier
    // refuses it rather than drop it.
    bool HasSourceModifier(bool absolute, bool negate) const;
    int Mat(int reg, bool absolute, bool negate, int temporary);
    int FloatMat(int slot, int temporary);
    static bool IsUniformOp(std::uint32_t op);
    // Branches, calls, returns, exits and the other control instructions.
    static bool IsControlOp(std::uint32_t op) { return (op & 0x1ff) >= 0x140 && (op & 0x1ff) <= 0x15f; }
    std::pair<std::uint32_t, std::uint32_t> UniformPredicates() const;
    // Opcode of Current (bits 0-11), its form (bits 9-11).
    std::uint32_t Opcode() const { return Current.Bits(0, 12); }
    std::uint32_t Form() const { return Current.Bits(9, 3); }

    // ---- Word emission ----

    // The predicate field of a word: Guard when guarded, else PT.
    std::uint64_t GuardIf(bool guarded) const { return guarded ? Guard : AmpereWords::PredicatePT; }
    void Emit(std::uint64_t word) { Code.push_back(word); }
    // Records that the next word emitted is a branch to sm86 instruction
    // target.
    void BranchTo(int target) { Branches.push_back({static_cast<int>(Code.size()), target}); }

    void Mov(int d, int b, bool guarded);
    void Mov32i(int d, std::uint32_t immediate, bool guarded);
    void MovC(int d, int slot, int offset, bool guarded);
    void Lop32i(int d, int a, std::uint32_t immediate, std::uint32_t logicOp);
    void Fmul32i(int d, int a, std::uint32_t immediate);
    void Iadd3(int d, int a, int b, int c, bool guarded, bool negateB);
    void Sel(int d, int a, int b, std::uint32_t predicate, bool guarded);
    void IsetpLtU(int p, int a, int b);

    // The failure of the current instruction (built, not raised).
    LoweringException Fail(std::string_view what) const;

    // ---- Dispatch ----
    void LowerOne();

    // ---- Moves and the uniform datapath ----
    void Mov_(std::uint32_t op);
    void Umov(std::uint32_t op);
    void Uldc();
    void UniformAlu(std::uint32_t op);

    // ---- Floating-point arithmetic, compares and selects ----
    void Fadd();
    void Fmul();
    void Ffma();
    void Fmnmx();
    void Fset();
    void Setp(bool isFloat);
    void Sel_(bool isFloat);
    void Mufu(std::uint32_t op);
    void Frnd();
    void I2fp();

    // ---- Integer arithmetic, logic and shifts ----
    void Iadd3_();
    void Imad();
    void ImadWide(std::uint32_t op);
    void Iabs();
    void Lop3();
    void Imnmx();
    void Shf();
    void Lea();

    // ---- Attributes, interpolation, special registers, task/mesh buffers ----
    void AttributeAccess(bool store);
    void Ipa();
    void Cs2r();
    void S2r(bool uniform);
    void R2ur();
    void Isberd();
    void Isbewr();
    // Fails unless accessBytes at offset lie inside the stage-buffer region
    // as the mesh layout sized it.
    void CheckRegion(std::string_view what, std::uint32_t region, std::uint32_t offset,
                     int accessBytes) const;

    // ---- Memory accesses and atomics ----
    void Ldc();
    void Ldg(std::uint32_t op);
    void Stg(std::uint32_t op);
    int GlobalAddress(bool uniformForm, bool store);
    void LocalAccess(bool store);
    void SharedAccess(std::uint32_t op);
    void Atoms();
    void AtomsPopcInc();
    void Atomg(bool uniformForm);
    void AtomgCas();
    void Red();

    // ---- Integer, bit, conversion and predicate instructions ----
    void F2ipByte();
    void F2i(std::uint32_t op);
    void I2f(std::uint32_t op);
    void Prmt();
    void Flo();
    void Brev();
    void Popc();
    void Sgxt();
    void Plop3();
    void PredicateRegister(bool toRegister);
    void Uflo();
    void Ubrev();
    void Upopc();
    void Up2ur();
    void SetpExtended();

    // ---- Indexed attribute and constant loads, barrier ----
    void UldcIndexed();
    void IpaIndexed();
    void Bar();

    // ---- Texture handles, texel fetches, sampling and surfaces ----
    // The 13-bit texture index of the 64-bit format for the descriptor
    // offset of the current texture (image false) or surface (image true)
    // instruction.
    std::uint32_t Handle(bool image);
    // Moves the results R248-R251 of the texture word just emitted into the
    // destinations of Current (packed: two halves per register).
    void TexResults(std::uint32_t mask, bool packed);
    // Register i of an operand group based at guest register base; a group
    // based at RZ is RZ throughout.
    int GroupRegister(std::uint32_t base, std::uint32_t i);
    // Operand i of a texture instruction whose first register group holds k
    // values; the rest follow in the second group.
    int SplitOperand(std::uint32_t k, std::uint32_t i);
    // Copies the coordinates to R240 on and the extra operands to R244 on.
    void StageOperands(std::uint32_t coordinates, std::uint32_t extras, std::uint32_t k);
    // The texture index of a bound access with its descriptor checks.
    std::uint32_t BoundTexture(std::string_view offsetText, std::string_view bankText);
    void Tld();
    void Txq();
    void Tld4();
    void Txd();
    void Tex(std::uint32_t op);
    void Tmml(std::uint32_t op);
    void TldBindless();
    void TxqBindless();
    void SurfaceAccess(bool store);
    void Sured();
    void Suatom();

    // ---- Half precision ----
    struct HalfOperand
    {
        int Register = 0;
        std::uint32_t Swizzle = 0;
        bool Absolute = false;
        bool Negate = false;
    };
    HalfOperand HalfSrc(int operand, int scratch);
    void Half(std::uint64_t base);
    void Hsetp2();
    void Hmnmx2();
    void F2fp();

    // ---- Matrix emulation ----
    void Ldsm();
    void Hmma();

    // ---- Warp-level instructions ----
    void Vote(bool uniform);
    void Shfl(std::uint32_t op);
    void Fswzadd();
    void Redux();
    void Match();
    void Movm();

    // ---- Control flow ----
    void Call();
    bool SetsReturnAddress() const;
    void Bra();
    void Brx(bool uniform);
    std::vector<std::uint32_t> BrxTargets(std::uint32_t reg, bool uniform);
    int Writer(int from, std::uint32_t reg, bool uniform) const;
    void Ret();
    void Kill();
    void Exit();

    // ---- State of the attempt ----
    std::span<const Insn> Insns;
    std::vector<std::uint64_t> Code;
    std::vector<Branch> Branches;
    std::vector<int> InstructionMap;
    const std::array<std::int32_t, 3>* HandleTable = nullptr;
    MeshInfo* Mesh = nullptr;
    // Constant buffer 1 of the job; empty when absent.
    std::span<const std::uint8_t> C1;
    // Spilled register groups staged for the current instruction, in
    // staging order.
    Quelmar::Common::SmallVector<RegisterGroup, 4> Staged;
    // Uniform register groups of a spilling attempt, in allocation order.
    Quelmar::Common::SmallVector<RegisterGroup, 16> UrGroups;
    std::uint64_t Guard = AmpereWords::PredicatePT;
    int Index = 0;
    int FirstFree = 0;
    int SpillBase = -1;
    bool IsCompute = true;
    bool UniformOperands = false;
    Insn Current;
    int FirstSpilled = 188;
    int UrGroupBase = 204;
    // The attempt fails once Code holds more words than this.
    std::size_t WordLimit = MaxCodeWords;

private:
    bool Spilling() const { return SpillBase >= 0; }
    void EmitSkipBranch();
    bool BranchTarget(int index, bool clearLowBits, int& target) const;
};

} // namespace korvane_qelto
