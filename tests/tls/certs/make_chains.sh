#!/bin/sh
# Makes the certificate chains the peer-certificate tests send and verify,
# with the openssl command line:
#
#     make_chains.sh OUTDIR
#
# For each family F of rsa (RSA-2048), p256 and p384 (ECDSA): a root, two
# intermediates under it (inter1 by the root, inter2 by inter1) and leaves
# F.leaf1 (by the root), F.leaf2 (by inter1), F.leaf3 (by inter2), all on
# the key F.leaf.key; F.expired (by inter1, valid in 2000 only), F.wrong
# (signed by F.other, a root nobody trusts) and F.badsig (F.leaf2 with one
# bit of its signature flipped). Every certificate is .pem and .der.
#
# Also: rsa.big, a leaf by rsa.inter1 over 16380 bytes (many DNS names);
# p256 leaves with unusual names (host.*), key usages (ku.*, eku.*), a
# version 1 leaf (v1), and p256.evil, a CA nobody trusts, with its leaf
# p256.evilleaf. OUTDIR/done is written last.
set -eu
out=$1
. "$(dirname "$0")/ca_database.sh"
mkdir -p "$out"
cd "$out"

ssl() { openssl "$@" 2>/dev/null; }

# The intermediates sign certificates only.
cat >ca.ext <<EOF
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
cat >leaf.ext <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:localhost,IP:127.0.0.1
EOF

ca_database 1000

key() {
    case $1 in
    rsa) ssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$2" ;;
    p256) ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$2" ;;
    p384) ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$2" ;;
    esac
}

md() {
    case $1 in
    p384) echo sha384 ;;
    *) echo sha256 ;;
    esac
}

der() { ssl x509 -in "$1.pem" -outform DER -out "$1.der"; }

serial=10
# sign NAME ISSUER KEY SUBJECT EXTFILE FAMILY: NAME.pem, signed by ISSUER.
sign() {
    serial=$((serial + 1))
    ssl req -new -key "$3" -subj "$4" -out "$1.csr"
    if [ -n "$5" ]; then
        ssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial $serial -days 36500 \
            -"$(md "$6")" -extfile "$5" -out "$1.pem"
    else
        ssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial $serial -days 36500 \
            -"$(md "$6")" -out "$1.pem"
    fi
    der "$1"
}

root() {
    key "$2" "$1.key"
    ssl req -x509 -new -key "$1.key" -subj "$3" -days 36500 -"$(md "$2")" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
    der "$1"
}

for f in rsa p256 p384; do
    root $f.root $f "/CN=Tirn $f Root"
    root $f.other $f "/CN=Tirn $f Other Root"
    key $f $f.inter1.key
    sign $f.inter1 $f.root $f.inter1.key "/CN=Tirn $f Inter 1" ca.ext $f
    key $f $f.inter2.key
    sign $f.inter2 $f.inter1 $f.inter2.key "/CN=Tirn $f Inter 2" ca.ext $f
    key $f $f.leaf.key
    sign $f.leaf1 $f.root $f.leaf.key "/CN=localhost" leaf.ext $f
    sign $f.leaf2 $f.inter1 $f.leaf.key "/CN=localhost" leaf.ext $f
    sign $f.leaf3 $f.inter2 $f.leaf.key "/CN=localhost" leaf.ext $f
    sign $f.wrong $f.other $f.leaf.key "/CN=localhost" leaf.ext $f
    ssl ca -batch -config ca.cnf -cert $f.inter1.pem -keyfile $f.inter1.key -in $f.leaf2.csr -md "$(md $f)" \
        -startdate 20000101000000Z -enddate 20001231000000Z -extfile leaf.ext -notext -out $f.expired.pem
    der $f.expired
    # The signature is the certificate's last bytes.
    python3 - $f.leaf2.der $f.badsig.der <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[-5] ^= 0x01
open(sys.argv[2], 'wb').write(data)
EOF
    ssl x509 -inform DER -in $f.badsig.der -out $f.badsig.pem
done

# A leaf over 16380 bytes: one record cannot carry it.
grep -v '^subjectAltName' leaf.ext >big.ext
{
    printf 'subjectAltName=DNS:localhost'
    i=0
    while [ $i -lt 840 ]; do
        printf ',DNS:h%04d.big.example' $i
        i=$((i + 1))
    done
    echo
} >>big.ext
sign rsa.big rsa.inter1 rsa.leaf.key "/CN=localhost" big.ext rsa

# Names for the host checks.
host_cert() {
    printf 'basicConstraints=critical,CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n%s\n' "$2" \
        >"$1.ext"
    sign "$1" p256.root p256.leaf.key "$3" "$1.ext" p256
}
host_cert host.san "subjectAltName=DNS:*.b.c,DNS:Exact.Example,DNS:127.0.0.1,URI:https://uri.example/" \
    "/CN=cn.example"
host_cert host.cn "" "/CN=CN-Only.Example"
host_cert host.wildcn "" "/CN=*.wild.example"
host_cert host.uri "subjectAltName=URI:https://uri.example/" "/CN=uri-cn.example"
host_cert host.ip "subjectAltName=IP:127.0.0.1" "/CN=127.0.0.1"

# Key usages a handshake refuses.
host_cert ku.nosig "keyUsage=critical,keyAgreement,keyEncipherment" "/CN=localhost"
host_cert eku.client "extendedKeyUsage=clientAuth" "/CN=localhost"
host_cert eku.server "extendedKeyUsage=serverAuth" "/CN=localhost"
sign v1 p256.root p256.leaf.key "/CN=localhost" "" p256

# A CA nobody trusts, and its leaf.
key p256 p256.evil.key
ssl req -x509 -new -key p256.evil.key -subj "/CN=Tirn Evil CA" -days 36500 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" -out p256.evil.pem
der p256.evil
sign p256.evilleaf p256.evil p256.leaf.key "/CN=localhost" leaf.ext p256

echo ok >done
