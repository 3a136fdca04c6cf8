// Puts a connection's generator in a fixed state, so every run draws the
// same randoms and keys: a captured flight still fits a later run, and two
// runs of one handshake send the same bytes. The library has no hook to
// seed a connection's generator, so its state is set by hand.
#pragma once

#include <cstdint>
#include <cstring>

#include "tirncrypt/random.h"
#include "tirnssl/ssl.h"

namespace tirntest {

inline void FixRng(SslConnection* conn, uint8_t side)
{
    RngState* rng = TirnSSL_GetRng(conn);
    if (rng == nullptr || rng->drbg == nullptr)
        return;
    memset(rng->drbg->V, 0x5a ^ side, sizeof rng->drbg->V);
    memset(rng->drbg->C, 0xa5 ^ side, sizeof rng->drbg->C);
    rng->drbg->reseedCounter = 1;
    rng->drbg->lastBlock = 0;
    rng->drbg->repeated = 0;
}

} // namespace tirntest
