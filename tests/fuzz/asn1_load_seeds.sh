#!/usr/bin/env bash
# Writes a seed corpus for asn1_load_fuzzer into $1: DER made by openssl, each file starting with
# the byte of the kind it is meant for.
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
seed() { # kind file
  { printf "\\x$(printf %02x "$1")"; cat "$2"; } >"$out/kind$1-$(basename "$2")"
}
openssl req -x509 -newkey rsa:1024 -nodes -keyout rsa.key -out rsa.pem -days 30 -subj /CN=fuzz \
  -addext subjectAltName=DNS:a.example,IP:127.0.0.1 2>/dev/null
openssl x509 -in rsa.pem -outform DER -out cert.der
openssl pkey -in rsa.key -pubout -outform DER -out spki.der
openssl rsa -in rsa.key -traditional -outform DER -out pkcs1.der 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in rsa.key -outform DER -out pkcs8.der
openssl pkcs8 -topk8 -in rsa.key -v2 aes-128-cbc -passout pass:x -outform DER -out pkcs8e.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl pkcs8 -topk8 -nocrypt -in ec.key -outform DER -out ec8.der
openssl ec -in ec.key -outform DER -out sec1.der 2>/dev/null
openssl genpkey -algorithm ED25519 -outform DER -out ed8.der
openssl pkcs12 -export -in rsa.pem -inkey rsa.key -passout pass:x -certpbe NONE -out p12.der
echo hi >msg
openssl cms -sign -nodetach -binary -in msg -signer rsa.pem -inkey rsa.key -outform DER -out signed.der
openssl cms -encrypt -binary -aes128 -in msg -recip rsa.pem -outform DER -out env.der
seed 0 cert.der; seed 8 spki.der; seed 37 spki.der; seed 5 pkcs1.der; seed 11 pkcs8.der
seed 43 pkcs8.der; seed 15 pkcs8e.der; seed 45 pkcs8e.der; seed 14 ec8.der; seed 10 sec1.der
seed 13 ed8.der; seed 75 p12.der; seed 28 signed.der; seed 33 env.der
