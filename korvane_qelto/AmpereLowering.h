#pragma once

#include "Quelmar.Common/Exception.h"

namespace korvane_qelto
{

// Lowering of sm86 programs into the 64-bit instruction format.
class AmpereLowering
{
public:
    // A program the lowering cannot reproduce exactly.
    class LoweringException : public Quelmar::Common::Exception
    {
    public:
        explicit LoweringException(std::string message)
            : Quelmar::Common::Exception("LoweringException", std::move(message))
        {
        }

    protected:
        LoweringException(const char* kind, std::string message)
            : Quelmar::Common::Exception(kind, std::move(message))
        {
        }
    };

    // Guest registers do not fit the host registers; the driver retries
    // with spilling.
    class RegisterPressureException : public LoweringException
    {
    public:
        explicit RegisterPressureException(std::string message)
            : LoweringException("RegisterPressureException", std::move(message))
        {
        }
    };

    // The pool of uniform registers ran out.
    class UrPoolException : public LoweringException
    {
    public:
        explicit UrPoolException(std::string message)
            : LoweringException("UrPoolException", std::move(message))
        {
        }
    };
};

} // namespace korvane_qelto
