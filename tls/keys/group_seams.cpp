// Stand-ins for the named-group decisions of the suite choice until the
// named-groups unit provides them: every suite's curve is acceptable and a
// TLS 1.3 key share is taken as chosen.
#include "keys/suites.h"

namespace tirn {

int CheckSuiteCurve(SslConnection*, uint8_t, uint8_t)
{
    return 1;
}

int ChooseKeyShare(SslConnection*, int* needHelloRetry)
{
    *needHelloRetry = 0;
    return 0;
}

} // namespace tirn
