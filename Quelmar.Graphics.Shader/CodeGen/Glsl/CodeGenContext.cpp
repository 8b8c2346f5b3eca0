/*
 * Collects the GLSL text in one string that grows line by line, with the indentation of the open
 * scopes kept ready beside it. Lines and blank lines pass a size check before they are appended,
 * so a refused one leaves the text unchanged. EnterScope and LeaveScope must be called in pairs
 * for the braces to balance.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

CodeGenContext::CodeGenContext(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters)
    : ProgramInfo(info), AttributeUsage(parameters.AttributeUsage), Definitions(parameters.Definitions),
      Properties(parameters.Properties), HostCapabilities(parameters.HostCapabilities),
      GpuAccessor(parameters.GpuAccessor), GraphicsApi(parameters.GraphicsApi)
{
}

std::string CodeGenContext::TextTooLargeMessage()
{
    return "The program's GLSL text is larger than " + std::to_string(MaxCodeSize >> 20) + " MiB.";
}

void CodeGenContext::CheckRoom(std::size_t size) const
{
    // The text never exceeds the limit, so the difference cannot wrap.
    if (size > MaxCodeSize - text_.size())
    {
        throw Common::InvalidOperationException(TextTooLargeMessage());
    }
}

void CodeGenContext::WriteLine(std::string_view text)
{
    // The 2 counts the CR LF at the end of the line.
    CheckRoom(indent_.size() + text.size() + 2);
    text_ += indent_;
    text_ += text;
    text_ += "\r\n";
}

void CodeGenContext::WriteBlankLine()
{
    CheckRoom(2);
    text_ += "\r\n";
}

void CodeGenContext::EnterScope()
{
    // The brace is written before the level rises, so it stands at the depth of the statement that
    // owns it.
    WriteLine("{");
    indentLevel_++;
    indent_ = GetIndentation(indentLevel_);
}

void CodeGenContext::LeaveScope(std::string_view suffix)
{
    if (indentLevel_ == 0)
    {
        return;
    }
    indentLevel_--;
    // The indentation shrinks before the brace is written, which puts it under its opening one.
    indent_ = GetIndentation(indentLevel_);
    WriteLine("}" + std::string(suffix));
}

const StructuredIr::StructuredFunction& CodeGenContext::GetFunction(std::int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= ProgramInfo.Functions.size())
    {
        throw Common::IndexOutOfRangeException();
    }
    return *ProgramInfo.Functions[static_cast<std::size_t>(index)];
}

std::string CodeGenContext::GetIndentation(std::int32_t level)
{
    std::string indentation;
    for (std::int32_t i = 0; i < level; i++)
    {
        indentation += "    ";
    }
    return indentation;
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
