// SPIR-V's universal limits on the size of a module: a module past them is
// one the validator and drivers reject, so building it must fail instead.
#include "ShaderHarness.h"
#include "support/SpirvTools.h"

#include "Spv.Builder/Module.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{

using KorvaneTest::ShaderHarness;
namespace Spec = Spv::Specification;

// A module filled up to a limit, plus `Extra` more: at the limit it must
// come out valid; past it, building must fail with an
// InvalidOperationException.
struct LimitCase
{
    const char* Name;
    std::int32_t Extra;
};

// "refused" when building or writing the module failed, "valid" when the
// validator takes it, else the validator's message.
std::string BuildAndCheck(ShaderHarness& h, const std::function<void()>& build)
{
    std::vector<std::uint8_t> module;
    try
    {
        build();
        module = h.Finish();
    }
    catch (const Quelmar::Common::InvalidOperationException&)
    {
        return "refused";
    }
    std::string error = KorvaneTest::ValidateSpirv(module);
    return error.empty() ? "valid" : error;
}

// The limits as SPIR-V states them.
constexpr std::uint32_t MaxIdBound = 0x3FFFFF;
constexpr std::int32_t MaxGlobalVariables = 65535;
constexpr std::int32_t MaxLocalVariables = 524287;

TEST(ModuleLimits, IdBoundStaysWithinTheUniversalLimit)
{
    for (LimitCase c : {LimitCase{"at the limit", 0}, LimitCase{"one past", 1}, LimitCase{"far past", 1000}})
    {
        ShaderHarness h(ShaderHarness::Stage::Compute);
        std::string result = BuildAndCheck(h,
                                           [&]
                                           {
                                               // The header's bound is the next id: the largest
                                               // id in a valid module is one below the limit.
                                               while (h.M.Bound() < MaxIdBound)
                                               {
                                                   h.M.GetNewId();
                                               }
                                               for (std::int32_t i = 0; i < c.Extra; i++)
                                               {
                                                   h.M.GetNewId();
                                               }
                                           });
        EXPECT_EQ(result, c.Extra == 0 ? "valid" : "refused") << c.Name;
    }
}

// Local (Function storage class) variables count over all functions of the
// module; global ones are those of every other storage class.
TEST(ModuleLimits, VariablesStayWithinTheUniversalLimits)
{
    struct VariableKind
    {
        const char* Name;
        Spec::StorageClass Class;
        std::int32_t Limit;
        void (Spv::Builder::Module::*Add)(Spv::Builder::Instruction*);
    };
    for (const VariableKind& kind : {VariableKind{"local", Spec::StorageClass::Function, MaxLocalVariables,
                                                  &Spv::Builder::Module::AddLocalVariable},
                                     VariableKind{"global", Spec::StorageClass::Private, MaxGlobalVariables,
                                                  &Spv::Builder::Module::AddGlobalVariable}})
    {
        for (LimitCase c : {LimitCase{"at the limit", 0}, LimitCase{"one past", 1}})
        {
            ShaderHarness h(ShaderHarness::Stage::Compute);
            std::string result = BuildAndCheck(h,
                                               [&]
                                               {
                                                   auto* pointer = h.Ptr(kind.Class, h.U32());
                                                   for (std::int32_t i = 0; i < kind.Limit + c.Extra; i++)
                                                   {
                                                       (h.M.*kind.Add)(h.M.Variable(pointer, kind.Class));
                                                   }
                                               });
            EXPECT_EQ(result, c.Extra == 0 ? "valid" : "refused") << kind.Name << ", " << c.Name;
        }
    }
}

} // namespace
