/*
 * Runs the entry function of a SPIR-V module on the CPU, so that tests can see which word it moves
 * where. The constructor cuts the module into instructions and keeps the constants, the variables
 * it needs and the entry function's body. Run() then steps the invocations in turn from barrier to
 * barrier, with registers of their own and one common memory. The call to the compute function is
 * skipped, and a callback stands in for it before the last stretch. Opcodes outside the small
 * supported set throw, as do accesses past shared memory or the payload.
 */
#include "MeshFunctionRunner.h"

#include <algorithm>
#include <stdexcept>

namespace KorvaneTest
{

namespace
{

// A variable's id and the indices taken into it. Component 1 of vertex 40 in an output has the
// path {40, 1}; an empty path means the whole variable.
struct Pointer
{
    std::uint32_t Variable = 0;
    std::vector<std::uint32_t> Path;
};

using Memory = std::map<std::uint32_t, std::map<std::vector<std::uint32_t>, std::uint32_t>>;

// One invocation's registers and where it stands.
struct Invocation
{
    // Result ids with their components: one word for a scalar, several for a vector. Floats are
    // held as their bit patterns.
    std::map<std::uint32_t, std::vector<std::uint32_t>> Values;
    std::map<std::uint32_t, Pointer> Pointers;
    std::size_t At = 1; // after OpFunction
    std::uint32_t Label = 0;
    // The block that was left last, by which a phi picks its value.
    std::uint32_t PreviousLabel = 0;
    bool Done = false;
};

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("mesh function runner: " + what);
}

} // namespace

MeshFunctionRunner::MeshFunctionRunner(std::span<const std::uint8_t> module)
{
    std::vector<std::uint32_t> words(module.size() / 4);
    for (std::size_t i = 0; i < words.size(); i++)
    {
        for (int b = 0; b < 4; b++)
        {
            words[i] |= static_cast<std::uint32_t>(module[i * 4 + static_cast<std::size_t>(b)]) << (8 * b);
        }
    }
    std::vector<Instruction> all;
    for (std::size_t at = 5; at < words.size();)
    {
        const std::size_t count = words[at] >> 16;
        // A length of 0 would keep the loop on the same word forever, and a length past the end
        // would copy beyond the vector.
        if (count == 0 || at + count > words.size())
        {
            Fail("malformed module");
        }
        // The first word is not among the operands. For an instruction with a result, o[0] is thus
        // the type and o[1] the result id.
        all.push_back(Instruction{words[at] & 0xFFFF, {words.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                                      words.begin() + static_cast<std::ptrdiff_t>(at + count)}});
        at += count;
    }
    std::uint32_t entry = 0;
    std::map<std::uint32_t, std::string> decorated;
    for (const Instruction& insn : all)
    {
        const auto& o = insn.Operands;
        if (insn.Opcode == 15)
        {
            entry = o.at(1);
        }
        else if (insn.Opcode == 43 && o.size() == 3)
        {
            // Three operands are the type, the result id and one word of value. Wider constants
            // are not kept, and using one later fails as an id without a value.
            constants_[o[1]] = o[2];
        }
        else if (insn.Opcode == 71 && o.at(1) == 11)
        {
            // The index built-ins of points, lines and triangles share one name, so tests can look
            // up Indices whatever the topology.
            static const std::map<std::uint32_t, std::string> names = {
                {0, "Position"}, {1, "PointSize"}, {5294, "Indices"}, {5295, "Indices"}, {5296, "Indices"}};
            if (o.at(2) == 29)
            {
                localIndex_ = o[0];
            }
            else if (names.contains(o[2]))
            {
                decorated[o[0]] = names.at(o[2]);
            }
        }
        else if (insn.Opcode == 71 && o.at(1) == 30)
        {
            decorated[o[0]] = "Location" + std::to_string(o.at(2));
        }
        else if (insn.Opcode == 59 && o.at(2) == 4)
        {
            // Operand 2 is the storage class, 4 for Workgroup and 5402 for the task payload. One
            // variable of each class is remembered; a second would replace the first.
            shared_ = o[1];
        }
        else if (insn.Opcode == 59 && o.at(2) == 5402)
        {
            payload_ = o[1];
        }
    }
    outputNames_ = decorated;
    auto start = std::find_if(all.begin(), all.end(),
                              [&](const Instruction& insn) { return insn.Opcode == 54 && insn.Operands.at(1) == entry; });
    if (start == all.end())
    {
        Fail("no entry function");
    }
    auto end = std::find_if(start, all.end(), [](const Instruction& insn) { return insn.Opcode == 56; });
    // The range leaves out OpFunctionEnd but keeps OpFunction at index 0, which is why an
    // invocation starts at 1.
    function_.assign(start, end);
}

MeshFunctionRunner::Result MeshFunctionRunner::Run(std::uint32_t invocations, std::vector<std::uint32_t> shared,
                                                   std::vector<std::uint32_t> payload,
                                                   const std::function<void(std::vector<std::uint32_t>&)>& program) const
{
    Result result;
    Memory memory;
    for (std::uint32_t i = 0; i < shared.size(); i++)
    {
        // Each word gets a path of one index, the same key that an access chain into the array
        // builds.
        memory[shared_][{i}] = shared[i];
    }
    for (std::uint32_t i = 0; i < payload.size(); i++)
    {
        memory[payload_][{i}] = payload[i];
    }
    std::map<std::uint32_t, std::size_t> labels;
    for (std::size_t i = 0; i < function_.size(); i++)
    {
        if (function_[i].Opcode == 248)
        {
            labels[function_[i].Operands.at(0)] = i;
        }
    }

    std::vector<Invocation> states(invocations);
    auto value = [&](Invocation& state, std::uint32_t id) -> std::vector<std::uint32_t> {
        // Constants are shared by the invocations and looked up first. An id that is neither a
        // constant nor in this invocation's registers fails, which catches a use before the
        // definition.
        if (auto c = constants_.find(id); c != constants_.end())
        {
            return {c->second};
        }
        auto v = state.Values.find(id);
        if (v == state.Values.end())
        {
            Fail("%" + std::to_string(id) + " has no value");
        }
        return v->second;
    };
    auto scalar = [&](Invocation& state, std::uint32_t id) { return value(state, id).at(0); };
    auto pointer = [&](Invocation& state, std::uint32_t id) -> Pointer {
        // An id that no access chain produced in this invocation is taken for a variable, with an
        // empty path.
        auto p = state.Pointers.find(id);
        return p != state.Pointers.end() ? p->second : Pointer{id, {}};
    };
    // Shared memory and the payload have the sizes the caller gave: an
    // access past them is an access past the workgroup's memory.
    auto checkBounds = [&](const Pointer& p) {
        // A payload of 72 words allows the paths {0} to {71}. Paths of another length fail too, as
        // both arrays hold plain words. Other variables are not checked.
        const std::size_t size = p.Variable == shared_ ? shared.size() : p.Variable == payload_ ? payload.size() : 0;
        if ((p.Variable == shared_ || p.Variable == payload_) && (p.Path.size() != 1 || p.Path[0] >= size))
        {
            Fail(std::string(p.Variable == shared_ ? "shared" : "payload") + " access past the end");
        }
    };
    auto jump = [&](Invocation& state, std::uint32_t label) {
        // The old label has to be saved before the OpLabel at the target replaces it.
        state.PreviousLabel = state.Label;
        state.At = labels.at(label);
    };

    // Runs one invocation until a barrier or its end.
    auto step = [&](std::uint32_t tid, Invocation& state) {
        for (std::uint64_t budget = 0; budget < 10000000; budget++)
        {
            const Instruction& insn = function_.at(state.At);
            const auto& o = insn.Operands;
            result.Steps++;
            // Advanced before the switch, so that a jump can overwrite it, and so that a barrier
            // leaves the invocation on the next instruction for the following phase.
            state.At++;
            switch (insn.Opcode)
            {
            case 248:
                state.Label = o[0];
                break;
            case 249:
                jump(state, o[0]);
                break;
            case 250:
                jump(state, scalar(state, o[0]) != 0 ? o[1] : o[2]);
                break;
            case 246:
            case 247:
                break;
            case 245:
                // Pairs of value and predecessor block follow the type and the result id. The pair
                // whose block was just left gives the value.
                for (std::size_t i = 2; i + 1 < o.size(); i += 2)
                {
                    if (o[i + 1] == state.PreviousLabel)
                    {
                        state.Values[o[1]] = value(state, o[i]);
                    }
                }
                break;
            case 224:
                return;
            case 57:
                break; // the compute main function: run by `program`
            case 61: {
                const Pointer p = pointer(state, o[2]);
                checkBounds(p);
                if (p.Variable == localIndex_)
                {
                    state.Values[o[1]] = {tid};
                }
                else
                {
                    // A word that was not stored before reads as 0, because operator[] inserts a
                    // zero.
                    state.Values[o[1]] = {memory[p.Variable][p.Path]};
                }
                break;
            }
            case 62: {
                const Pointer p = pointer(state, o[0]);
                checkBounds(p);
                const std::vector<std::uint32_t> v = value(state, o[1]);
                // A vector is split into components: {3, 4, 5} stored at {1} fills {1, 0}, {1, 1}
                // and {1, 2}. Whole and component-wise stores therefore look the same in the
                // result.
                if (v.size() == 1)
                {
                    memory[p.Variable][p.Path] = v[0];
                }
                else
                {
                    for (std::uint32_t c = 0; c < v.size(); c++)
                    {
                        std::vector<std::uint32_t> path = p.Path;
                        path.push_back(c);
                        memory[p.Variable][path] = v[c];
                    }
                }
                break;
            }
            case 65: {
                Pointer p = pointer(state, o[2]);
                for (std::size_t i = 3; i < o.size(); i++)
                {
                    p.Path.push_back(scalar(state, o[i]));
                }
                state.Pointers[o[1]] = p;
                break;
            }
            case 128:
                state.Values[o[1]] = {scalar(state, o[2]) + scalar(state, o[3])};
                break;
            case 132:
                state.Values[o[1]] = {scalar(state, o[2]) * scalar(state, o[3])};
                break;
            case 194:
                // The mask keeps the C++ shift defined for amounts of 32 and above.
                state.Values[o[1]] = {scalar(state, o[2]) >> (scalar(state, o[3]) & 31)};
                break;
            case 199:
                state.Values[o[1]] = {scalar(state, o[2]) & scalar(state, o[3])};
                break;
            case 176:
                state.Values[o[1]] = {scalar(state, o[2]) < scalar(state, o[3]) ? 1u : 0u};
                break;
            case 124:
                state.Values[o[1]] = value(state, o[2]);
                break;
            case 12:
                // 38 is the unsigned minimum of GLSL.std.450, the one extended instruction
                // supported here.
                if (o.at(3) != 38)
                {
                    Fail("extended instruction " + std::to_string(o[3]));
                }
                state.Values[o[1]] = {std::min(scalar(state, o[4]), scalar(state, o[5]))};
                break;
            case 80: {
                std::vector<std::uint32_t> v;
                for (std::size_t i = 2; i < o.size(); i++)
                {
                    v.push_back(scalar(state, o[i]));
                }
                state.Values[o[1]] = v;
                break;
            }
            case 5295: {
                const std::pair<std::uint32_t, std::uint32_t> counts{scalar(state, o[0]), scalar(state, o[1])};
                // The first invocation to get here sets the counts and the later ones are compared
                // with them, as a workgroup has to agree on one pair.
                if (result.MeshOutputs && *result.MeshOutputs != counts)
                {
                    Fail("invocations disagree on the mesh output counts");
                }
                result.MeshOutputs = counts;
                break;
            }
            case 5294: {
                std::vector<std::uint32_t> groups{scalar(state, o[0]), scalar(state, o[1]), scalar(state, o[2])};
                if (result.Tasks && *result.Tasks != groups)
                {
                    Fail("invocations disagree on the task counts");
                }
                result.Tasks = groups;
                // Launching the mesh workgroups ends the invocation, just as a return does.
                state.Done = true;
                return;
            }
            case 253:
                state.Done = true;
                return;
            default:
                Fail("opcode " + std::to_string(insn.Opcode));
            }
        }
        Fail("no end after ten million steps");
    };

    // Clearing and payload input, then the call between the barriers, then
    // the read-out.
    for (int phase = 0; phase < 3; phase++)
    {
        // step() returns at a barrier, so no invocation goes past one before the others have had
        // their turn up to it.
        for (std::uint32_t tid = 0; tid < invocations; tid++)
        {
            if (!states[tid].Done)
            {
                step(tid, states[tid]);
            }
        }
        // After phase 1 the invocations have passed the skipped call and stand at the second
        // barrier. What the program writes now is what the read-out in phase 2 finds.
        if (phase == 1 && program)
        {
            std::vector<std::uint32_t> words(shared.size());
            for (std::uint32_t i = 0; i < words.size(); i++)
            {
                // The program gets a flat copy of shared memory, and its changes take effect
                // through the loop that writes the words back.
                words[i] = memory[shared_][{i}];
            }
            program(words);
            for (std::uint32_t i = 0; i < words.size(); i++)
            {
                memory[shared_][{i}] = words[i];
            }
        }
    }

    for (std::uint32_t i = 0; i < shared.size(); i++)
    {
        result.Shared.push_back(memory[shared_][{i}]);
    }
    for (std::uint32_t i = 0; i < payload.size(); i++)
    {
        result.Payload.push_back(memory[payload_][{i}]);
    }
    for (const auto& [variable, name] : outputNames_)
    {
        // A variable without stores adds no name to Outputs, so tests can check for its absence. A
        // path of one index, as for the indices of points, is filed under component 0.
        for (const auto& [path, word] : memory[variable])
        {
            result.Outputs[name][{path.at(0), path.size() > 1 ? path[1] : 0}] = word;
        }
    }
    return result;
}

} // namespace KorvaneTest
