#!/usr/bin/env bash
# Runs a command beside a PostgreSQL server of its own: a cluster made in a temporary folder, run
# by an unprivileged user (postgres, when started as root) on a free loopback port, never the
# machine's own server. Passwords live only in 0600 libpq password files. The command sees
#   PELUTIKO_TEST_POSTGRES     postgresql://pelutiko@127.0.0.1:PORT/pelutiko (no password)
#   PELUTIKO_TEST_PGPASSFILE   the password file for that role (and for the administrator)
#   PELUTIKO_TEST_PGADMIN      postgresql://admin@127.0.0.1:PORT/postgres, a superuser
#   PELUTIKO_TEST_PGRESTART    a script that restarts the server (fast shutdown) and waits for it
# The server is stopped and the folder removed when the command ends.
#
#   tests/server/with_postgres.sh COMMAND [ARGUMENT...]
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "with_postgres: $bin/initdb is missing (Debian package postgresql)" >&2; exit 1; }

root=$(mktemp -d /tmp/pelutiko-pg.XXXXXX)
chmod 755 "$root"
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  as=(runuser -u postgres --)
else
  owner=$(id -un)
  as=()
fi
mkdir -m 700 "$root/cluster" "$root/socket" "$root/secret"
chown "$owner" "$root/cluster" "$root/socket" "$root/secret"
cleanup() {
  "${as[@]}" "$bin/pg_ctl" -D "$root/cluster" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$root"
}
trap cleanup EXIT

adminPassword=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
userPassword=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$adminPassword" >"$root/secret/admin"
chown "$owner" "$root/secret/admin"
chmod 600 "$root/secret/admin"
"${as[@]}" "$bin/initdb" -D "$root/cluster" -U admin --auth=scram-sha-256 --pwfile="$root/secret/admin" \
  --encoding=UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1 || { cat "$root/initdb.log" >&2; exit 1; }
rm -f "$root/secret/admin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as[@]}" "$bin/pg_ctl" -D "$root/cluster" -l "$root/cluster/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$root/socket -c max_connections=60" \
  start >/dev/null || { cat "$root/cluster/server.log" >&2; exit 1; }

passfile="$root/pgpass"
( umask 077; printf '127.0.0.1:%s:*:admin:%s\n127.0.0.1:%s:*:pelutiko:%s\n' \
    "$port" "$adminPassword" "$port" "$userPassword" >"$passfile" )
export PGPASSFILE="$passfile"
psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U admin -d postgres >/dev/null <<SQL
CREATE ROLE pelutiko LOGIN PASSWORD '$userPassword';
CREATE DATABASE pelutiko OWNER pelutiko;
SQL
unset PGPASSFILE

cat >"$root/restart" <<RESTART
#!/bin/sh
exec ${as[*]} $bin/pg_ctl -D $root/cluster -l $root/cluster/server.log -w -t 60 -m fast restart >/dev/null
RESTART
chmod 755 "$root/restart"

export PELUTIKO_TEST_POSTGRES="postgresql://pelutiko@127.0.0.1:$port/pelutiko"
export PELUTIKO_TEST_PGPASSFILE="$passfile"
export PELUTIKO_TEST_PGADMIN="postgresql://admin@127.0.0.1:$port/postgres"
export PELUTIKO_TEST_PGRESTART="$root/restart"
status=0
"$@" || status=$?
exit $status
