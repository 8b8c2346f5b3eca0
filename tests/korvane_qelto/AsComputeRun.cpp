/*
 * Adapts shader programs so that a test can run their translations and read back what they did.
 * The accessor is set up before a translation. Afterwards one function rewrites the decorations of
 * a SPIR-V module, and another rewrites GLSL text line by line into a vertex stage that loads its
 * inputs from one storage buffer and stores its outputs in a second. The functions share no state,
 * and malformed input is reported by throwing std::runtime_error.
 */
#include "AsComputeRun.h"

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace KorvaneTest::AsCompute
{

void Prepare(const CorpusProgram& program, FakeGpuAccessor& accessor)
{
    // The accessor hands out every kind of binding from one counter: start
    // it past the reserved bindings of every kind (2 constant buffers, 3
    // storage buffers, 34 textures), as a host running these programs must.
    accessor.NextBinding = 34;
    if (program.Name == std::string_view("gs_point_sprite"))
    {
        accessor.GraphicsState.Topology = Quelmar::Graphics::Shader::InputTopology::Points;
    }
}

// Works in two passes: the first notes where the decoration words are, the second changes them in
// place, so the module keeps its size. Set 2, binding 5 becomes 64 * 2 + 5 = 133. The new numbers
// stay distinct as long as the bindings within a set are below 64.
std::vector<std::uint8_t> FlattenDescriptorSets(std::span<const std::uint8_t> spirv)
{
    constexpr std::uint32_t OpDecorate = 71;
    constexpr std::uint32_t Binding = 33;
    constexpr std::uint32_t DescriptorSet = 34;
    // A module is made of 32-bit words and starts with a header of five, hence the 20 bytes.
    if (spirv.size() % 4 != 0 || spirv.size() < 20)
    {
        throw std::runtime_error("not a SPIR-V module");
    }
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());

    // Where each id's set and binding decorations are.
    std::map<std::uint32_t, std::size_t> sets;
    std::map<std::uint32_t, std::size_t> bindings;
    for (std::size_t at = 5; at < words.size();)
    {
        // The high half of an instruction's first word is its length in words, the low half its
        // opcode: 0x00040047 is four words of opcode 71. A length of zero would keep the loop in
        // place forever.
        std::uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size())
        {
            throw std::runtime_error("malformed SPIR-V instruction");
        }
        if ((words[at] & 0xFFFF) == OpDecorate && count == 4)
        {
            if (words[at + 2] == DescriptorSet)
            {
                sets[words[at + 1]] = at + 3;
            }
            else if (words[at + 2] == Binding)
            {
                bindings[words[at + 1]] = at + 3;
            }
        }
        at += count;
    }
    // An id with a binding but no set is left as it is.
    for (const auto& [id, setAt] : sets)
    {
        auto binding = bindings.find(id);
        if (binding == bindings.end())
        {
            throw std::runtime_error("descriptor without a binding");
        }
        // The set word has to be read before the next line clears it.
        words[binding->second] += 64 * words[setAt];
        words[setAt] = 0;
    }
    std::vector<std::uint8_t> bytes(spirv.size());
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

namespace
{

// "layout (location = N) <direction> vec4 NAME;": the location and the name.
bool ParseDeclaration(const std::string& line, const std::string& direction, int& location, std::string& name)
{
    const std::string prefix = "layout (location = ";
    if (line.rfind(prefix, 0) != 0)
    {
        return false;
    }
    std::size_t end = line.find(')', prefix.size());
    const std::string middle = ") " + direction + " vec4 ";
    // The matched prefix guarantees that the line is not empty, so back() is valid. "layout
    // (location = 3) in vec4 a;" gives location 3 and the name a.
    if (end == std::string::npos || line.compare(end, middle.size(), middle) != 0 || line.back() != ';')
    {
        return false;
    }
    location = std::stoi(line.substr(prefix.size(), end - prefix.size()));
    std::size_t nameAt = end + middle.size();
    name = line.substr(nameAt, line.size() - 1 - nameAt);
    return true;
}

} // namespace

std::string CapturingVertexStage(const std::string& glsl,
                                 const Quelmar::Graphics::Shader::Translation::ResourceReservations& layout,
                                 std::uint32_t vertices)
{
    using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
    using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;

    std::istringstream lines(glsl);
    std::ostringstream text;
    std::map<int, std::string> inputs;
    std::map<int, std::string> outputs;
    bool hasMain = false;
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        int location = 0;
        std::string name;
        if (line.rfind("#extension", 0) == 0)
        {
            // Host extensions of the OpenGL form; the program needs none of them.
            continue;
        }
        if (ParseDeclaration(line, "in", location, name))
        {
            inputs[location] = name;
            // The declaration becomes a plain global of the same name, so the program's body
            // compiles unchanged while the new main fills the variable.
            text << "vec4 " << name << ";\n";
        }
        else if (ParseDeclaration(line, "out", location, name))
        {
            outputs[location] = name;
            text << "vec4 " << name << ";\n";
        }
        else if (line == "void main()")
        {
            // The original main has to stand on a line of exactly this text; it is renamed so that
            // the new main can call it.
            hasMain = true;
            text << "void guest_main()\n";
        }
        else
        {
            text << line << "\n";
        }
    }
    if (!hasMain)
    {
        throw std::runtime_error("no main function in the vertex program");
    }

    text << "layout (binding = " << CapturedInputsBinding
         << ", std430) buffer _captured_inputs { vec4 data[]; } captured_inputs;\n";
    text << "layout (binding = " << CapturedOutputsBinding
         << ", std430) buffer _captured_outputs { float data[]; } captured_outputs;\n";
    text << "void main()\n{\n    int vertex = gl_VertexIndex;\n";
    // Inputs must be loaded before guest_main runs and outputs stored after it. With 3 vertices,
    // location 2 of vertex 1 is read from data[2 * 3 + 1], element 7.
    for (const auto& [location, name] : inputs)
    {
        text << "    " << name << " = captured_inputs.data[" << location << " * " << vertices
             << " + vertex];\n";
    }
    text << "    guest_main();\n    int record = vertex * " << layout.OutputSizePerInvocation() << ";\n";
    for (const auto& entry : layout.IoOffsetMap())
    {
        const auto& key = entry.Key;
        if (key.StorageKind != StorageKind::Output)
        {
            continue;
        }
        std::string value;
        switch (key.IoVariable)
        {
        case IoVariable::Position:
            value = "gl_Position[" + std::to_string(key.Component) + "]";
            break;
        case IoVariable::PointSize:
            value = "gl_PointSize";
            break;
        case IoVariable::UserDefined:
            if (outputs.count(key.Location) == 0)
            {
                throw std::runtime_error("the record has an output the program does not declare");
            }
            value = outputs[key.Location] + "[" + std::to_string(key.Component) + "]";
            break;
        default:
            throw std::runtime_error("an output the capture does not know");
        }
        text << "    captured_outputs.data[record + " << entry.Value << "] = " << value << ";\n";
    }
    text << "}\n";
    return text.str();
}

} // namespace KorvaneTest::AsCompute
