#!/bin/sh
# Runs a command in a private mount and network namespace (needs root, as CI runs) where the
# given host names are this machine's own and a fresh test CA is the only one trusted:
#
#   run.sh --host account.blob.core.windows.net [--host ...] -- command [args...]
#
# Inside, loopback is up, /etc/hosts maps each host to 127.0.0.1, and /etc/ssl/certs (where
# Debian's libcurl and OpenSSL look for the CA bundle) holds only the test CA. The command
# finds in $VELTO_NETNS_PKI: ca.pem, and server.pem / server.key, a certificate of that CA for
# all the hosts. Servers in there may listen on fixed ports (443): the network is private.
# The product under test thus needs no switch of its own for tests.
set -eu

# Each stage says when it is done, on standard error: a test that hangs before its command
# starts (in the kernel's namespace set-up, say, on a loaded machine) then shows where.
if [ "${VELTO_NETNS_STAGE:-}" != inside ]; then
    export VELTO_NETNS_STAGE=inside VELTO_NETNS_SINCE="$(date +%s)"
    echo "# netns: entering a private network and mount namespace" >&2
    exec unshare --mount --net --propagation private -- /bin/sh "$0" "$@"
fi
unset VELTO_NETNS_STAGE
echo "# netns: inside after $(( $(date +%s) - VELTO_NETNS_SINCE )) s" >&2

hosts=""
while [ $# -gt 0 ]; do
    case "$1" in
        --host) hosts="$hosts $2"; shift 2 ;;
        --) shift; break ;;
        *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "run.sh: no command given" >&2; exit 2; }

world=$(mktemp -d "${TMPDIR:-/tmp}/velto-netns.XXXXXX")
trap 'rm -rf "$world"' EXIT
mkdir "$world/pki" "$world/certs"

ip link set lo up

{
    printf '127.0.0.1 localhost\n::1 localhost\n'
    for host in $hosts; do printf '127.0.0.1 %s\n' "$host"; done
} > "$world/hosts"

san=""
for host in $hosts localhost; do san="${san:+$san,}DNS:$host"; done
pki="$world/pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velto Test CA" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=velto-test-server" \
    -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" > "$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -CAcreateserial -days 2 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
cp "$pki/ca.pem" "$world/certs/ca-certificates.crt"
openssl rehash "$world/certs" 2>/dev/null || true

mount --bind "$world/hosts" /etc/hosts
mount --bind "$world/certs" /etc/ssl/certs

export VELTO_NETNS_PKI="$pki"
echo "# netns: hosts and test CA ready after $(( $(date +%s) - VELTO_NETNS_SINCE )) s" >&2
unset VELTO_NETNS_SINCE
status=0
"$@" || status=$?
exit "$status"
