#!/usr/bin/env bash
# Makes the test credentials in this folder with the openssl command line.
#
#   certs/make_certs.sh [OUTDIR]     (default: the folder of this script)
#
# Re-runnable: every run makes new keys and certificates under the same file
# names; the DH parameters are the fixed ffdhe2048 group. Everything is made
# in a scratch folder first and moved into place only when all of it
# verified, so a failed run leaves the old set untouched.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The machine's OpenSSL configuration must not shape the certificates.
conf="$work/openssl.cnf"
cat >"$conf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused

[root_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[intermediate_ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[client]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EOF
export OPENSSL_CONF="$conf"

days=25000 # about 68 years
org="/O=Tirn Test/OU=Testing only"

# Private keys: the example programs' defaults in the traditional forms
# (PKCS#1, SEC 1), the extra ones as PKCS#8, so both loader paths get used.
rsa_key() { # file [pkcs8]
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/tmp.key" 2>/dev/null
    if [ "${2:-}" = pkcs8 ]; then mv "$work/tmp.key" "$work/$1"
    else openssl rsa -in "$work/tmp.key" -traditional -out "$work/$1" 2>/dev/null; rm -f "$work/tmp.key"; fi
}
ec_key() { # file curve [pkcs8]
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$2" -pkeyopt ec_param_enc:named_curve \
        -out "$work/tmp.key"
    if [ "${3:-}" = pkcs8 ]; then mv "$work/tmp.key" "$work/$1"
    else openssl ec -in "$work/tmp.key" -out "$work/$1" 2>/dev/null; rm -f "$work/tmp.key"; fi
}
serial() { echo "0x7$(openssl rand -hex 15)"; }

# Self-signed: file key cn extension-section digest
self_signed() {
    openssl req -x509 -new -key "$work/$2" -subj "$org/CN=$3" -days "$days" "-$5" \
        -set_serial "$(serial)" -extensions "$4" -out "$work/$1"
}
# Issued: file key cn extension-section issuer-cert issuer-key digest
issued() {
    openssl req -new -key "$work/$2" -subj "$org/CN=$3" -out "$work/tmp.csr"
    openssl x509 -req -in "$work/tmp.csr" -CA "$work/$5" -CAkey "$work/$6" -set_serial "$(serial)" \
        -days "$days" "-$7" -extfile "$conf" -extensions "$4" -out "$work/$1" 2>/dev/null
    rm -f "$work/tmp.csr"
}

# The test root; it issues both default server certificates.
rsa_key ca-key.pem
self_signed ca-cert.pem ca-key.pem "Tirn Test Root CA" root_ca sha256

rsa_key server-key.pem
issued server-cert.pem server-key.pem localhost server ca-cert.pem ca-key.pem sha256
ec_key ecc-key.pem P-256
issued server-ecc.pem ecc-key.pem localhost server ca-cert.pem ca-key.pem sha256

# The example server's default CA file is the client's own certificate, so
# the default client certificate is self-signed: it is its own trust anchor.
rsa_key client-key.pem
self_signed client-cert.pem client-key.pem "Tirn Test Client" client sha256

# Client certificates under the test root.
rsa_key client-rsa-key.pem pkcs8
issued client-rsa-cert.pem client-rsa-key.pem "Tirn Test Client RSA" client ca-cert.pem ca-key.pem sha256
ec_key client-ecc-key.pem P-256 pkcs8
issued client-ecc-cert.pem client-ecc-key.pem "Tirn Test Client ECC" client ca-cert.pem ca-key.pem sha256

# An ECDSA P-384 chain of its own.
ec_key ca-ecc384-key.pem P-384 pkcs8
self_signed ca-ecc384-cert.pem ca-ecc384-key.pem "Tirn Test Root CA P-384" root_ca sha384
ec_key server-ecc384-key.pem P-384 pkcs8
issued server-ecc384-cert.pem server-ecc384-key.pem localhost server ca-ecc384-cert.pem ca-ecc384-key.pem sha384

# Root -> ECDSA P-256 intermediate -> RSA server; the chain file is what a
# server sends (leaf first).
ec_key int-ca-key.pem P-256 pkcs8
issued int-ca-cert.pem int-ca-key.pem "Tirn Test Intermediate CA" intermediate_ca ca-cert.pem ca-key.pem sha256
rsa_key server-int-key.pem pkcs8
issued server-int-cert.pem server-int-key.pem localhost server int-ca-cert.pem int-ca-key.pem sha256
cat "$work/server-int-cert.pem" "$work/int-ca-cert.pem" >"$work/server-int-chain.pem"

# DH parameters: the RFC 7919 ffdhe2048 group as a PKCS#3 SEQUENCE {p, g}.
openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$work/dh2048.pem"

# The example programs look for this file to find the project root; only
# its presence matters.
printf 'Marks the project root for the example programs; its content is not read.\n' >"$work/ntru-key.raw"

# Every certificate must verify under the CA it is meant for, and every key
# must belong to its certificate.
check() { # cafile cert [untrusted]
    local extra=()
    [ -n "${3:-}" ] && extra=(-untrusted "$work/$3")
    openssl verify -x509_strict -CAfile "$work/$1" "${extra[@]}" "$work/$2" >/dev/null ||
        { echo "make_certs: $2 does not verify under $1" >&2; exit 1; }
}
check ca-cert.pem server-cert.pem
check ca-cert.pem server-ecc.pem
check client-cert.pem client-cert.pem
check ca-cert.pem client-rsa-cert.pem
check ca-cert.pem client-ecc-cert.pem
check ca-ecc384-cert.pem server-ecc384-cert.pem
check ca-cert.pem server-int-cert.pem int-ca-cert.pem
pair() { # cert key
    local a b
    a="$(openssl x509 -in "$work/$1" -noout -pubkey)"
    b="$(openssl pkey -in "$work/$2" -pubout)"
    [ "$a" = "$b" ] || { echo "make_certs: $2 is not the key of $1" >&2; exit 1; }
}
pair ca-cert.pem ca-key.pem
pair server-cert.pem server-key.pem
pair server-ecc.pem ecc-key.pem
pair client-cert.pem client-key.pem
pair client-rsa-cert.pem client-rsa-key.pem
pair client-ecc-cert.pem client-ecc-key.pem
pair ca-ecc384-cert.pem ca-ecc384-key.pem
pair server-ecc384-cert.pem server-ecc384-key.pem
pair int-ca-cert.pem int-ca-key.pem
pair server-int-cert.pem server-int-key.pem

chmod 644 "$work"/*.pem "$work/ntru-key.raw"
for f in "$work"/*.pem "$work/ntru-key.raw"; do
    mv -f "$f" "$out/"
done
echo "make_certs: wrote $(ls "$out"/*.pem | wc -l) PEM files and ntru-key.raw to $out"
