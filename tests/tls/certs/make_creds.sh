#!/bin/sh
# Makes the keys, certificates and DH parameters the credential tests load,
# with the openssl command line, in every container format it writes:
#
#     make_creds.sh OUTDIR
#
# Keys: <name>.p8.pem / .p8.der (PKCS#8), rsa*.p1.pem / .p1.der (PKCS#1),
# ec*.sec1.pem / .sec1.der (SEC 1), each with a self-signed <name>.crt.pem
# and .crt.der. A root, an intermediate and a leaf (leaf.*) signed by it
# form a chain. DH parameters: ffdhe2048, dh1024 and the committed dh2048,
# each .pem and .der. OUTDIR/done is written last.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cd "$out"

ssl() { openssl "$@" 2>/dev/null; }

# The key in every form, and a self-signed certificate for it.
key_forms() {
    name=$1
    ssl pkcs8 -topk8 -nocrypt -in "$name.p8.pem" -outform DER -out "$name.p8.der"
    case $name in
    rsa*)
        ssl rsa -in "$name.p8.pem" -traditional -out "$name.p1.pem"
        ssl rsa -in "$name.p8.pem" -traditional -outform DER -out "$name.p1.der"
        ;;
    ec*)
        ssl ec -in "$name.p8.pem" -out "$name.sec1.pem"
        ssl ec -in "$name.p8.pem" -outform DER -out "$name.sec1.der"
        ;;
    esac
    ssl req -x509 -new -key "$name.p8.pem" -subj "/CN=Tirn $name" -days 36500 -out "$name.crt.pem"
    ssl x509 -in "$name.crt.pem" -outform DER -out "$name.crt.der"
}

rsa_key() {
    ssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1.p8.pem"
    key_forms "$1"
}

ec_key() {
    ssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -out "$1.p8.pem"
    key_forms "$1"
}

rsa_key rsa 2048
rsa_key rsa2 2048
rsa_key rsa1016 1016
rsa_key rsa512 512
ec_key ec P-256
ec_key ec2 P-256
ec_key ec384 P-384

# Signed with ecdsa-with-SHA224.
ssl req -x509 -new -key ec.p8.pem -sha224 -subj "/CN=Tirn ec sha224" -days 36500 -out ec.sha224.crt.pem

# An EC key behind an "EC PARAMETERS" block, as `ecparam -genkey` writes it.
ssl ecparam -name prime256v1 -genkey -out ecparam.pem
ssl req -x509 -new -key ecparam.pem -subj "/CN=Tirn ecparam" -days 36500 -out ecparam.crt.pem

# Keys the loaders cannot use: encrypted PKCS#8 and Ed25519.
ssl pkcs8 -topk8 -v2 aes-128-cbc -passout pass:secret -in rsa.p8.pem -out rsa.enc.pem
ssl pkcs8 -topk8 -v2 aes-128-cbc -passout pass:secret -in rsa.p8.pem -outform DER -out rsa.enc.der
ssl genpkey -algorithm ed25519 -out ed.p8.pem
ssl pkey -in ed.p8.pem -outform DER -out ed.p8.der

# root -> inter -> leaf.
cat >ca.ext <<EOF
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
cat >leaf.ext <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:localhost
EOF
ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key
ssl req -x509 -new -key root.key -subj "/CN=Tirn Test Root" -days 36500 -out root.pem
ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out inter.key
ssl req -new -key inter.key -subj "/CN=Tirn Test Inter" -out inter.csr
ssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 36500 -extfile ca.ext -out inter.pem
ssl req -new -key rsa.p8.pem -subj "/CN=localhost" -out leaf.csr
ssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 36500 -extfile leaf.ext -out leaf.pem
for c in root inter leaf; do
    ssl x509 -in $c.pem -outform DER -out $c.der
done
cat leaf.pem inter.pem >chain.pem
cat leaf.der inter.der >chain.der

# DH parameters: the RFC 7919 group and a fresh 1024-bit prime.
ssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out ffdhe2048.pem
ssl dhparam -in ffdhe2048.pem -outform DER -out ffdhe2048.der
ssl dhparam -out dh1024.pem 1024
ssl dhparam -in dh1024.pem -outform DER -out dh1024.der
# Generating 2048 bits takes seconds to minutes: that prime is committed.
cp "$here/dh2048.pem" dh2048.pem
ssl dhparam -in dh2048.pem -outform DER -out dh2048.der
# Two 512-bit primes whose product is an odd composite without small factors.
ssl prime -generate -bits 512 -hex >prime_a.hex
ssl prime -generate -bits 512 -hex >prime_b.hex

echo ok >done
