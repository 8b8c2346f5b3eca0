#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/OperandManager.h"
#include "Quelmar.Graphics.Shader/Translation/HostCapabilities.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class IAstNode;
class StructuredFunction;
class StructuredProgramInfo;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

// The printing state of one GLSL generation: what is being printed, the
// names of its operands and the text written so far. Lines end in CR LF and
// are indented four blanks per open scope.
class CodeGenContext
{
public:
    CodeGenContext(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters);

    CodeGenContext(const CodeGenContext&) = delete;
    CodeGenContext& operator=(const CodeGenContext&) = delete;

    const StructuredIr::StructuredProgramInfo& ProgramInfo;
    const Translation::AttributeUsage& AttributeUsage;
    const Translation::ShaderDefinitions& Definitions;
    const StructuredIr::ShaderProperties& Properties;
    Translation::HostCapabilities HostCapabilities;
    IGpuAccessor& GpuAccessor;
    // 1 selects the descriptor-set forms and "#version 460 core".
    std::int32_t GraphicsApi;
    Glsl::OperandManager OperandManager;
    // The function whose body is being printed; null before the first.
    const StructuredIr::StructuredFunction* ActiveFunction = nullptr;

    // The most text a program may print. Goto elimination can give a
    // program statements nested as deep as their number, so the text of a
    // few thousand guest words can grow to gigabytes, each line indented to
    // its depth; such a text is of no use to a GLSL compiler. Writing past
    // this fails with InvalidOperationException.
    static constexpr std::size_t MaxCodeSize = std::size_t{64} << 20;
    // The message of a text that would grow past MaxCodeSize.
    static std::string TextTooLargeMessage();

    // An expression too deep to print by recursion has its operations
    // printed ahead, innermost first, each with its sources standing as
    // references to their entries (see InstGen). Empty outside such an
    // expression.
    struct PrintedOperation
    {
        std::optional<std::string> Text;
        // What printing the operation threw, thrown again when it is read.
        std::exception_ptr Error;
    };
    std::vector<PrintedOperation> PrintedAhead;
    std::unordered_map<const StructuredIr::IAstNode*, std::size_t> PrintedAheadIndex;
    // How many expressions are being printed one inside the other.
    std::int32_t ExpressionDepth = 0;
    // Whether the interlock's begin and end calls have been printed: GLSL
    // takes each once, in that order.
    bool InterlockBegun = false;
    bool InterlockEnded = false;

    void WriteLine(std::string_view text);
    // A bare CR LF, not indented.
    void WriteBlankLine();
    // "{", then one level deeper.
    void EnterScope();
    // One level up, then "}" and the suffix; nothing at level 0.
    void LeaveScope(std::string_view suffix = {});

    // Function `index` of the program; IndexOutOfRangeException past the end.
    const StructuredIr::StructuredFunction& GetFunction(std::int32_t index) const;

    static std::string GetIndentation(std::int32_t level);

    const std::string& GetCode() const { return text_; }
    std::int32_t IndentLevel() const { return indentLevel_; }

private:
    // Fails unless `size` more characters keep the text within MaxCodeSize.
    void CheckRoom(std::size_t size) const;

    std::string text_;
    std::string indent_;
    std::int32_t indentLevel_ = 0;
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
