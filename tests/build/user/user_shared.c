/* A user's own code over the library: the digest of "abc" against its
 * known first bytes. 0 when they agree. */
#include <stdint.h>

#include "tirncrypt/hash.h"

int UserDigestCheck(void)
{
    static const uint8_t abc[] = {'a', 'b', 'c'};
    uint8_t digest[32];
    if (tc_Sha256Hash(abc, sizeof abc, digest) != 0)
        return 1;
    return digest[0] == 0xba && digest[1] == 0x78 && digest[2] == 0x16 && digest[3] == 0xbf ? 0 : 1;
}
