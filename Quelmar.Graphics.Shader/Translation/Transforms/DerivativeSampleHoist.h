#pragma once

#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// A guest fragment program's predicated sample at an implicit level of
// detail still takes its level from the whole quad: the hardware reads the
// coordinate registers of the pixels whose predicate is false. Translated as
// written, the sample sits in a conditional block, where the host leaves the
// level undefined for a quad that diverges there. A sample that opens such a
// block (one entered only by skipping over it) moves to the end of the block
// that decides the skip, so every pixel runs it with the registers it holds;
// its results are still taken only where the guest took them.
//
// Only samples of a fixed binding move: a bindless handle or an index into
// an array of textures may be out of range in a pixel that skips the sample.
class DerivativeSampleHoist
{
public:
    DerivativeSampleHoist() = delete;

    static void RunPass(TransformContext& context);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
