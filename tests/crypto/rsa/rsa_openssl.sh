#!/bin/sh
# RSA interoperability with OpenSSL, both ways, over OpenSSL-made keys of
# 1024, 1025, 2048 and 2144 bits: signatures (v1.5 and PSS with SHA-256,
# SHA-384 and SHA-512) made by one side are verified by the other, and
# ciphertexts (OAEP with a label, and v1.5) made by one side are decrypted
# by the other. Usage: rsa_openssl.sh <rsa_cli>. Exits 77 without openssl
# (a failure under CI).
set -u
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v openssl >/dev/null 2>&1 || exec sh "$(dirname "$0")/../../scripts/missing_tool.sh" "openssl missing: interop skipped"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
verified() {
    grep -q "Signature Verified Successfully" "$1"
}

printf 'message for the interop checks\n' > msg
printf 'short secret' > secret
label=6c6162656c2d3031

for bits in 1024 1025 2048 2144; do
    openssl genrsa -out k$bits.pem $bits 2>/dev/null || { fail "genrsa $bits"; continue; }
    openssl rsa -in k$bits.pem -pubout -out p$bits.pem 2>/dev/null
    openssl rsa -in k$bits.pem -text -noout > k$bits.txt 2>/dev/null
    for h in sha256 sha384 sha512; do
        openssl dgst -$h -binary msg > md
        case $h in sha256) hlen=32 ;; sha384) hlen=48 ;; sha512) hlen=64 ;; esac
        salt=$hlen
        [ $bits = 1024 ] && [ $h = sha512 ] && salt=62
        pss="-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:$salt -pkeyopt rsa_mgf1_md:$h"

        # Ours signs, OpenSSL verifies.
        if "$cli" sign k$bits.txt v15 $h < md > sig 2>err; then
            openssl pkeyutl -verify -pubin -inkey p$bits.pem -in md -sigfile sig -pkeyopt digest:$h > out 2>&1
            verified out || fail "$bits $h v1.5: OpenSSL rejects our signature"
        else
            fail "$bits $h v1.5 sign: $(cat err)"
        fi
        if [ $bits = 1025 ] && [ $h = sha512 ]; then
            # Hash and default salt do not fit a 1025-bit modulus.
            "$cli" sign k$bits.txt pss $h < md > sig 2>err && fail "$bits $h PSS: signed although it cannot fit"
            grep -q -- "-250" err || fail "$bits $h PSS: $(cat err)"
            continue
        fi
        if "$cli" sign k$bits.txt pss $h < md > sig 2>err; then
            # shellcheck disable=SC2086
            openssl pkeyutl -verify -pubin -inkey p$bits.pem -in md -sigfile sig -pkeyopt digest:$h $pss > out 2>&1
            verified out || fail "$bits $h PSS: OpenSSL rejects our signature"
        else
            fail "$bits $h PSS sign: $(cat err)"
        fi

        # OpenSSL signs, ours verifies.
        openssl pkeyutl -sign -inkey k$bits.pem -in md -out osig -pkeyopt digest:$h 2>/dev/null
        "$cli" verify k$bits.txt v15 $h osig < md > out 2>err || fail "$bits $h v1.5: we reject OpenSSL's: $(cat err)"
        # shellcheck disable=SC2086
        openssl pkeyutl -sign -inkey k$bits.pem -in md -out osig -pkeyopt digest:$h $pss 2>/dev/null
        "$cli" verify k$bits.txt pss $h osig < md > out 2>err || fail "$bits $h PSS: we reject OpenSSL's: $(cat err)"
    done

    # OpenSSL encrypts, ours decrypts; then the other way.
    oaep="-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -pkeyopt rsa_oaep_label:$label"
    # shellcheck disable=SC2086
    openssl pkeyutl -encrypt -pubin -inkey p$bits.pem -in secret -out ct $oaep 2>/dev/null
    "$cli" decrypt k$bits.txt oaep sha256 $label < ct > pt 2>err && cmp -s pt secret ||
        fail "$bits OAEP: we cannot decrypt OpenSSL's: $(cat err)"
    openssl pkeyutl -encrypt -pubin -inkey p$bits.pem -in secret -out ct 2>/dev/null
    "$cli" decrypt k$bits.txt v15 sha256 - < ct > pt 2>err && cmp -s pt secret ||
        fail "$bits v1.5: we cannot decrypt OpenSSL's: $(cat err)"
    if "$cli" encrypt k$bits.txt oaep sha256 $label < secret > ct 2>err; then
        # shellcheck disable=SC2086
        openssl pkeyutl -decrypt -inkey k$bits.pem -in ct -out pt $oaep 2>/dev/null && cmp -s pt secret ||
            fail "$bits OAEP: OpenSSL cannot decrypt ours"
    else
        fail "$bits OAEP encrypt: $(cat err)"
    fi
    if "$cli" encrypt k$bits.txt v15 sha256 - < secret > ct 2>err; then
        openssl pkeyutl -decrypt -inkey k$bits.pem -in ct -out pt 2>/dev/null && cmp -s pt secret ||
            fail "$bits v1.5: OpenSSL cannot decrypt ours"
    else
        fail "$bits v1.5 encrypt: $(cat err)"
    fi
done

if [ $failures -ne 0 ]; then
    echo "$failures interop checks failed"
    exit 1
fi
echo "all interop checks passed"
