#pragma once

#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// STAND-IN until helper functions exist: the 8- and 16-bit shared-memory
// stores (byte-addressed, which no host memory model has) become two
// atomics on the word that holds them: an AND that clears the part, then an
// OR that sets it. Other invocations may store the word's other parts at the
// same time; the pair keeps their stores, as the guest's narrow stores do.
// The real pass replaces this one with calls of compare-and-swap helpers.
class SharedStoreSmallIntCas
{
public:
    SharedStoreSmallIntCas() = delete;

    // Compute programs that use shared memory.
    static bool IsEnabled(const TransformContext& context);

    // Rewrites every narrow shared-memory store of the function.
    static void RunPass(TransformContext& context);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
