// Address texts as a host check meets them: the dotted IPv4 form and the
// IPv6 forms of RFC 4291 section 2.2, read into the bytes an iPAddress
// alternative name holds.
#ifndef TIRN_TLS_CERTS_ADDRESS_TEXT_H
#define TIRN_TLS_CERTS_ADDRESS_TEXT_H

#include <cstdint>

#include "x509/x509.h"

namespace tirn {

// The bytes of the address text into out: kIpv4Size for four decimal
// parts of 0..255 without leading zeros ("127.0.0.1"), kIpv6Size for eight
// groups of up to four hex digits, one "::" standing for one or more zero
// groups and an optional dotted IPv4 tail ("::1", "::ffff:127.0.0.1");
// 0 for anything else (zone ids, brackets and blanks included).
int ParseAddressText(const char* text, uint8_t (&out)[kIpv6Size]);

// Whether a reference name is meant as an address: it has a colon, or only
// digits and dots with at least one dot (no DNS name is all digits: its
// last label never is). Such a name never meets a DNS name.
bool LooksLikeAddress(const char* name);

} // namespace tirn

#endif
