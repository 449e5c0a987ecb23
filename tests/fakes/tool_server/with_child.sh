#!/bin/sh
# A tool server that starts a child of its own first, as real servers do (helpers, workers):
#   with_child.sh <pid file> <server> [server args...]
# The child's pid goes to <pid file>; then the shell becomes the server (same process).
pid_file=$1
server=$2
shift 2
sleep 100000 </dev/null >/dev/null 2>&1 &
echo $! > "$pid_file.tmp" && mv "$pid_file.tmp" "$pid_file"
exec "$server" "$@"
