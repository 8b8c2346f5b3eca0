/*
 * Reduces lists of IR operations to plain values and texts that a test can compare and print. The
 * functions walk a list in order and pick out texture operations with NodeCast, taking a null
 * result as any other kind. Operands go through the IrExpression helpers, so comparisons rest on
 * text and not on node identity.
 */
#include "TextureShape.h"

#include "IrExpression.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Common::EnumToString;

namespace KorvaneTest
{

namespace
{

std::string Join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
    {
        // The separator depends on the text built so far, so a leading empty item leaves no comma:
        // {"", "a"} gives "a".
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

} // namespace

void PrintTo(const TextureShape& shape, std::ostream* out)
{
    *out << EnumToString(shape.Inst) << " {" << EnumToString(shape.Type) << " " << EnumToString(shape.Format)
         << " " << EnumToString(shape.Flags) << "} index " << shape.Index << " dests [" << Join(shape.Dests)
         << "] sources [" << Join(shape.Sources) << "]";
}

std::vector<TextureShape> TextureShapes(const std::vector<Operation*>& operations)
{
    std::vector<TextureShape> shapes;
    for (const Operation* operation : operations)
    {
        const auto* texture = NodeCast<TextureOperation>(operation);
        if (texture == nullptr)
        {
            continue;
        }
        // Positional initialization: the order must stay that of the fields in TextureShape.
        shapes.push_back({texture->Inst, texture->Type, texture->Format, texture->Flags, texture->Index,
                          IrDestExpressions(*texture), IrSourceExpressions(*texture)});
    }
    return shapes;
}

const TextureOperation* FirstTextureOperation(const std::vector<Operation*>& operations)
{
    for (const Operation* operation : operations)
    {
        if (const auto* texture = NodeCast<TextureOperation>(operation))
        {
            // Borrowed from the list, not a copy.
            return texture;
        }
    }
    return nullptr;
}

std::vector<std::string> CopiesAfterTexture(const std::vector<Operation*>& operations)
{
    std::vector<std::string> copies;
    bool afterTexture = false;
    for (const Operation* operation : operations)
    {
        // Stays true once set, so copies ahead of the first texture operation are skipped and
        // later texture operations change nothing.
        afterTexture = afterTexture || NodeCast<TextureOperation>(operation) != nullptr;
        if (afterTexture && operation->Inst == Instruction::Copy)
        {
            copies.push_back(IrExpression(operation->Dest()) + " = " + IrExpression(operation->GetSource(0)));
        }
    }
    return copies;
}

} // namespace KorvaneTest
