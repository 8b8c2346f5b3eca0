/*
 * Recognises the helper functions with which a program implements a fragment shader interlock and
 * marks them through their Type. BuildTree turns the instructions of a function into trees that
 * link each operand to the instruction that defined it, and Matches compares these with the fixed
 * shapes held in PatternTrees. RunPass first looks for the address helper, because the registers
 * it returns its results in are needed to match the others. It then tests the remaining functions
 * as the begin or end of the interlock, and MatchesFsi also checks the function they call. The
 * register numbers pass between these steps in one ExternalRegisters array.
 */
#include "Quelmar.Graphics.Shader/Translation/FunctionMatch.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"

#include <algorithm>
#include <unordered_map>

namespace Quelmar::Graphics::Shader::Translation
{

using Decoders::Block;
using Decoders::DecodedFunction;
using Decoders::DecodedFunctionType;
using Decoders::DecodedProgram;
using Decoders::InstName;
using Decoders::InstOp;
using Decoders::InstProps;

namespace
{

// These two indexes mean constant zero and constant true. The definition tables in BuildTree have
// 255 and 7 entries and so no slot for them; they must be filtered out before indexing.
constexpr std::int32_t RegisterZero = 255;
constexpr std::int32_t PredicateTrue = 7;

// Takes width bits starting at position: Bits(0xABCD, 4, 8) is 0xBC. The width must stay below 64,
// since a shift by 64 is undefined.
constexpr std::uint64_t Bits(std::uint64_t word, int position, int width)
{
    return (word >> position) & ((std::uint64_t{1} << width) - 1);
}

constexpr bool Bit(std::uint64_t word, int position)
{
    return ((word >> position) & 1) != 0;
}

// The 20-bit immediate of the immediate forms: bits 20-38 and bit 56 on top.
constexpr std::uint64_t Imm20(std::uint64_t word)
{
    return Bits(word, 20, 19) | (Bits(word, 56, 1) << 19);
}

// Meaningful just for instructions that keep their destination in the low 8 bits. RunPass calls it
// after a match has established what the roots are.
std::int32_t DestRegister(const FunctionMatch::TreeNode& node)
{
    return static_cast<std::int32_t>(Bits(node.Op.RawOpCode, 0, 8));
}

// Defining node and destination index of one register or predicate.
struct Definition
{
    // Null means that nothing visited so far in the function has written the register, so a read
    // of it is taken as an input from the caller.
    FunctionMatch::TreeNode* Node = nullptr;
    std::int32_t Index = 0;
};

// A node stops being a root once another node reads it. A value that is read twice is already gone
// the second time, so not finding it is normal.
void RemoveRoot(std::vector<FunctionMatch::TreeNode*>& roots, const FunctionMatch::TreeNode* node)
{
    auto found = std::find(roots.begin(), roots.end(), node);
    if (found != roots.end())
    {
        roots.erase(found);
    }
}

} // namespace

bool FunctionMatch::PatternTreeNode::Matches(const InstOp& op) const
{
    // The name is compared first because the bit tests apply to one encoding. Label patterns carry
    // the name Invalid, so the default Op of a label node has to carry it too.
    if (op.Name != Name)
    {
        return false;
    }
    // Labels have no instruction; their node accepts whatever it is given.
    return Type == TreeNodeType::Label || Match(op.RawOpCode);
}

// Lists the loads and atomics whose result depends on when they run. Their nodes are stamped with
// the number of labels passed; other instructions get 0.
bool FunctionMatch::IsOrderDependant(InstName name)
{
    switch (name)
    {
    case InstName::Atom:
    case InstName::AtomCas:
    case InstName::Atoms:
    case InstName::AtomsCas:
    case InstName::Ld:
    case InstName::Ldg:
    case InstName::Ldl:
    case InstName::Lds:
    case InstName::SuatomB:
    case InstName::Suatom:
    case InstName::SuatomB2:
    case InstName::SuatomCasB:
    case InstName::SuatomCas:
    case InstName::SuldDB:
    case InstName::SuldD:
    case InstName::SuldB:
    case InstName::Suld:
        return true;
    default:
        return false;
    }
}

// Returns the nodes that no later instruction reads, in program order. The storage argument owns
// the nodes, so it must outlive the returned pointers; since it holds unique_ptr, its growth does
// not move them. Definitions follow the order of the blocks and not the control flow: a read links
// to the last write visited.
std::vector<FunctionMatch::TreeNode*>
FunctionMatch::BuildTree(std::span<Block* const> blocks, std::vector<std::unique_ptr<TreeNode>>& storage)
{
    std::vector<TreeNode*> roots;
    std::unordered_map<std::uint64_t, TreeNode*> labels;
    std::array<Definition, 7> predicates{};
    std::array<Definition, 255> registers{};
    std::uint8_t labelCount = 0;

    auto newNode = [&]()
    {
        storage.push_back(std::make_unique<TreeNode>());
        return storage.back().get();
    };

    for (Block* block : blocks)
    {
        // Two or more predecessors mean that paths meet here, as at a loop head entered from above
        // and from its own end. The label marks that place among the roots.
        if (block->Predecessors.size() >= 2)
        {
            TreeNode* label = newNode();
            label->Type = TreeNodeType::Label;
            label->Order = labelCount;
            roots.push_back(label);
            labels.emplace(block->Address, label);
            // Raised after the label took its own number, so the first label has order 0 and
            // order-dependent instructions from this block on have 1.
            labelCount = static_cast<std::uint8_t>(labelCount + 1);
        }

        for (const InstOp& op : block->Ops)
        {
            TreeNode* node = newNode();
            node->Op = op;
            node->Order = IsOrderDependant(op.Name) ? labelCount : 0;
            const std::uint64_t word = op.RawOpCode;

            // A use is encoded in Index: 0 or more is a destination of the defining node, -1 is a
            // constant, and -index - 2 is an input from the caller. P0 as input is -2 and R5 is
            // -7. Registers and predicates share this range and are told apart by their place in
            // Uses.
            auto usePredicate = [&](std::int32_t index, bool inverted)
            {
                if (index == PredicateTrue)
                {
                    node->Uses.push_back({nullptr, -1, false});
                    return;
                }
                const Definition& definition = predicates[static_cast<std::size_t>(index)];
                if (definition.Node)
                {
                    RemoveRoot(roots, definition.Node);
                    node->Uses.push_back({definition.Node, definition.Index, inverted});
                }
                else
                {
                    node->Uses.push_back({nullptr, -index - 2, inverted});
                }
            };
            auto useRegister = [&](std::int32_t index)
            {
                if (index == RegisterZero)
                {
                    node->Uses.push_back({nullptr, -1, false});
                    return;
                }
                const Definition& definition = registers[static_cast<std::size_t>(index)];
                if (definition.Node)
                {
                    RemoveRoot(roots, definition.Node);
                    node->Uses.push_back({definition.Node, definition.Index, false});
                }
                else
                {
                    node->Uses.push_back({nullptr, -index - 2, false});
                }
            };

            // The order of these steps is the order of Uses, and the patterns rely on it: guard
            // predicate, Ps, Ra, Rb, Rc. An instruction without a guard has no first entry at all,
            // which is why the Cal patterns have an empty list.
            const InstProps props = op.Props;
            if (!HasFlag(props, InstProps::NoPred))
            {
                usePredicate(static_cast<std::int32_t>(Bits(word, 16, 3)), Bit(word, 19));
            }
            if (HasFlag(props, InstProps::Ps))
            {
                usePredicate(static_cast<std::int32_t>(Bits(word, 39, 3)), Bit(word, 42));
            }
            if (HasFlag(props, InstProps::Ra))
            {
                useRegister(static_cast<std::int32_t>(Bits(word, 8, 8)));
            }
            if (HasFlag(props, InstProps::Rb) || HasFlag(props, InstProps::Rb2))
            {
                // Rb2 sits in the low 8 bits, where other instructions have their destination.
                useRegister(static_cast<std::int32_t>(HasFlag(props, InstProps::Rb2) ? Bits(word, 0, 8)
                                                                                     : Bits(word, 20, 8)));
            }
            if (HasFlag(props, InstProps::Rc))
            {
                useRegister(static_cast<std::int32_t>(Bits(word, 39, 8)));
            }
            if (op.Name == InstName::Bra)
            {
                // A backward branch reads the loop label. The label stays a
                // root: patterns list it where it stands in the function.
                auto label = labels.find(op.GetAbsoluteAddress());
                // Only blocks already visited are in the map. A forward branch finds nothing here
                // and ends up with one use fewer than a loop branch.
                if (label != labels.end())
                {
                    node->Uses.push_back({label->second, 0, false});
                }
            }

            // Destinations are recorded after the uses, so an instruction that reads and writes
            // the same register links to the earlier definition and not to itself.
            const InstProps pdKind = props & InstProps::PdMask;
            bool hasPredicateDest = pdKind != InstProps::None;
            if (hasPredicateDest)
            {
                std::uint64_t pd = 0;
                switch (pdKind)
                {
                case InstProps::Pd:
                    pd = Bits(word, 3, 3);
                    break;
                case InstProps::LPd:
                    pd = Bits(word, 48, 3);
                    break;
                case InstProps::SPd:
                    pd = Bits(word, 30, 3);
                    break;
                case InstProps::TPd:
                    pd = Bits(word, 51, 3);
                    break;
                case InstProps::VPd:
                    pd = Bits(word, 45, 3);
                    break;
                default:
                    throw Common::InvalidOperationException("Table has unknown predicate destination " +
                                                            Common::EnumToString(pdKind) + ".");
                }
                // A result sent to the constant predicate is discarded, so it defines nothing.
                if (pd != PredicateTrue)
                {
                    predicates[static_cast<std::size_t>(pd)] = {node, 0};
                }
            }
            if (HasFlag(props, InstProps::Rd))
            {
                std::uint64_t rd = Bits(word, 0, 8);
                if (rd != RegisterZero)
                {
                    // The register is destination 1 whenever the encoding has a predicate
                    // destination, even if that one is discarded. Patterns therefore write Of(p,
                    // 1) to read the register result of such an instruction.
                    registers[static_cast<std::size_t>(rd)] = {node, hasPredicateDest ? 1 : 0};
                }
            }

            // Starts as a root and stays one unless something reads it. Returns, calls and unread
            // results are thus left in the list, in program order.
            roots.push_back(node);
        }
    }
    return roots;
}

bool FunctionMatch::Matches(std::span<const PatternTreeNode* const> pattern, std::span<TreeNode* const> tree,
                            const ExternalRegisters* externalRegs)
{
    // One unread instruction more or less changes the number of roots, so a function with extra
    // work in it does not match.
    if (pattern.size() != tree.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); i++)
    {
        if (!Matches(*pattern[i], *tree[i], externalRegs))
        {
            return false;
        }
    }
    return true;
}

bool FunctionMatch::Matches(const PatternTreeNode& pattern, const TreeNode& node,
                            const ExternalRegisters* externalRegs)
{
    // The order check tells apart loads that are otherwise identical but stand before and after a
    // label. The immediate check keeps a pattern that tests immediate bits from being applied to a
    // register form.
    if (!pattern.Matches(node.Op) || pattern.Type != node.Type || pattern.Order != node.Order ||
        pattern.IsImm != HasFlag(node.Op.Props, InstProps::Ib))
    {
        return false;
    }
    if (pattern.Type == TreeNodeType::Label)
    {
        return true;
    }
    if (pattern.Uses.size() != node.Uses.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < pattern.Uses.size(); i++)
    {
        const PatternTreeNodeUse& expected = pattern.Uses[i];
        const TreeNodeUse& actual = node.Uses[i];
        // An index below -1 names a slot of externalRegs, not a register. Ext(3) is stored as -5,
        // which gives slot 3; if that slot holds 4, the node must read R4 as an input, recorded as
        // -6. Without a table such a pattern cannot match.
        if (expected.Index < -1)
        {
            std::int32_t k = -expected.Index - 2;
            if (!externalRegs || k >= static_cast<std::int32_t>(externalRegs->size()))
            {
                return false;
            }
            if (actual.Index != -static_cast<std::int32_t>((*externalRegs)[static_cast<std::size_t>(k)]) - 2)
            {
                return false;
            }
        }
        else if (expected.Index != actual.Index)
        {
            return false;
        }
        if (expected.Inverted != actual.Inverted || (expected.Node == nullptr) != (actual.Node == nullptr))
        {
            return false;
        }
        // Recursion follows the pattern, whose links form no cycle. A pattern node used in two
        // places is compared anew each time, without requiring that both uses lead to the same
        // tree node.
        if (expected.Node && !Matches(*expected.Node, *actual.Node, externalRegs))
        {
            return false;
        }
    }
    return true;
}

// The callee is matched before the function itself because the pattern needs the callee's result
// predicate in slot 0. The slot may be overwritten even when the match then fails, and the next
// attempt sets it again before using it.
bool FunctionMatch::MatchesFsi(std::span<const PatternTreeNode* const> pattern, DecodedProgram& program,
                               DecodedFunction& function, std::span<TreeNode* const> tree,
                               ExternalRegisters& externalRegs)
{
    std::span<Block* const> blocks = function.Blocks();
    // An empty first block has no call to look at.
    if (blocks.empty() || blocks[0]->Ops.empty())
    {
        return false;
    }
    const InstOp& last = blocks[0]->Ops.back();
    if (last.Name != InstName::Cal)
    {
        return false;
    }
    DecodedFunction* callee = program.GetFunctionByAddress(last.GetAbsoluteAddress());
    if (!callee)
    {
        return false;
    }

    std::vector<std::unique_ptr<TreeNode>> storage;
    std::vector<TreeNode*> calleeTree = BuildTree(callee->Blocks(), storage);
    // This pattern has no external registers, so no table is passed.
    if (!Matches(PatternTrees::Get().FsiIsLastWarpThreadTree, calleeTree, nullptr))
    {
        return false;
    }
    // The match above guarantees two roots, the first being the comparison whose predicate the
    // caller tests after the call.
    externalRegs[0] = static_cast<std::uint8_t>(calleeTree[0]->GetPd());

    if (!Matches(pattern, tree, &externalRegs))
    {
        return false;
    }
    // Done after the full match only, since it changes the callee: a function recognised here no
    // longer counts as one of its callers.
    callee->RemoveCaller(&function);
    return true;
}

// Works in two passes over the program because slots 1 to 3 must be known before begin and end can
// be matched. Without an address helper it leaves the program as it was.
void FunctionMatch::RunPass(DecodedProgram& program)
{
    const PatternTrees& trees = PatternTrees::Get();
    ExternalRegisters externalRegs{};

    bool found = false;
    for (DecodedFunction* function : program)
    {
        if (function == program.MainFunction)
        {
            continue;
        }
        std::vector<std::unique_ptr<TreeNode>> storage;
        std::vector<TreeNode*> tree = BuildTree(function->Blocks(), storage);

        // Register numbers are compared as integers: RZ + 1 is 256, no
        // register at all.
        std::int32_t r1 = 0;
        std::int32_t r2 = 0;
        std::int32_t r3 = 0;
        std::int32_t e = 0;
        // The two variants hold the same four results in a different order, so the root positions
        // read here must follow the order of the lists in PatternTrees.
        if (Matches(trees.FsiGetAddressTree, tree, nullptr))
        {
            r1 = DestRegister(*tree[0]);
            r2 = DestRegister(*tree[2]);
            r3 = DestRegister(*tree[1]);
            e = DestRegister(*tree[3]);
        }
        else if (Matches(trees.FsiGetAddressV2Tree, tree, nullptr))
        {
            r1 = DestRegister(*tree[2]);
            r2 = DestRegister(*tree[1]);
            r3 = DestRegister(*tree[0]);
            e = DestRegister(*tree[3]);
        }
        else
        {
            continue;
        }
        // Slot 1 is the low word of the address, slot 2 the amount that the end function
        // multiplies, and slot 3 the value that the begin function waits for. The casts lose
        // nothing, as the numbers come from 8-bit fields.
        externalRegs[1] = static_cast<std::uint8_t>(r1);
        externalRegs[2] = static_cast<std::uint8_t>(r2);
        externalRegs[3] = static_cast<std::uint8_t>(r3);

        // If two results shared a register, the later write would destroy the earlier one before
        // the caller could read it.
        bool distinct = r1 != r2 && r1 != r3 && r2 != r3;
        // The address is a pair of consecutive registers, low word first. Neither of the other
        // results may land in the high half.
        bool highWordAfterLow = e == r1 + 1 && r2 != r1 + 1 && r3 != r1 + 1;
        // r1 needs no test of its own: if it were 255, e would have to be 256, which an 8-bit
        // field cannot hold.
        bool noZero = r2 != RegisterZero && r3 != RegisterZero && e != RegisterZero;
        if (distinct && highWordAfterLow && noZero)
        {
            function->Type = DecodedFunctionType::Omitted;
            found = true;
            // The first address helper found decides the registers for the whole program.
            break;
        }
    }
    if (!found)
    {
        return;
    }

    for (DecodedFunction* function : program)
    {
        // Also passes over the address helper, which has just been marked Omitted.
        if (function == program.MainFunction || function->Type != DecodedFunctionType::Normal)
        {
            continue;
        }
        std::vector<std::unique_ptr<TreeNode>> storage;
        std::vector<TreeNode*> tree = BuildTree(function->Blocks(), storage);
        if (MatchesFsi(trees.FsiBeginPatternTree, program, *function, tree, externalRegs))
        {
            function->Type = DecodedFunctionType::InterlockBegin;
        }
        else if (MatchesFsi(trees.FsiEndPatternTree, program, *function, tree, externalRegs))
        {
            function->Type = DecodedFunctionType::InterlockEnd;
        }
    }
}

// Pattern trees.

namespace
{

using Node = FunctionMatch::PatternTreeNode;
using Use = FunctionMatch::PatternTreeNodeUse;
using NodeType = FunctionMatch::TreeNodeType;

// Raw field values, compared directly with bits of the instruction word by the matchers that
// follow.
constexpr std::uint64_t LogicAnd = 0;
constexpr std::uint64_t LogicPassB = 3;
constexpr std::uint64_t CompareEq = 2;
constexpr std::uint64_t CompareNe = 5;
constexpr std::uint64_t VoteAll = 0;
constexpr std::uint64_t VoteAny = 1;
constexpr std::uint64_t XmadCfull = 0;
constexpr std::uint64_t XmadCbcc = 4;

// Matches what BuildTree records for the zero register and the true predicate, both as index -1.
Use None()
{
    return {nullptr, -1, false};
}

// Here k is a slot of ExternalRegisters. The encoding looks like that of a register input, but
// Matches translates the slot into a register number first.
Use Ext(std::int32_t k, bool inverted = false)
{
    return {nullptr, -k - 2, inverted};
}

// Index selects a destination of the node: 0 for its first, 1 for the register of an instruction
// that also has a predicate destination.
Use Of(const Node* node, std::int32_t index = 0, bool inverted = false)
{
    return {node, index, inverted};
}

Node Bfi(std::uint64_t imm)
{
    return Node(
        InstName::Bfi, [imm](std::uint64_t w) { return !Bit(w, 47) && Imm20(w) == imm; }, NodeType::Op, 0,
        true);
}

// The condition field must hold 15, as in Ret, so whether the branch is taken rests on the guard
// predicate, which is checked as a use.
Node Bra()
{
    return Node(InstName::Bra, [](std::uint64_t w) { return Bits(w, 0, 5) == 15 && !Bit(w, 5); });
}

Node Cal()
{
    return Node(InstName::Cal, [](std::uint64_t w) { return !Bit(w, 5) && Bit(w, 6); });
}

Node FloU32()
{
    return Node(InstName::Flo,
                [](std::uint64_t w) { return !Bit(w, 48) && !Bit(w, 41) && !Bit(w, 40) && !Bit(w, 47); });
}

// The constant buffer operand is no register and does not show up in Uses, so its slot and offset
// have to be checked in the word itself.
Node Iadd(bool x, std::uint64_t slot, std::uint64_t offset)
{
    return Node(InstName::Iadd,
                [=](std::uint64_t w)
                {
                    return !Bit(w, 50) && !Bit(w, 47) && Bit(w, 43) == x && Bits(w, 48, 2) == 0 &&
                           Bits(w, 34, 5) == slot && Bits(w, 20, 14) == offset;
                });
}

Node Iadd32i(std::uint64_t imm)
{
    return Node(InstName::Iadd32i,
                [imm](std::uint64_t w) {
                    return !Bit(w, 54) && !Bit(w, 52) && !Bit(w, 53) && Bits(w, 55, 2) == 0 &&
                           Bits(w, 20, 32) == imm;
                });
}

// Register form: the second source is checked as a use. The overload with slot and offset has one
// use fewer, so the count of uses separates the two.
Node Iscadd(bool writeCC, std::uint64_t shift)
{
    return Node(InstName::Iscadd, [=](std::uint64_t w)
                { return Bit(w, 47) == writeCC && Bits(w, 48, 2) == 0 && Bits(w, 39, 5) == shift; });
}

Node Iscadd(bool writeCC, std::uint64_t shift, std::uint64_t slot, std::uint64_t offset)
{
    return Node(InstName::Iscadd,
                [=](std::uint64_t w)
                {
                    return Bit(w, 47) == writeCC && Bits(w, 48, 2) == 0 && Bits(w, 39, 5) == shift &&
                           Bits(w, 34, 5) == slot && Bits(w, 20, 14) == offset;
                });
}

Node IsetpU32(std::uint64_t comparison)
{
    return Node(InstName::Isetp, [comparison](std::uint64_t w)
                { return !Bit(w, 48) && Bits(w, 49, 3) == comparison && Bits(w, 45, 2) == 0; });
}

// The matcher is not called for labels, because PatternTreeNode::Matches accepts them by type.
Node Label()
{
    return Node(
        InstName::Invalid, [](std::uint64_t) { return true; }, NodeType::Label);
}

Node Lop(bool negB, std::uint64_t operation)
{
    return Node(InstName::Lop,
                [=](std::uint64_t w)
                {
                    return !Bit(w, 39) && Bit(w, 40) == negB && !Bit(w, 47) && !Bit(w, 43) &&
                           Bits(w, 41, 2) == operation && Bits(w, 44, 2) == 0;
                });
}

Node Lop32i(std::uint64_t operation, std::uint64_t imm)
{
    return Node(InstName::Lop32i,
                [=](std::uint64_t w)
                {
                    return !Bit(w, 55) && !Bit(w, 56) && !Bit(w, 57) && !Bit(w, 52) &&
                           Bits(w, 53, 2) == operation && Bits(w, 20, 32) == imm;
                });
}

Node Membar(std::uint64_t level)
{
    return Node(InstName::Membar, [level](std::uint64_t w) { return Bits(w, 8, 2) == level; });
}

Node Popc()
{
    return Node(InstName::Popc, [](std::uint64_t w) { return !Bit(w, 40); });
}

Node Ret()
{
    return Node(InstName::Ret, [](std::uint64_t w) { return Bits(w, 0, 5) == 15; });
}

Node S2r(std::uint64_t reg)
{
    return Node(InstName::S2r, [reg](std::uint64_t w) { return Bits(w, 20, 8) == reg; });
}

// The last argument requires the immediate form, without which Imm20 would be reading register
// bits. A shift by 16 leaves the upper half of the word.
Node ShrU32W(std::uint64_t shift)
{
    return Node(
        InstName::Shr,
        [shift](std::uint64_t w)
        { return !Bit(w, 48) && !Bit(w, 40) && Bit(w, 39) && Bits(w, 43, 2) == 0 && Imm20(w) == shift; },
        NodeType::Op, 0, true);
}

// The order must equal the number of labels that precede the load, since Ldg is in
// IsOrderDependant.
Node LdgE(std::uint64_t cache, std::uint64_t size, std::uint8_t order)
{
    return Node(
        InstName::Ldg,
        [=](std::uint64_t w) { return Bit(w, 45) && Bits(w, 46, 2) == cache && Bits(w, 48, 3) == size; },
        NodeType::Op, order);
}

// Red is not in IsOrderDependant, so its nodes have order 0 wherever they stand, and the pattern
// has to pass 0.
Node RedE(std::uint64_t operation, std::uint64_t size, std::uint8_t order)
{
    return Node(
        InstName::Red,
        [=](std::uint64_t w) { return Bit(w, 48) && Bits(w, 23, 3) == operation && Bits(w, 20, 3) == size; },
        NodeType::Op, order);
}

Node Vote(std::uint64_t mode)
{
    return Node(InstName::Vote, [mode](std::uint64_t w) { return Bits(w, 48, 2) == mode; });
}

Node Xmad(std::uint64_t cop, bool psl, bool mrg, bool hiloA, bool hiloB)
{
    return Node(InstName::Xmad,
                [=](std::uint64_t w)
                {
                    return Bits(w, 50, 3) == cop && Bit(w, 36) == psl && Bit(w, 37) == mrg &&
                           Bit(w, 53) == hiloA && Bit(w, 35) == hiloB;
                });
}

} // namespace

// Ownership stays in storage_, and the returned pointer remains good while the vector grows.
// Patterns can therefore refer to a node from several places.
FunctionMatch::PatternTreeNode* FunctionMatch::PatternTrees::New(PatternTreeNode node)
{
    storage_.push_back(std::make_unique<PatternTreeNode>(std::move(node)));
    return storage_.back().get();
}

// Built on the first call and shared afterwards. C++ runs the initialisation of a local static
// once even if several threads arrive together.
const FunctionMatch::PatternTrees& FunctionMatch::PatternTrees::Get()
{
    static const PatternTrees trees;
    return trees;
}

FunctionMatch::PatternTrees::PatternTrees()
{
    // The uses must be listed in the order in which BuildTree records them, starting with the
    // guard where the instruction has one.
    auto node = [this](PatternTreeNode pattern, std::vector<PatternTreeNodeUse> uses)
    {
        PatternTreeNode* created = New(std::move(pattern));
        created->Uses = std::move(uses);
        return created;
    };

    // Shared leaves of the address helpers.
    auto tid = [&] { return node(S2r(28), {None()}); };
    // Each call makes a new node. Where one register value feeds several instructions, the result
    // is kept in a variable and shared.
    auto laneReg = [&] { return node(S2r(15), {None()}); };

    {
        PatternTreeNode* s15 = laneReg();
        PatternTreeNode* b = node(Lop32i(LogicAnd, 0xFF), {None(), Of(tid())});
        PatternTreeNode* c = node(Lop32i(LogicAnd, 0xFF), {None(), Of(s15)});
        // Joins two masked bytes into an index. With 2 from S2r(28) and 5 from S2r(15) it is 2 *
        // 256 + 5 = 517, and the shift by 2 in the first root turns that into a byte offset of
        // 2068. That root also sets the carry that the Iadd at 405 takes in for the high word; the
        // tree holds no link for it.
        PatternTreeNode* a = node(Iscadd(false, 8), {None(), Of(b), Of(c)});
        // Feeds the addition of 512: for 0x01230400 the mask leaves 0x0400 and the result is
        // 0x0600, while the shift by 16 gives 0x0123.
        PatternTreeNode* d = node(Lop32i(LogicAnd, 0xFE00), {None(), Of(s15)});
        FsiGetAddressTree = {
            node(Iscadd(true, 2, 0, 404), {None(), Of(a)}),
            node(ShrU32W(16), {None(), Of(s15)}),
            node(Iadd32i(512), {None(), Of(d)}),
            node(Iadd(true, 0, 405), {None(), None()}),
            node(Ret(), {None()}),
        };
    }
    {
        PatternTreeNode* s15 = laneReg();
        PatternTreeNode* c = node(Lop32i(LogicAnd, 0xFF), {None(), Of(s15)});
        PatternTreeNode* d = node(Lop32i(LogicAnd, 0xFE00), {None(), Of(s15)});
        // One bit field insert replaces the masking of the S2r(28) value and the shifted addition
        // of the first variant. The roots also come in another order, which RunPass allows for.
        PatternTreeNode* e = node(Bfi(0x808), {None(), Of(tid()), Of(c)});
        FsiGetAddressV2Tree = {
            node(ShrU32W(16), {None(), Of(s15)}),
            node(Iadd32i(512), {None(), Of(d)}),
            node(Iscadd(true, 2, 0, 404), {None(), Of(e)}),
            node(Iadd(true, 0, 405), {None(), None()}),
            node(Ret(), {None()}),
        };
    }
    {
        PatternTreeNode* s19 = node(S2r(19), {None()});
        // The first source is the zero register and the operation passes the inverted second one,
        // so the next comparison asks whether S2r(19) has a clear bit.
        PatternTreeNode* p = node(Lop(true, LogicPassB), {None(), None(), Of(s19)});
        PatternTreeNode* i = node(IsetpU32(CompareNe), {None(), None(), Of(p, 1), None()});
        PatternTreeNode* v = node(Vote(VoteAny), {None(), Of(i)});
        // Takes the register result of the vote, a mask of lanes, and finds its highest set bit.
        // The first root compares that with S2r(0), so the predicate holds for a single lane, the
        // last one in the mask.
        PatternTreeNode* f = node(FloU32(), {None(), Of(v, 1)});
        PatternTreeNode* l = node(S2r(0), {None()});
        FsiIsLastWarpThreadTree = {
            node(IsetpU32(CompareEq), {None(), None(), Of(f), Of(l)}),
            node(Ret(), {None()}),
        };
    }

    // True when the upper 16 bits of x equal the value in slot 3. Each call builds its own nodes,
    // so the test before the loop and the one inside stay separate.
    auto highU16Equals = [&](const PatternTreeNode* x)
    {
        PatternTreeNode* h = node(ShrU32W(16), {None(), Of(x)});
        return node(IsetpU32(CompareEq), {None(), None(), Of(h), Ext(3)});
    };

    {
        PatternTreeNode* g0 = node(LdgE(1, 4, 0), {None(), Ext(1)});
        // The same load as g0 except for its order: it stands after the label and reads memory
        // afresh on each round of the loop.
        PatternTreeNode* g1 = node(LdgE(1, 4, 1), {None(), Ext(1)});
        PatternTreeNode* label = node(Label(), {});
        // Calls the helper, returns if its predicate is false, and returns if the loaded value
        // already matches. Otherwise it loops, branching back while the comparison fails. The
        // label appears both as a root and as a use of the branch.
        FsiBeginPatternTree = {
            node(Cal(), {}),
            node(Ret(), {Ext(0, true)}),
            node(Ret(), {Of(highU16Equals(g0))}),
            label,
            node(Bra(), {Of(highU16Equals(g1), 0, true), Of(label)}),
            node(Ret(), {None()}),
        };
    }
    {
        PatternTreeNode* s19 = node(S2r(19), {None()});
        PatternTreeNode* k = node(IsetpU32(CompareNe), {None(), None(), Of(s19), None()});
        // Voting on constant true gives the mask of all active lanes, from which both the last
        // lane and the number of lanes are taken.
        PatternTreeNode* w = node(Vote(VoteAll), {None(), None()});
        PatternTreeNode* f2 = node(FloU32(), {None(), Of(w, 1)});
        PatternTreeNode* l = node(S2r(0), {None()});
        PatternTreeNode* q = node(IsetpU32(CompareEq), {None(), None(), Of(f2), Of(l)});
        PatternTreeNode* n = node(Popc(), {None(), Of(w, 1)});
        // The three Xmad steps form the low 32 bits of slot 2 times the lane count from 16-bit
        // products. With 0x10002 and 3, x3 is 2 * 3 = 6, x2 carries the 3 in its upper half, and
        // x1 adds (1 * 3) << 16, giving 0x30006.
        PatternTreeNode* x2 =
            node(Xmad(XmadCfull, false, true, false, true), {None(), Ext(2), Of(n), None()});
        PatternTreeNode* x3 =
            node(Xmad(XmadCfull, false, false, false, false), {None(), Ext(2), Of(n), None()});
        PatternTreeNode* x1 = node(Xmad(XmadCbcc, true, false, true, true), {None(), Ext(2), Of(x2), Of(x3)});
        // The barrier comes before the atomic, so earlier memory writes are ordered ahead of the
        // release. The guard q lets one lane perform it on behalf of all: with 0x600 in slot 2 and
        // 4 active lanes, the operand is 0x1800.
        FsiEndPatternTree = {
            node(Cal(), {}),
            node(Ret(), {Ext(0, true)}),
            node(Membar(3), {None()}),
            node(Ret(), {Of(k)}),
            node(RedE(0, 0, 0), {Of(q), Ext(1), Of(x1)}),
            node(Ret(), {None()}),
        };
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
