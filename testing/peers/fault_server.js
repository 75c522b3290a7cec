// A misbehaving HTTP/1.1 server for the tests, on 127.0.0.1 on a free port.
// It speaks just enough HTTP over raw sockets to misbehave on purpose: each
// fault is a "mode", a module in faults/ named after it, and the first
// segment of the request path picks the mode. So an S3 client with the
// endpoint http://127.0.0.1:P and bucket "<mode>" (path style), or an Azure
// client with BlobEndpoint=http://127.0.0.1:P/<mode>, lands in that mode.
// The second path segment is the request's tag (for a request to the mode
// itself, an S3 bucket listing, the "prefix" parameter), up to its first '/'
// or '@': tests running at once use a unique one and read only their own
// counts. fault_shapes.js helps modes answer as S3 or Azure would.
//
//   node fault_server.js --port-file FILE [--max-lifetime-s N]
//
// Control requests (never routed to a mode):
//   GET  /__fault/health             -> 200 "ok"
//   GET  /__fault/stats/<mode>/<tag> -> 200 JSON object of counters
// The server stops by itself after --max-lifetime-s (default 3600), so a test
// run that dies cannot leave it behind for long; peers.sh stops it by pid.
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');

const { parseArgs, writeFileAtomic } = require('./front_common');

const kMaxHead = 64 * 1024;
const kMaxBody = 64 * 1024 * 1024;

// Counters per "mode/tag".
const stats = new Map();
function counters(mode, tag) {
  const key = `${mode}/${tag}`;
  if (!stats.has(key)) stats.set(key, {});
  return stats.get(key);
}
function count(mode, tag, name, by = 1) {
  const c = counters(mode, tag);
  c[name] = (c[name] || 0) + by;
}

function loadModes() {
  const modes = new Map();
  const dir = path.join(__dirname, 'faults');
  for (const file of fs.readdirSync(dir).sort()) {
    if (!file.endsWith('.js')) continue;
    const mode = require(path.join(dir, file));
    if (typeof mode.handle !== 'function') throw new Error(`${file} has no handle()`);
    modes.set(path.basename(file, '.js'), mode);
  }
  return modes;
}

function safeDecode(s) {
  try {
    return decodeURIComponent(s);
  } catch (e) {
    return s;
  }
}

// One parsed request: method, target (raw), path (raw, without query),
// query (URLSearchParams), segments (decoded path segments), headers (lower-
// case names), body (Buffer).
function parseHead(text) {
  const lines = text.split('\r\n');
  const [method, target, version] = lines[0].split(' ');
  if (!method || !target || !version || !version.startsWith('HTTP/1.')) return null;
  const headers = {};
  for (const line of lines.slice(1)) {
    if (line === '') continue;
    const colon = line.indexOf(':');
    if (colon <= 0) return null;
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const q = target.indexOf('?');
  const rawPath = q < 0 ? target : target.slice(0, q);
  const query = new URLSearchParams(q < 0 ? '' : target.slice(q + 1));
  const segments = rawPath.split('/').slice(1).map(safeDecode);
  return { method, target, path: rawPath, query, segments, headers, version };
}

// What a mode gets to answer with. Everything is raw bytes on the socket;
// reply() writes a well-formed response with an exact Content-Length.
class Conn {
  constructor(socket) {
    this.socket = socket;
    this.closedByServer = false;
  }
  write(bytes) {
    if (!this.socket.destroyed) this.socket.write(bytes);
  }
  reply(status, headers, body, reason) {
    const payload = body === undefined || body === null ? Buffer.alloc(0) : Buffer.from(body);
    let head = `HTTP/1.1 ${status} ${reason || 'Reason'}\r\n`;
    const all = Object.assign({}, headers || {});
    if (!Object.keys(all).some((k) => k.toLowerCase() === 'content-length')) {
      all['Content-Length'] = String(payload.length);
    }
    for (const [k, v] of Object.entries(all)) head += `${k}: ${v}\r\n`;
    this.write(Buffer.concat([Buffer.from(`${head}\r\n`), payload]));
  }
  // Closes after what was written (a FIN).
  end() {
    this.closedByServer = true;
    if (!this.socket.destroyed) this.socket.end();
  }
  // Resets the connection when the next request arrives on it, unread: the
  // client finds that the connection it kept alive is dead.
  resetOnNextRequest() {
    this.resetNext = true;
  }
  // Closes at once with a TCP reset.
  reset() {
    this.closedByServer = true;
    if (!this.socket.destroyed) this.socket.resetAndDestroy();
  }
  // True once the connection is closed (by either side).
  get gone() {
    return this.socket.destroyed || !this.socket.writable;
  }
  // Writes and waits until the socket takes more, so a mode can stream a
  // body of any length at the pace the client reads it. Resolves false once
  // the client is gone.
  send(bytes) {
    if (this.gone) return Promise.resolve(false);
    if (this.socket.write(bytes)) return Promise.resolve(true);
    return new Promise((resolve) => {
      const done = (ok) => {
        this.socket.off('drain', onDrain);
        this.socket.off('close', onClose);
        resolve(ok);
      };
      const onDrain = () => done(true);
      const onClose = () => done(false);
      this.socket.once('drain', onDrain);
      this.socket.once('close', onClose);
    });
  }
  // Resolves when the connection closes, or after ms (then it is reset).
  closed(ms) {
    if (this.socket.destroyed) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.reset();
        resolve();
      }, ms);
      this.socket.once('close', () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
}

// See the header: the second segment, or the prefix of a bucket listing.
function tagOf(segments, query) {
  const raw = segments.length > 1 && segments[1] !== '' ? segments[1] : query.get('prefix') || '';
  return raw.split(/[/@]/)[0];
}

function serve(modes) {
  return net.createServer((socket) => {
    socket.setNoDelay(true);
    const conn = new Conn(socket);
    let buffer = Buffer.alloc(0);
    let pending = null;  // a request whose body is still arriving
    let busy = false;    // a mode is answering; further bytes wait

    const finishIncomplete = () => {
      if (pending && !conn.closedByServer) count(pending.mode, pending.tag, 'incomplete_bodies');
      pending = null;
    };
    socket.on('error', () => {});
    socket.on('close', finishIncomplete);

    const pump = async () => {
      // Once the server closed its side, whatever else the client sends is
      // left unread, as a server that recycles a connection leaves it.
      while (!busy && !socket.destroyed && !conn.closedByServer) {
        if (!pending) {
          const end = buffer.indexOf('\r\n\r\n');
          if (end < 0) {
            if (buffer.length > kMaxHead) socket.destroy();
            return;
          }
          if (conn.resetNext) {
            conn.reset();
            return;
          }
          const req = parseHead(buffer.slice(0, end).toString('latin1'));
          buffer = buffer.slice(end + 4);
          if (!req) {
            conn.reply(400, { Connection: 'close' }, 'bad request\n');
            conn.end();
            return;
          }
          const length = Number(req.headers['content-length'] || 0);
          if (!Number.isSafeInteger(length) || length < 0 || length > kMaxBody) {
            conn.reply(413, { Connection: 'close' }, 'body too large\n');
            conn.end();
            return;
          }
          req.length = length;
          req.mode = req.segments[0] || '';
          req.tag = tagOf(req.segments, req.query);
          // A mode may stop reading part way through a body (readLimit).
          const mode = modes.get(req.mode);
          req.readLimit = mode && mode.readLimit ? mode.readLimit(req) : undefined;
          pending = req;
        }
        if (buffer.length < pending.length) {
          if (pending.readLimit !== undefined && buffer.length >= pending.readLimit && !socket.isPaused()) {
            // Reads no more from this client; the connection is reset after
            // five minutes unless the client gave up before.
            count(pending.mode, pending.tag, 'stopped_reading');
            socket.pause();
            setTimeout(() => socket.destroy(), 5 * 60 * 1000).unref();
          }
          return;
        }
        const req = pending;
        pending = null;
        req.body = buffer.slice(0, req.length);
        buffer = buffer.slice(req.length);
        busy = true;
        try {
          await route(modes, conn, req);
        } catch (e) {
          process.stderr.write(`fault_server: ${req.method} ${req.target}: ${e && e.stack}\n`);
          conn.reset();
        }
        busy = false;
      }
    };
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      pump();
    });
  });
}

async function route(modes, conn, req) {
  if (req.segments[0] === '__fault') {
    if (req.segments[1] === 'health') return conn.reply(200, {}, 'ok\n');
    if (req.segments[1] === 'stats' && req.segments.length >= 4) {
      return conn.reply(200, { 'Content-Type': 'application/json' },
        `${JSON.stringify(counters(req.segments[2], req.segments[3]))}\n`);
    }
    return conn.reply(404, {}, 'unknown control request\n');
  }
  const mode = modes.get(req.mode);
  if (!mode) return conn.reply(404, {}, `no fault mode "${req.mode}"\n`);
  count(req.mode, req.tag, 'requests');
  const ctx = { count: (name, by) => count(req.mode, req.tag, name, by) };
  return mode.handle(conn, req, ctx);
}

async function main() {
  const args = parseArgs(process.argv);
  if (!args['port-file']) throw new Error('--port-file is required');
  const lifetime = Number(args['max-lifetime-s'] || 3600);
  const modes = loadModes();
  const server = serve(modes);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  setTimeout(() => process.exit(0), lifetime * 1000).unref();
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
  writeFileAtomic(args['port-file'], JSON.stringify({ http: server.address().port }));
}

main().catch((e) => {
  process.stderr.write(`fault_server: ${e && e.stack}\n`);
  process.exit(1);
});
