#!/bin/sh
# Makes the certificate paths the path-validation tests send and verify,
# with the openssl command line (P-256 keys throughout):
#
#     make_paths.sh OUTDIR
#
# root.pem is the one trust anchor. A case's certificates are NAME.pem
# (and .der) with their keys NAME.key; the tests put them together into
# chains: name-constraint CAs nc-FORM under the root with leaves
# nc-FORM.CASE under them, and the CAs and leaves of the path cases
# (self-issued CAs, path lengths, unique identifiers). OUTDIR/done is
# written last.
set -eu
out=$1
mkdir -p "$out"
cd "$out"

ssl() { openssl "$@" 2>/dev/null; }
key() { ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
der() { ssl x509 -in "$1.pem" -outform DER -out "$1.der"; }

serial=100
# issue NAME ISSUER SUBJECT: NAME.pem on NAME.key (made here), signed by
# ISSUER with the extensions of NAME.ext.
issue() {
    serial=$((serial + 1))
    key "$1"
    ssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
    ssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial $serial -days 36500 -sha256 \
        -extfile "$1.ext" -out "$1.pem"
    der "$1"
}

# The settings of the next ca or leaf; each is reset after use.
pathlen=
ca_ku=keyCertSign,cRLSign
leaf_bc=CA:FALSE
leaf_ku=digitalSignature

# ca NAME ISSUER SUBJECT [EXTENSION LINES...]: a CA that signs certificates,
# with what the lines add (a [section] for them may follow).
ca() {
    name=$1 issuer=$2 subject=$3
    shift 3
    {
        echo "basicConstraints=critical,CA:TRUE${pathlen:+,pathlen:$pathlen}"
        echo "keyUsage=critical,$ca_ku"
        echo "subjectKeyIdentifier=hash"
        echo "authorityKeyIdentifier=keyid"
        for line in "$@"; do echo "$line"; done
    } >"$name.ext"
    issue "$name" "$issuer" "$subject"
    pathlen= ca_ku=keyCertSign,cRLSign
}

# leaf NAME ISSUER SUBJECT SAN [LINES...]: a TLS server leaf; SAN may be
# empty, the lines are sections it refers to.
leaf() {
    name=$1 issuer=$2 subject=$3 san=$4
    shift 4
    {
        echo "basicConstraints=critical,$leaf_bc"
        echo "keyUsage=critical,$leaf_ku"
        echo "extendedKeyUsage=serverAuth"
        echo "subjectKeyIdentifier=hash"
        echo "authorityKeyIdentifier=keyid"
        [ -z "$san" ] || echo "subjectAltName=$san"
        for line in "$@"; do echo "$line"; done
    } >"$name.ext"
    issue "$name" "$issuer" "$subject"
    leaf_bc=CA:FALSE leaf_ku=digitalSignature
}

key root
ssl req -x509 -new -key root.key -subj "/CN=Tirn Path Root" -days 36500 -sha256 \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem
der root

LEAF=/CN=leaf
OTHER=1.3.6.1.4.1.55555.9

# ---- name constraints, one CA per name form ----

ca nc-uri root "/CN=Tirn URI CA" "nameConstraints=critical,permitted;URI:.example.com"
leaf nc-uri.inside nc-uri $LEAF "URI:https://host.example.com/path"
leaf nc-uri.deeper nc-uri $LEAF "URI:https://a.b.example.com:8443/x"
leaf nc-uri.apex nc-uri $LEAF "URI:https://example.com/"
leaf nc-uri.outside nc-uri $LEAF "URI:https://host.example.org/"
leaf nc-uri.one-outside nc-uri $LEAF "URI:https://a.example.com/,URI:https://b.example.org/"
leaf nc-uri.no-uri nc-uri $LEAF "DNS:host.example.org"
leaf nc-uri.userinfo nc-uri $LEAF "URI:https://user@a.example.com:8443/p"
leaf nc-uri.ip-literal nc-uri $LEAF "URI:https://[::1]:8443/"

ca nc-urihost root "/CN=Tirn URI Host CA" "nameConstraints=critical,permitted;URI:host.example.com"
leaf nc-urihost.exact nc-urihost $LEAF "URI:https://HOST.example.com:8443/x"
leaf nc-urihost.below nc-urihost $LEAF "URI:https://sub.host.example.com/"

ca nc-uriexcl root "/CN=Tirn URI Excluding CA" \
    "nameConstraints=critical,excluded;URI:.evil.com,excluded;URI:bad.example"
leaf nc-uriexcl.below nc-uriexcl $LEAF "URI:https://www.evil.com/"
leaf nc-uriexcl.apex nc-uriexcl $LEAF "URI:https://evil.com/"
leaf nc-uriexcl.host nc-uriexcl $LEAF "URI:ldap://bad.example/x"
leaf nc-uriexcl.host-below nc-uriexcl $LEAF "URI:https://www.bad.example/"

ca nc-dns root "/CN=Tirn DNS CA" "nameConstraints=critical,permitted;DNS:example.com,excluded;DNS:bad.example.com"
leaf nc-dns.inside nc-dns $LEAF "DNS:www.example.com"
leaf nc-dns.apex nc-dns $LEAF "DNS:example.com"
leaf nc-dns.outside nc-dns $LEAF "DNS:www.example.org"
leaf nc-dns.lookalike nc-dns $LEAF "DNS:notexample.com"
leaf nc-dns.excluded nc-dns $LEAF "DNS:x.bad.example.com"
leaf nc-dns.no-dns nc-dns $LEAF "email:user@example.org"
leaf nc-dns.cn-only nc-dns "/CN=www.example.org" ""
leaf nc-dns.othername nc-dns $LEAF "otherName:$OTHER;UTF8:y,DNS:www.example.com"

ca nc-email root "/CN=Tirn Mail CA" \
    "nameConstraints=critical,permitted;email:root@mail.example.com,permitted;email:example.org,permitted;email:.example.net"
leaf nc-email.mailbox nc-email $LEAF "email:root@mail.example.com"
leaf nc-email.mailbox-other nc-email $LEAF "email:admin@mail.example.com"
leaf nc-email.host nc-email $LEAF "email:anyone@example.org"
leaf nc-email.host-below nc-email $LEAF "email:anyone@sub.example.org"
leaf nc-email.domain nc-email $LEAF "email:anyone@sub.example.net"
leaf nc-email.domain-apex nc-email $LEAF "email:anyone@example.net"
leaf nc-email.subject-address nc-email "/CN=leaf/emailAddress=someone@elsewhere.com" ""
leaf nc-email.no-email nc-email $LEAF "DNS:host.example.org"

ca nc-emailexcl root "/CN=Tirn Mail Excluding CA" "nameConstraints=critical,excluded;email:.evil.com"
leaf nc-emailexcl.below nc-emailexcl $LEAF "email:u@mail.evil.com"
leaf nc-emailexcl.other nc-emailexcl $LEAF "email:u@good.com"

ca nc-dn root "/C=XX/O=Tirn CAs/CN=Tirn DN CA" \
    "nameConstraints=critical,permitted;dirName:dn_in,excluded;dirName:dn_out" \
    "[dn_in]" "C=XX" "O=Tirn Leaves" "[dn_out]" "C=XX" "O=Tirn Leaves" "OU=Banned"
leaf nc-dn.inside nc-dn "/C=XX/O=Tirn Leaves/CN=leaf" ""
leaf nc-dn.outside nc-dn "/C=XX/O=Other/CN=leaf" ""
leaf nc-dn.excluded nc-dn "/C=XX/O=Tirn Leaves/OU=Banned/CN=leaf" ""
leaf nc-dn.alt-outside nc-dn "/C=XX/O=Tirn Leaves/CN=leaf" "dirName:dn_alt" "[dn_alt]" "C=XX" "O=Other"

# A critical constraint on otherName, a form no name check here matches.
ca nc-other root "/CN=Tirn Other Name CA" "nameConstraints=critical,permitted;otherName:$OTHER;UTF8:x"
leaf nc-other.carried nc-other $LEAF "otherName:$OTHER;UTF8:x,DNS:leaf.example"
leaf nc-other.none nc-other $LEAF "DNS:leaf.example"

# ---- path cases ----

ca ca-a root "/CN=Tirn CA A"
# Self-issued: the name of its issuer on a key of its own.
ca_ku=digitalSignature
ca self-nosign ca-a "/CN=Tirn CA A"
leaf self-nosign.leaf self-nosign $LEAF "DNS:leaf.example"
ca self-sign ca-a "/CN=Tirn CA A"
leaf self-sign.leaf self-sign $LEAF "DNS:leaf.example"

pathlen=0
ca len0 root "/CN=Tirn Path Length 0 CA"
leaf_bc=CA:TRUE leaf_ku=digitalSignature,keyCertSign
leaf len0.ca-leaf len0 $LEAF "DNS:leaf.example"
ca len0.sub len0 "/CN=Tirn Sub CA"
leaf len0.sub.leaf len0.sub $LEAF "DNS:leaf.example"
ca len0.self len0 "/CN=Tirn Path Length 0 CA"
leaf len0.self.leaf len0.self $LEAF "DNS:leaf.example"

ca dn root "/C=XX/O=Tirn CAs/CN=Tirn DN Path CA" "nameConstraints=critical,permitted;dirName:dn_in" \
    "[dn_in]" "C=XX" "O=Tirn Leaves"
ca dn.self dn "/C=XX/O=Tirn CAs/CN=Tirn DN Path CA"
leaf dn.self.leaf dn.self "/C=XX/O=Tirn Leaves/CN=leaf" ""
leaf dn.self.outside dn.self "/C=XX/O=Other/CN=leaf" ""
# A self-issued certificate that ends the path is held to them.
leaf dn.self-leaf dn "/C=XX/O=Tirn CAs/CN=Tirn DN Path CA" ""

# issuerUniqueID and subjectUniqueID, which no openssl command writes: put
# into the TBS of an issued certificate, which is then signed again.
unique_ids() { # NAME ISSUER IDS(hex)
    python3 - "$1.der" "$3" "$1.tbs" <<'EOF'
import sys
def elems(b):
    out, i = [], 0
    while i < len(b):
        n, j = b[i + 1], i + 2
        if n & 0x80:
            n, j = int.from_bytes(b[j:j + (n & 0x7F)], "big"), j + (n & 0x7F)
        out.append(b[i:j + n]); i = j + n
    return out
def body(e):
    n = e[1]
    return e[2 + (n & 0x7F if n & 0x80 else 0):]
def tlv(tag, c):
    n = len(c)
    l = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + l + c
tbs = elems(body(open(sys.argv[1], "rb").read()))[0]
fields = elems(body(tbs))
fields.insert(7, bytes.fromhex(sys.argv[2]))
open(sys.argv[3], "wb").write(tlv(0x30, b"".join(fields)))
EOF
    ssl dgst -sha256 -sign "$2.key" -out "$1.sig" "$1.tbs"
    python3 - "$1.der" "$1.tbs" "$1.sig" "$1.pem" <<'EOF'
import base64, sys
def tlv(tag, c):
    n = len(c)
    l = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + l + c
alg = bytes.fromhex("300a06082a8648ce3d040302")  # ecdsa-with-SHA256
cert = tlv(0x30, open(sys.argv[2], "rb").read() + alg + tlv(0x03, b"\0" + open(sys.argv[3], "rb").read()))
open(sys.argv[1], "wb").write(cert)
b = base64.b64encode(cert).decode()
open(sys.argv[4], "w").write("-----BEGIN CERTIFICATE-----\n" +
                             "\n".join(b[i:i + 64] for i in range(0, len(b), 64)) + "\n-----END CERTIFICATE-----\n")
EOF
}
ca uid root "/CN=Tirn Unique Id CA"
unique_ids uid root 820300a5f0
leaf uid.leaf uid $LEAF "DNS:leaf.example"
unique_ids uid.leaf uid 810200aa820300bbc0

echo ok >done
