// What the record layer and the handshake use of the keys unit, in one
// include: suites and the cipher parameters, the transcript, the TLS 1.0-1.2 key
// schedule and the record MAC.
#ifndef TIRN_TLS_KEYS_KEYS_H
#define TIRN_TLS_KEYS_KEYS_H

#include "keys/key_schedule12.h"
#include "keys/record_mac.h"
#include "keys/suites.h"
#include "keys/transcript.h"

#endif
