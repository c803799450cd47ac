#pragma once
// The one exception base of the system and the run-time's own exception classes.
#include <exception>
#include <memory>
#include <string>

#include "rtl/Format.h"
#include "rtl/Types.h"

namespace lorq {

// Base of every exception of the system: a UTF-16 message, UTF-8 what(), and Clone() that keeps
// the real class and its fields (so an error can be stored on one thread and raised on another).
class Exception : public std::exception {
public:
  explicit Exception(String message) : FMessage(std::move(message)) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  const String& Message() const { return FMessage; }
  void SetMessage(String m) {
    FMessage = std::move(m);
    FWhat.clear();
  }
  const char* what() const noexcept override;

  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }
  // Throws this object as its real class.
  [[noreturn]] virtual void Raise() const { throw *this; }
  virtual const char* ClassName() const { return "Exception"; }

private:
  String FMessage;
  mutable std::string FWhat;
};

// Declares Clone, Raise and ClassName for an exception class; use inside its body.
#define LORQ_EXCEPTION_BODY(Cls)                                                                   \
  std::unique_ptr<::lorq::Exception> Clone() const override {                                      \
    return std::make_unique<Cls>(*this);                                                           \
  }                                                                                                \
  [[noreturn]] void Raise() const override {                                                       \
    throw *this;                                                                                   \
  }                                                                                                \
  const char* ClassName() const override {                                                         \
    return #Cls;                                                                                   \
  }

// A simple exception class deriving from Base with the base's constructors.
#define LORQ_DECLARE_EXCEPTION(Cls, Base)                                                          \
  class Cls : public Base {                                                                        \
  public:                                                                                          \
    using Base::Base;                                                                              \
    LORQ_EXCEPTION_BODY(Cls)                                                                       \
  }

LORQ_DECLARE_EXCEPTION(EAssertionFailed, Exception);
LORQ_DECLARE_EXCEPTION(EAbstractError, Exception);
LORQ_DECLARE_EXCEPTION(EConvertError, Exception);
LORQ_DECLARE_EXCEPTION(EStreamError, Exception);
LORQ_DECLARE_EXCEPTION(EReadError, EStreamError);
LORQ_DECLARE_EXCEPTION(EWriteError, EStreamError);
LORQ_DECLARE_EXCEPTION(EFOpenError, EStreamError);
LORQ_DECLARE_EXCEPTION(EFCreateError, EStreamError);
LORQ_DECLARE_EXCEPTION(EEncodingError, Exception);
LORQ_DECLARE_EXCEPTION(EVariantTypeCastError, Exception);
LORQ_DECLARE_EXCEPTION(ENotSupportedException, Exception);
// The platform list's index error.
LORQ_DECLARE_EXCEPTION(EListError, Exception);
LORQ_DECLARE_EXCEPTION(EOSError, Exception);
// The exceptions of the outside helper unit of the pipe and threads.
LORQ_DECLARE_EXCEPTION(ArgumentException, Exception);
LORQ_DECLARE_EXCEPTION(ArgumentNullException, ArgumentException);
LORQ_DECLARE_EXCEPTION(ArgumentOutOfRangeException, ArgumentException);
LORQ_DECLARE_EXCEPTION(InvalidOperationException, Exception);
LORQ_DECLARE_EXCEPTION(OperationCanceledException, Exception);
LORQ_DECLARE_EXCEPTION(TimeoutException, Exception);
// The platform's silent exception: handlers of queued callbacks ignore it.
LORQ_DECLARE_EXCEPTION(EAbort, Exception);

[[noreturn]] void AssertionFailed(const char* cond, const char* file, int line);
[[noreturn]] void AbstractError(); // call of an abstract operation

// The system text of an errno value (the platform's SysErrorMessage).
String SysErrorMessage(int code);

} // namespace lorq

// A broken invariant raises EAssertionFailed naming the unit and the line; never aborts.
#define LORQ_ASSERT(cond) ((cond) ? (void)0 : ::lorq::AssertionFailed(#cond, __FILE__, __LINE__))
