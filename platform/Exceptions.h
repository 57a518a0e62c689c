// The platform's exception hierarchy: one base with a message, and the
// platform's own errors that the image core, the codec and the viewer raise
// or let travel on.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

#define LUMET_DECLARE_ERROR(Name, Base)                     \
    class Name : public Base {                              \
    public:                                                 \
        using Base::Base;                                   \
    };

LUMET_DECLARE_ERROR(EOutOfMemory, Exception)
LUMET_DECLARE_ERROR(EIntOverflow, Exception)
LUMET_DECLARE_ERROR(EStreamError, Exception)
LUMET_DECLARE_ERROR(EReadError, EStreamError)
LUMET_DECLARE_ERROR(EWriteError, EStreamError)
LUMET_DECLARE_ERROR(EFOpenError, EStreamError)
LUMET_DECLARE_ERROR(EFCreateError, EStreamError)
LUMET_DECLARE_ERROR(EConvertError, Exception)
LUMET_DECLARE_ERROR(EListError, Exception)
LUMET_DECLARE_ERROR(EAssertionFailed, Exception)
LUMET_DECLARE_ERROR(EInvalidGraphic, Exception)
LUMET_DECLARE_ERROR(EInvalidOperation, Exception)

#undef LUMET_DECLARE_ERROR

// The platform's standard messages.
[[noreturn]] void RaiseOutOfMemory();
[[noreturn]] void RaiseIntOverflow();
[[noreturn]] void RaiseReadError();
[[noreturn]] void RaiseWriteError();
