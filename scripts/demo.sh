#!/usr/bin/env bash
# Try both programs without a cloud account: builds them, starts S3 (s3rver)
# and Azure Blob Storage (Azurite) on 127.0.0.1 in a temporary folder, uploads
# a small sample folder to each with `brunvik -u`, downloads it again with
# `brunvik -d`, shows both trees, uploads a small sample cell database to each
# with `Quindle`, lists the stored cells, and stops the servers.
#
#   scripts/demo.sh            build directory: build/ (or $BUILD_DIR)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"

# ---- build ------------------------------------------------------------------
if [ ! -d "$repo/testing/peers/node_modules/s3rver" ] || [ ! -d "$repo/testing/peers/node_modules/azurite" ]; then
  echo "== installing what the demo needs (scripts/setup.sh)"
  "$repo/scripts/setup.sh"
fi
mkdir -p "$build"
build_log="$build/demo-build.log"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configuring $build"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build_log" 2>&1 \
    || { cat "$build_log" >&2; exit 1; }
fi
echo "== building brunvik and Quindle"
cmake --build "$build" --target brunvik Quindle -j4 > "$build_log" 2>&1 || { cat "$build_log" >&2; exit 1; }
brunvik="$build/bin/brunvik"
quindle="$build/bin/Quindle"

# ---- servers on loopback ------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/brunvik-demo.XXXXXX")"
cleanup() {
  "$repo/testing/peers.sh" stop "$work/peers" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting s3rver and Azurite on 127.0.0.1 (in $work)"
"$repo/testing/peers.sh" start "$work/peers" > /dev/null
# shellcheck disable=SC1091
. "$work/peers/peers.env"

# The settings every store request goes to: loopback only.
export AWS_ENDPOINT_URL_S3="$S3_URL"
unset AWS_ENDPOINT_URL AWS_IGNORE_CONFIGURED_ENDPOINT_URLS
connection="DefaultEndpointsProtocol=http;AccountName=$AZURE_ACCOUNT;AccountKey=$AZURE_KEY;BlobEndpoint=$AZURE_BLOB_ENDPOINT;"

bucket=demo-bucket
container=demo-container
curl -sf -X PUT "$S3_DIRECT_URL/$bucket" > /dev/null
AZURE_STORAGE_CONNECTION_STRING="$connection" node "$repo/testing/peers/blob_tool.js" create "$container"

cat > "$work/s3.ini" <<INI
[Configuration]
storage_provider = AWS
region = $S3_REGION
bucket_name = $bucket
access_key_id = $S3_ACCESS_KEY_ID
secret_access_key = $S3_SECRET_ACCESS_KEY
INI
cat > "$work/azure.ini" <<INI
[Configuration]
storage_provider = AZURE
connection_string = $connection
container_name = $container
INI
chmod 600 "$work/s3.ini" "$work/azure.ini"

# ---- a small sample folder ------------------------------------------------------
sample="$work/sample"
mkdir -p "$sample/notes/2024" "$sample/data"
echo "hello from brunvik" > "$sample/hello.txt"
printf 'buy milk\ncall Ada\n' > "$sample/notes/todo.md"
echo "a year of notes" > "$sample/notes/2024/summary.txt"
echo "hidden files travel too" > "$sample/.settings"
head -c 100000 /dev/urandom > "$sample/data/random.bin"

show() {  # show TITLE DIR
  echo "-- $1"
  (cd "$2" && find . -type f | sort | sed 's/^/   /')
}

cd "$work"
show "sample folder" sample
for store in s3 azure; do
  echo
  echo "== $store: brunvik $store.ini -u sample demo"
  "$brunvik" "$store.ini" -u sample demo
  echo "== $store: brunvik $store.ini -d demo from-$store"
  "$brunvik" "$store.ini" -d demo "from-$store"
  show "downloaded from $store" "from-$store"
  if diff -r sample "from-$store"; then
    echo "-- from-$store is identical to sample"
  else
    echo "-- from-$store differs from sample" >&2
    exit 1
  fi
done

# ---- a small sample cell database for Quindle -----------------------------------
# index.zorv: 24-byte little-endian records (id, offset, record size);
# data.zorv: each record is the 8-byte id followed by the payload.
python3 - "$work/celldb" <<'PY'
import os, struct, sys
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "data.zorv"), "wb") as data, \
     open(os.path.join(folder, "index.zorv"), "wb") as index:
    for cell in range(1, 41):
        payload = ("cell %d " % cell).encode() * (cell * 10)
        index.write(struct.pack("<QqQ", cell, data.tell(), 8 + len(payload)))
        data.write(struct.pack("<Q", cell) + payload)
PY

quindle_configuration() {  # quindle_configuration PROVIDER: the shared section
  cat <<INI
[Configuration]
OutputFolder = $work/celldb
Organization = acme
Project = demo
Instance = i1
dbName = main
storage_provider = $1
dbTitle = demo
INI
}
{ quindle_configuration AWS; cat <<INI
[AWS]
aws_region = $S3_REGION
aws_bucket_name = $bucket
aws_access_key_id = $S3_ACCESS_KEY_ID
aws_secret_access_key = $S3_SECRET_ACCESS_KEY
aws_bucket_url = $S3_URL
INI
} > "$work/quindle-s3.ini"
{ quindle_configuration AZURE; cat <<INI
[AZURE]
azure_container_name = $container
azure_storage_connection_string = $connection
INI
} > "$work/quindle-azure.ini"
chmod 600 "$work/quindle-s3.ini" "$work/quindle-azure.ini"

for store in s3 azure; do
  echo
  echo "== $store: Quindle quindle-$store.ini 0 1   (40 cells)"
  "$quindle" "quindle-$store.ini" 0 1
done
echo "-- cells stored in the bucket (first 5 of $(curl -sf "$S3_DIRECT_URL/$bucket?list-type=2&prefix=acme@" | grep -o '<Key>' | wc -l))"
curl -sf "$S3_DIRECT_URL/$bucket?list-type=2&prefix=acme@&max-keys=5" | grep -o '<Key>[^<]*' | sed 's/<Key>/   /'
echo "-- cells stored in the container: $(AZURE_STORAGE_CONNECTION_STRING="$connection" node "$repo/testing/peers/blob_tool.js" list "$container" acme@ | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')"

echo
echo "== done; stopping the servers"
