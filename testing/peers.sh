#!/usr/bin/env bash
# Starts or stops the loopback peers the tests run against:
#   s3rver, the S3 front before it (signature checks, faults; plain HTTP and
#   HTTPS with a test CA made here), Azurite's blob service, and the Azure
#   fault front before it, and a misbehaving server with one mode per fault
#   (peers/fault_server.js), and a proxy that paces what clients send to
#   those (peers/pacing_proxy.js). Everything listens on 127.0.0.1 on free ports, so
#   several folders can run peers at once.
#
#   testing/peers.sh start DIR   writes DIR/peers.env (KEY=VALUE) and DIR/pids
#   testing/peers.sh stop DIR    stops exactly the processes in DIR/pids
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
peers_js="$here/peers"
wait_s="${ZORV_PEERS_WAIT_S:-60}"  # generous: a loaded machine starts node slowly

die() { echo "peers.sh: $*" >&2; exit 1; }

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }

# Is PID alive and one of ours (its command line names DIR)?
ours() {
  local pid="$1" dir="$2"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' < "/proc/$pid/cmdline" | grep -qF -- "$dir/"
}

stop_peers() {
  local dir="$1" name pid alive
  if [ -f "$dir/pids" ]; then
    local pids=()
    while read -r name pid; do
      [ -n "${pid:-}" ] || continue
      if ours "$pid" "$dir"; then
        pids+=("$pid")
        kill -TERM "$pid" 2>/dev/null || true
      fi
    done < "$dir/pids"
    # Bounded wait, then KILL whatever is left.
    for _ in $(seq 1 50); do
      alive=0
      for pid in "${pids[@]}"; do
        if ours "$pid" "$dir"; then alive=1; fi
      done
      [ "$alive" = 0 ] && break
      sleep 0.1
    done
    for pid in "${pids[@]}"; do
      if ours "$pid" "$dir"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
  fi
  rm -rf "$dir/s3data" "$dir/azurite" "$dir/tls" "$dir/pids" "$dir/peers.env" "$dir"/*.port "$dir"/*.port.tmp
}

# Runs a program in the background with its output to a log in DIR and
# records its pid under NAME.
launch() {
  local dir="$1" name="$2"
  shift 2
  "$@" < /dev/null > "$dir/$name.log" 2>&1 &
  echo "$name $!" >> "$dir/pids"
  eval "pid_$name=$!"
}

fail_with_log() {
  local dir="$1" name="$2" why="$3"
  echo "peers.sh: $name $why; last lines of $dir/$name.log:" >&2
  tail -n 30 "$dir/$name.log" >&2 || true
  exit 1  # the EXIT trap stops what was started
}

# Waits until FILE exists, failing when the process dies or time runs out.
wait_for_file() {
  local dir="$1" name="$2" file="$3" pid
  pid="$(eval echo "\$pid_$name")"
  local deadline=$((SECONDS + wait_s))
  while [ ! -s "$file" ]; do
    kill -0 "$pid" 2>/dev/null || fail_with_log "$dir" "$name" "exited while starting"
    [ "$SECONDS" -lt "$deadline" ] || fail_with_log "$dir" "$name" "did not start within ${wait_s}s"
    sleep 0.1
  done
}

json_port() {  # json_port FILE KEY
  node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[process.argv[2]];
           if (!Number.isInteger(p)) process.exit(1); console.log(p);' "$1" "$2"
}

# Waits until URL answers HTTP at all (any status).
wait_http() {
  local dir="$1" name="$2" url="$3"
  shift 3
  local deadline=$((SECONDS + wait_s)) pid
  pid="$(eval echo "\$pid_$name")"
  until curl -s -o /dev/null --noproxy '*' --max-time 2 "$@" "$url"; do
    kill -0 "$pid" 2>/dev/null || fail_with_log "$dir" "$name" "exited while starting"
    [ "$SECONDS" -lt "$deadline" ] || fail_with_log "$dir" "$name" "did not answer on $url within ${wait_s}s"
    sleep 0.1
  done
}

make_tls() {
  local tls="$1"
  mkdir -p "$tls"
  (
    cd "$tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout ca.key -out ca.pem -days 3 -subj "/CN=zorv test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out server.pem -days 3 -extfile server.ext
    chmod 600 ca.key server.key
  ) > "$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; die "could not make the test certificates"; }
}

start_peers() {
  local dir="$1"
  [ -d "$peers_js/node_modules/s3rver" ] && [ -d "$peers_js/node_modules/azurite" ] \
    || die "the peers' node modules are missing: run scripts/setup.sh (or npm ci in testing/peers)"
  command -v node > /dev/null || die "node is not installed: run scripts/setup.sh"

  if [ -f "$dir/pids" ]; then stop_peers "$dir"; fi
  # Whatever goes wrong from here on, nothing started stays running.
  trap 'stop_peers "$dir"' EXIT
  mkdir -p "$dir"
  rm -rf "$dir/s3data" "$dir/azurite"
  rm -f "$dir"/*.log
  mkdir -p "$dir/s3data" "$dir/azurite"
  : > "$dir/pids"

  make_tls "$dir/tls"

  # s3rver makes truncated-listing tokens with a cipher OpenSSL 3 keeps in
  # its legacy provider.
  NODE_OPTIONS=--openssl-legacy-provider launch "$dir" s3rver \
    node "$peers_js/s3rver_run.js" --dir "$dir/s3data" --port-file "$dir/s3rver.port"
  wait_for_file "$dir" s3rver "$dir/s3rver.port"
  local s3_port
  s3_port="$(json_port "$dir/s3rver.port" http)"

  launch "$dir" s3_front node "$peers_js/s3_front.js" --upstream-port "$s3_port" \
    --port-file "$dir/s3_front.port" --log "$dir/s3_front.requests.log" \
    --cert "$dir/tls/server.pem" --key "$dir/tls/server.key"

  launch "$dir" azurite node "$peers_js/node_modules/azurite/dist/src/blob/main.js" \
    --blobHost 127.0.0.1 --blobPort 0 --location "$dir/azurite" --disableTelemetry --silent

  wait_for_file "$dir" s3_front "$dir/s3_front.port"
  local front_port front_tls_port
  front_port="$(json_port "$dir/s3_front.port" http)"
  front_tls_port="$(json_port "$dir/s3_front.port" https)"

  # Azurite was asked for port 0 and says where it listens.
  local deadline=$((SECONDS + wait_s)) az_port=""
  while [ -z "$az_port" ]; do
    az_port="$(sed -n 's#.*successfully listens on http://127\.0\.0\.1:\([0-9]\+\).*#\1#p' "$dir/azurite.log" | head -n1)"
    [ -n "$az_port" ] && break
    kill -0 "$pid_azurite" 2>/dev/null || fail_with_log "$dir" azurite "exited while starting"
    [ "$SECONDS" -lt "$deadline" ] || fail_with_log "$dir" azurite "did not start within ${wait_s}s"
    sleep 0.1
  done

  launch "$dir" azure_front node "$peers_js/azure_front.js" --upstream-port "$az_port" \
    --port-file "$dir/azure_front.port" --log "$dir/azure_front.requests.log"
  wait_for_file "$dir" azure_front "$dir/azure_front.port"
  local az_front_port
  az_front_port="$(json_port "$dir/azure_front.port" http)"

  # The misbehaving server; it stops by itself after two hours at the latest.
  launch "$dir" fault_server node "$peers_js/fault_server.js" --port-file "$dir/fault_server.port" \
    --max-lifetime-s 7200
  wait_for_file "$dir" fault_server "$dir/fault_server.port"
  local fault_port
  fault_port="$(json_port "$dir/fault_server.port" http)"

  # The pacing proxy before the S3 front, the Azure front and the fault server.
  launch "$dir" pacing_proxy node "$peers_js/pacing_proxy.js" --port-file "$dir/pacing_proxy.port" \
    --route "s3=$front_port,azure=$az_front_port,fault=$fault_port" --max-lifetime-s 7200
  wait_for_file "$dir" pacing_proxy "$dir/pacing_proxy.port"
  local paced_s3_port paced_azure_port paced_fault_port
  paced_s3_port="$(json_port "$dir/pacing_proxy.port" s3)"
  paced_azure_port="$(json_port "$dir/pacing_proxy.port" azure)"
  paced_fault_port="$(json_port "$dir/pacing_proxy.port" fault)"

  wait_http "$dir" s3rver "http://127.0.0.1:$s3_port/"
  wait_http "$dir" s3_front "http://127.0.0.1:$front_port/__zorv/health"
  wait_http "$dir" s3_front "https://127.0.0.1:$front_tls_port/__zorv/health" --cacert "$dir/tls/ca.pem"
  wait_http "$dir" azurite "http://127.0.0.1:$az_port/devstoreaccount1?comp=list"
  wait_http "$dir" azure_front "http://127.0.0.1:$az_front_port/__zorv/health"
  wait_http "$dir" fault_server "http://127.0.0.1:$fault_port/__fault/health"
  wait_http "$dir" pacing_proxy "http://127.0.0.1:$paced_fault_port/__fault/health"

  # Azurite's documented development account.
  local account=devstoreaccount1
  local key='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='
  cat > "$dir/peers.env.tmp" <<EOF
S3_URL=http://127.0.0.1:$front_port
S3_DIRECT_URL=http://127.0.0.1:$s3_port
S3_TLS_URL=https://127.0.0.1:$front_tls_port
S3_CONTROL_URL=http://127.0.0.1:$front_port/__zorv
CA_FILE=$dir/tls/ca.pem
S3_ACCESS_KEY_ID=S3RVER
S3_SECRET_ACCESS_KEY=S3RVER
S3_REGION=us-east-1
AZURE_BLOB_ENDPOINT=http://127.0.0.1:$az_port/$account
AZURE_FRONT_ENDPOINT=http://127.0.0.1:$az_front_port/$account
AZURE_CONTROL_URL=http://127.0.0.1:$az_front_port/__zorv
AZURE_ACCOUNT=$account
AZURE_KEY=$key
FAULT_URL=http://127.0.0.1:$fault_port
PACED_S3_URL=http://127.0.0.1:$paced_s3_port
PACED_AZURE_ENDPOINT=http://127.0.0.1:$paced_azure_port/$account
PACED_FAULT_URL=http://127.0.0.1:$paced_fault_port
PEERS_DIR=$dir
EOF
  mv "$dir/peers.env.tmp" "$dir/peers.env"
  trap - EXIT
  echo "peers.sh: peers running; settings in $dir/peers.env"
}

[ $# -eq 2 ] || usage
cmd="$1"
mkdir -p "$2"
dir="$(cd "$2" && pwd)"

case "$cmd" in
  start) start_peers "$dir" ;;
  stop) stop_peers "$dir"; echo "peers.sh: peers in $dir stopped" ;;
  *) usage ;;
esac
