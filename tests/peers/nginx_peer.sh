#!/bin/bash
# Loopback-only nginx test peer: HTTP + HTTPS over a folder, own prefix/pid/logs/temp paths,
# runs as an unprivileged user (nobody when started by root), stops itself after $LIFETIME s.
# usage: nginx_peer.sh start <docroot> [http_port] [https_port]   -> prints PREFIX=... ; stop <prefix>
set -euo pipefail
cmd=${1:?start|stop}
if [ "$cmd" = stop ]; then
  prefix=${2:?prefix}; [ -f "$prefix/nginx.pid" ] && kill "$(cat "$prefix/nginx.pid")" 2>/dev/null || true
  exit 0
fi
docroot=$(readlink -f "${2:?docroot}"); http_port=${3:-18080}; https_port=${4:-18443}; LIFETIME=${LIFETIME:-600}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/nginx-peer.XXXXXX")
# Answered only by this instance: a port that another server took between the caller's probe and
# this start must not pass for ours (requests would then reach a foreign document root).
identity=$(basename "$prefix")
mkdir -p "$prefix"/{logs,tmp/body,tmp/proxy,tmp/fastcgi,tmp/uwsgi,tmp/scgi,ssl}
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$prefix/ssl/key.pem" -out "$prefix/ssl/cert.pem" 2>/dev/null
cat > "$prefix/nginx.conf" <<CONF
daemon off;
master_process off;          # single process: simplest to stop and to run unprivileged
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log info;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  # The common combined format, and the Range a request asked for.
  log_format ranged '\$remote_addr - \$remote_user [\$time_local] "\$request" \$status '
                    '\$body_bytes_sent "\$http_referer" "\$http_user_agent" range="\$http_range"';
  access_log $prefix/logs/access.log ranged;
  client_body_temp_path $prefix/tmp/body;  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;   uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $prefix/ssl/cert.pem;  ssl_certificate_key $prefix/ssl/key.pem;
    root $docroot;
    autoindex on;
    location /slow/ { alias $docroot/; limit_rate 256k; }   # for progress/abort tests
    location /slower/ { alias $docroot/; limit_rate 64k; }  # for kills a few seconds in
    location /norange/ { alias $docroot/; max_ranges 0; }   # a server that ignores Range
    location = /.nginx-peer-identity { default_type text/plain; return 200 "$identity"; }
  }
}
CONF
run=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$prefix"; chmod 755 "$prefix"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
# -e: error log before the config is read (else nginx tries /var/log/nginx/error.log first)
"${run[@]}" timeout "$LIFETIME" nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" \
  > "$prefix/logs/stdout.log" 2>&1 &
server=$!
answers() { [ "$(curl -sk --noproxy "*" "$1/.nginx-peer-identity" 2>/dev/null)" = "$identity" ]; }
for i in $(seq 50); do
  if answers "http://127.0.0.1:$http_port" && answers "https://127.0.0.1:$https_port"; then
    echo "PREFIX=$prefix"; exit 0
  fi
  kill -0 "$server" 2>/dev/null || break   # it could not listen: no point waiting
  sleep 0.1
done
# Not ours (or not up): stop whatever this start left running so the caller can try other ports.
[ -f "$prefix/nginx.pid" ] && kill "$(cat "$prefix/nginx.pid")" 2>/dev/null || true
echo "nginx did not start" >&2; cat "$prefix/logs/"*.log >&2; rm -rf "$prefix"; exit 1
