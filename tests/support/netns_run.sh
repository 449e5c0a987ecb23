#!/bin/sh
# netns_run.sh PROGRAM [ARGS...]: runs a test in a network namespace of its own with only its
# loopback interface up, so a test that must listen on a fixed port (the sign-in callback's
# 8080) never meets a second copy of the suite, or anything else on the machine, on that port.
# Root gets a plain new namespace; another user a user namespace that maps it to root there.
set -eu
if [ "$(id -u)" -eq 0 ]; then
  flags=--net
else
  flags="--map-root-user --net"
fi
# shellcheck disable=SC2086
exec unshare $flags sh -c 'ip link set lo up && exec "$@"' netns_run "$@"
