#pragma once
// The message texts of the security error codes and the resource strings of the TLS stack.
// Placeholders are those of Format.
#include "rtl/Types.h"
#include "security/VyError.h"
#include "security/VyResourceStrings.h"
// SListIndexError and SDistinguishedNameNotFound live with the names that use them first.
#include "security/x509/X509Names.h"

namespace lorq {

// The message text of every error code.
inline const String& VyErrorMessages(TVyErrorCode Code) {
  return VyErrorMessage(Code);
}

inline constexpr const Char* SInternalError = u"Internal error";
// The alert's description byte.
inline constexpr const Char* SFailureAlert = u"Fatal alert received from the peer: %d";
// The class name of the extension.
inline constexpr const Char* SExtensionClassDuplicated = u"Extension %s is already in the list";
// The wire type of the extension.
inline constexpr const Char* SUnknownExtensionClass = u"No extension class for type %d";
// The class name of the extension, or its wire type.
inline constexpr const Char* SUnsupportedExtension = u"Unsupported extension %s";
// The time-out in milliseconds.
inline constexpr const Char* SReadingTimedOut = u"Reading from the pipe timed out after %d ms";
inline constexpr const Char* SWritingTimedOut = u"Writing to the pipe timed out after %d ms";
inline constexpr const Char* SAsyncEventProcessorNotStarted =
    u"The asynchronous event processor is not started";

} // namespace lorq
