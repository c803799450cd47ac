#!/usr/bin/env bash
# Writes a seed corpus for certificate_fuzzer into $1: a certificate chain, a CRL, host names and
# PEM text made by openssl, each file starting with the byte of the mode it is meant for.
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
seed() { # mode file
  { printf "\\x$(printf %02x "$1")"; cat "$2"; } >"$out/mode$1-$(basename "$2")"
}
cat >ext.cnf <<'CNF'
[ca]
default_ca = d
[d]
database = index.txt
new_certs_dir = .
serial = serial
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
default_days = 30
policy = p
[p]
commonName = supplied
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,serverAuth
subjectAltName = DNS:*.fuzz.example,IP:127.0.0.1,IP:::1
crlDistributionPoints = URI:http://crl.example/ca.crl
CNF
touch index.txt && echo 1000 >serial && echo 1000 >crlnumber
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
  -days 30 -subj /CN=Fuzz-CA 2>/dev/null
openssl req -x509 -newkey rsa:1024 -nodes -keyout rsa.key -out rsa.pem -days 30 \
  -subj /CN=fuzz.example -sigopt rsa_padding_mode:pss -sha256 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key \
  -subj /CN=leaf -out leaf.csr 2>/dev/null
openssl ca -batch -config ext.cnf -extfile ext.cnf -extensions leaf -cert ca.pem -keyfile ca.key \
  -in leaf.csr -out leaf.pem -notext 2>/dev/null
openssl ca -batch -config ext.cnf -cert ca.pem -keyfile ca.key -revoke leaf.pem 2>/dev/null
openssl ca -batch -config ext.cnf -cert ca.pem -keyfile ca.key -gencrl -out ca.crl.pem 2>/dev/null
for c in ca rsa leaf; do openssl x509 -in $c.pem -outform DER -out $c.der; seed 0 $c.der; done
openssl crl -in ca.crl.pem -outform DER -out ca.crl.der && seed 1 ca.crl.der
printf 'www.fuzz.example\0*.fuzz.example' >host1 && seed 2 host1
printf '[::1]\0xn--*.a.b' >host2 && seed 2 host2
cat ca.pem leaf.pem >chain.pem && seed 3 chain.pem
