// A TCP proxy on 127.0.0.1 that passes the client's bytes on to the server
// at a set pace, as a slow uplink does, and the server's bytes back at once.
// It takes whatever the client sends right away and holds it, as a proxy
// that buffers does, so the client's socket soon reports its whole request
// as sent while most of it is still on its way.
//
//   node pacing_proxy.js --port-file FILE --route NAME=PORT[,NAME=PORT...]
//                        [--max-lifetime-s N]
//
// Each route listens on a free port of its own and forwards to 127.0.0.1:PORT;
// FILE receives {"NAME": listening port, ...}. The pace comes from the
// request line: "pace-N" anywhere in it (an S3 bucket or an Azure container
// named "pace-8192-...", or an object name of the fault server) paces that
// request at N bytes a second; without it the bytes pass at once. The first
// bytes from the client after a reply began are taken as the next request. The proxy stops by itself after --max-lifetime-s (default
// 3600); peers.sh stops it by pid.
'use strict';

const net = require('net');

const { parseArgs, writeFileAtomic } = require('./front_common');

const kTickMs = 100;
// What one connection may hold before the proxy stops reading from the
// client: far above any body the tests send at a slow pace.
const kMaxHeld = 64 * 1024 * 1024;

function paceOf(firstChunk) {
  const text = firstChunk.toString('latin1');
  const end = text.indexOf('\r\n');
  const line = end < 0 ? text : text.slice(0, end);
  const m = /pace-(\d+)/.exec(line);
  return m ? Number(m[1]) : 0;
}

function proxy(client, upstreamPort) {
  client.setNoDelay(true);
  const server = net.connect(upstreamPort, '127.0.0.1');
  server.setNoDelay(true);
  let held = [];       // client bytes not yet passed on
  let heldBytes = 0;
  let rate = -1;       // bytes a second; 0: no pace; -1: not known yet
  let allowance = 0;
  let clientEnded = false;
  let timer = null;

  const close = () => {
    if (timer) clearInterval(timer);
    timer = null;
    client.destroy();
    server.destroy();
  };
  const pass = (limit) => {
    while (heldBytes > 0 && limit > 0) {
      const chunk = held[0];
      const take = Math.min(chunk.length, limit);
      server.write(chunk.subarray(0, take));
      if (take === chunk.length) held.shift();
      else held[0] = chunk.subarray(take);
      heldBytes -= take;
      limit -= take;
    }
    if (heldBytes <= kMaxHeld && client.isPaused()) client.resume();
    if (heldBytes === 0 && clientEnded) server.end();
  };
  const tick = () => {
    if (rate <= 0) return;
    allowance = Math.min(allowance + (rate * kTickMs) / 1000, rate);
    const n = Math.floor(allowance);
    const before = heldBytes;
    pass(n);
    allowance -= before - heldBytes;
  };

  client.on('data', (chunk) => {
    if (rate < 0) {
      // The first bytes after a reply begin the next request on a kept
      // connection: its request line sets the pace from here on.
      rate = paceOf(chunk);
      if (rate > 0 && !timer) timer = setInterval(tick, kTickMs);
    }
    held.push(chunk);
    heldBytes += chunk.length;
    if (heldBytes > kMaxHeld) client.pause();
    if (rate === 0) pass(heldBytes);
  });
  client.on('end', () => {
    clientEnded = true;
    if (heldBytes === 0) server.end();
  });
  server.on('data', (chunk) => {
    if (heldBytes === 0) rate = -1;
    client.write(chunk);
  });
  server.on('end', () => client.end());
  client.on('error', close);
  server.on('error', close);
  client.on('close', close);
  server.on('close', () => {
    if (timer) clearInterval(timer);
    timer = null;
    client.end();
  });
}

async function main() {
  const args = parseArgs(process.argv);
  if (!args['port-file'] || !args.route) throw new Error('--port-file and --route are required');
  const lifetime = Number(args['max-lifetime-s'] || 3600);
  const ports = {};
  for (const route of String(args.route).split(',')) {
    const [name, port] = route.split('=');
    const upstream = Number(port);
    if (!name || !Number.isInteger(upstream)) throw new Error(`bad route "${route}"`);
    const listener = net.createServer((client) => proxy(client, upstream));
    await new Promise((resolve, reject) => {
      listener.once('error', reject);
      listener.listen(0, '127.0.0.1', resolve);
    });
    ports[name] = listener.address().port;
  }
  setTimeout(() => process.exit(0), lifetime * 1000).unref();
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
  writeFileAtomic(args['port-file'], JSON.stringify(ports));
}

main().catch((e) => {
  process.stderr.write(`pacing_proxy: ${e && e.stack}\n`);
  process.exit(1);
});
