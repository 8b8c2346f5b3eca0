#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockVisitor.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

AstBlockVisitor::AstBlockVisitor(AstBlock* block) : root_(block), block_(block)
{
    if (!block)
    {
        throw Common::ArgumentException("Value cannot be null.", "block");
    }
}

void AstBlockVisitor::Raise(const std::vector<Handler>& handlers, AstBlock* block)
{
    BlockVisitationEventArgs args{block};
    for (const Handler& handler : handlers)
    {
        handler(*this, args);
    }
}

IAstNode* AstBlockVisitor::Next()
{
    if (done_)
    {
        return nullptr;
    }
    IAstNode* node = started_ ? pending_ : root_->First();
    started_ = true;
    while (true)
    {
        // Down into blocks until a statement (or an empty block).
        while (AstBlock* child = AstCast<AstBlock>(node))
        {
            block_ = child;
            node = child->First();
            Raise(BlockEntered, child);
        }
        if (node)
        {
            pending_ = AstHelper::Next(node);
            // Statements of a large program lie far apart in memory: the
            // next one is fetched while the caller looks at this one.
            __builtin_prefetch(pending_);
            return node;
        }
        // Up past finished blocks. The walk ends at the starting block, or
        // at a Main block when it started below one.
        while (!node && block_ != root_ && block_->Type != AstBlockType::Main)
        {
            AstBlock* finished = block_;
            Raise(BlockLeft, finished);
            node = AstHelper::Next(finished);
            block_ = finished->Parent();
            if (!block_)
            {
                break;
            }
        }
        if (!node || !block_)
        {
            done_ = true;
            pending_ = nullptr;
            return nullptr;
        }
    }
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
