#pragma once
// Declarations of the driver interface's exported C functions, generated from the
// export table. A driver library includes this in the sources that define them, so
// a definition whose signature differs from the table does not compile.
#include "qbx/driver/driver_exports.h"

#define QBX_DRIVER_API __attribute__((visibility("default")))

#define QBX_DRIVER_DECLARE_EXPORT(Name, Shape, Owner, Selector, Rest, RestArgs) \
  extern "C" QBX_DRIVER_API std::int32_t Name QBX_DRIVER_PARAMS(Shape, Rest) noexcept;
QBX_DRIVER_EXPORTS(QBX_DRIVER_DECLARE_EXPORT)
#undef QBX_DRIVER_DECLARE_EXPORT
