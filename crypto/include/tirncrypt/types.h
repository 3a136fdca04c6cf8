/* Common definitions of the public crypto interface. */
#ifndef TIRNCRYPT_TYPES_H
#define TIRNCRYPT_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TC_BEGIN_DECLS extern "C" {
#define TC_END_DECLS }
#else
#define TC_BEGIN_DECLS
#define TC_END_DECLS
#endif

/* Device id that callers pass where a crypto init call takes one. */
#define TC_INVALID_DEVID (-2)

#endif
