/*
 * Binds the constant buffers listed by the resource manager to their slots, keyed by binding; a
 * binding whose slot comes back negative is left unbound.
 */
#include "IrInterpreter.h"

#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

namespace KorvaneTest
{

void IrInterpreter::BindConstantBuffers(
    const Quelmar::Graphics::Shader::Translation::ResourceManager& resources)
{
    for (const auto& entry : resources.Properties().ConstantBuffers())
    {
        std::int32_t slot = resources.GetConstantBufferSlotOfBinding(entry.Key);
        if (slot >= 0)
        {
            BindConstantBuffer(entry.Key, slot);
        }
    }
}

} // namespace KorvaneTest
