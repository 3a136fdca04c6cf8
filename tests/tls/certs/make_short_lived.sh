#!/bin/sh
# Makes, with the openssl command line, an intermediate CA whose validity
# ends soon and a leaf under it, for the tests of learned CAs:
#
#     make_short_lived.sh OUTDIR ROOTDIR ENDDATE
#
# ROOTDIR holds root.pem and root.key (make_paths.sh). OUTDIR gets
# inter.pem (valid until ENDDATE, YYYYMMDDHHMMSSZ), renewed.pem (the same
# CA on the same key, valid for a century) and leaf.pem with leaf.key, a
# TLS server leaf by that CA.
set -eu
out=$1 roots=$2 end=$3
. "$(dirname "$0")/ca_database.sh"
mkdir -p "$out"
cd "$out"

ssl() { openssl "$@" 2>/dev/null; }
key() { ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }

cat >ca.ext <<X
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
cat >leaf.ext <<X
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:leaf.example
X
ca_database 2000

key inter
ssl req -new -key inter.key -subj "/CN=Tirn Short-Lived CA" -out inter.csr
ssl ca -batch -config ca.cnf -cert "$roots/root.pem" -keyfile "$roots/root.key" -in inter.csr -md sha256 \
    -startdate 20000101000000Z -enddate "$end" -extfile ca.ext -notext -out inter.pem
ssl x509 -req -in inter.csr -CA "$roots/root.pem" -CAkey "$roots/root.key" -set_serial 2100 -days 36500 -sha256 \
    -extfile ca.ext -out renewed.pem
key leaf
ssl req -new -key leaf.key -subj "/CN=leaf" -out leaf.csr
ssl x509 -req -in leaf.csr -CA renewed.pem -CAkey inter.key -set_serial 2101 -days 36500 -sha256 \
    -extfile leaf.ext -out leaf.pem
