#pragma once
// Results the selector libraries answer themselves. Every other result of an
// export is the driver library's own, passed on unchanged.
#include <cstdint>

namespace qbx::selector {

enum SelectorStatus : std::int32_t {
  kSelectorSuccess = 0,
  kBadComPort = 15,         // a COM number that names no port (COM0, "COM", negative, above 255)
  kNoEntry = 19,            // the handle's transport has no entry bound for the call
  kWrongTransport = 32,     // a close export given a handle of another transport
  kNoTransport = 33,        // a handle whose tag names no transport
  kNullHandlePointer = 34,  // an open given no handle variable
  kNoConfiguration = 40,    // no usable adapter entry in the configuration file
  kNoDriverLibrary = 41,    // driver library not found, incomplete, or lacking the entry asked for
};

}  // namespace qbx::selector
