/* A user's program: starts and stops the TLS layer and runs a crypto call,
 * directly or through a shared object, as the test builds it. */
#include <stdio.h>

#include "tirnssl/ssl.h"

int UserDigestCheck(void);

int main(void)
{
    if (TirnSSL_Init() != 1) {
        fputs("TirnSSL_Init failed\n", stderr);
        return 1;
    }
    int bad = UserDigestCheck();
    if (bad)
        fputs("SHA-256 of abc is wrong\n", stderr);
    if (TirnSSL_Cleanup() != 1) {
        fputs("TirnSSL_Cleanup failed\n", stderr);
        return 1;
    }
    return bad;
}
