// Shared parts of the loopback fronts: a streaming reverse proxy to one
// upstream on 127.0.0.1, faults injected through a control API, request
// counts, and a request log.
//
// Control API (on every listening port of a front, never forwarded):
//   GET    /__zorv/health                 -> 200 "ok"
//   POST   /__zorv/faults                 body {match, kind, status, code, message, count, delay_ms, owner}
//   DELETE /__zorv/faults[?owner=O]       clears the faults of owner O (all faults without it)
//   GET    /__zorv/count?match=M          -> decimal count of requests whose path holds M
// A fault applies to the next `count` requests whose path (as sent, or
// percent-decoded) contains `match`; kinds: "status" (answer an error),
// "drop" (close the connection without a reply), "delay" (wait, then go on).
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');

function parseArgs(argv) {
  const args = {};
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--')) throw new Error(`unexpected argument: ${a}`);
    const eq = a.indexOf('=');
    if (eq > 0) {
      args[a.slice(2, eq)] = a.slice(eq + 1);
    } else {
      args[a.slice(2)] = argv[++i];
    }
  }
  return args;
}

function safeDecode(s) {
  try {
    return decodeURIComponent(s);
  } catch (e) {
    return s;
  }
}

function splitUrl(url) {
  const q = url.indexOf('?');
  return q < 0 ? { path: url, query: '' } : { path: url.slice(0, q), query: url.slice(q + 1) };
}

function urlMatches(url, match) {
  if (url.includes(match)) return true;
  return safeDecode(splitUrl(url).path).includes(match);
}

class Front {
  // options: {name, upstreamPort, logFile, errorBody(status, code, message) -> {headers, body}}
  constructor(options) {
    this.name = options.name;
    this.upstreamPort = Number(options.upstreamPort);
    this.errorBody = options.errorBody;
    this.faults = [];
    this.seen = new Map();  // raw request URL -> number of requests
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 256 });
    this.log = fs.createWriteStream(options.logFile, { flags: 'a' });
    this.log.on('error', () => {});
    // Set by the concrete front. check(req) looks at the request line and
    // headers; checkBody(req) may read the body. Each resolves to null to go
    // on, or {status, code, message, extra, log} to answer with an error;
    // checkBody may instead resolve to {body} (the bytes it read) to forward.
    this.check = async () => null;
    this.checkBody = null;
    // Set by a front that keeps things upstream under other names than the
    // client uses. upstreamUrl(req) is the URL to forward; replyRewriter(req,
    // status) returns null to stream the reply's body as it is, or a function
    // from the whole body (a Buffer) to the body the client gets.
    this.upstreamUrl = (req) => req.url;
    this.replyRewriter = () => null;
  }

  logLine(text) {
    this.log.write(`${new Date().toISOString()} ${text}\n`);
  }

  // Sends an error answer in the store's own format. A body the client is
  // sending is read (and dropped) first, so the client sees the answer and
  // not a broken pipe; a client waiting on "100-continue" gets the answer at
  // once and the connection is closed after it.
  sendError(req, res, status, code, message, extraHeaders, extraElements) {
    if (res.headersSent) {
      res.destroy();
      return;
    }
    const send = (close) => {
      if (res.destroyed) return;
      const { headers, body } = this.errorBody(status, code, message, extraElements || {});
      const all = Object.assign({ 'Content-Length': Buffer.byteLength(body) }, headers, extraHeaders || {});
      if (close) all.Connection = 'close';
      res.writeHead(status, all);
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    if (req.complete || req.readableEnded) return send(false);
    if (req.zorvAwaitingContinue) {
      send(true);
      req.resume();
      return undefined;
    }
    req.on('end', () => send(false));
    req.on('error', () => res.destroy());
    req.resume();
    return undefined;
  }

  takeFault(url) {
    for (let i = 0; i < this.faults.length; i++) {
      const f = this.faults[i];
      if (f.count > 0 && urlMatches(url, f.match)) {
        f.count -= 1;
        if (f.count <= 0) this.faults.splice(i, 1);
        return f;
      }
    }
    return null;
  }

  countMatching(match) {
    let n = 0;
    for (const [url, c] of this.seen) {
      if (urlMatches(url, match)) n += c;
    }
    return n;
  }

  control(req, res) {
    const { path, query } = splitUrl(req.url);
    const params = new URLSearchParams(query);
    const reply = (status, text) => {
      res.writeHead(status, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    if (path === '/__zorv/health' && req.method === 'GET') return reply(200, 'ok\n');
    if (path === '/__zorv/count' && req.method === 'GET') {
      return reply(200, `${this.countMatching(params.get('match') || '')}\n`);
    }
    if (path === '/__zorv/faults' && req.method === 'DELETE') {
      const owner = params.get('owner');
      this.faults = owner === null ? [] : this.faults.filter((f) => f.owner !== owner);
      return reply(200, 'cleared\n');
    }
    if (path === '/__zorv/faults' && req.method === 'POST') {
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size <= 65536) chunks.push(c);
      });
      req.on('end', () => {
        let f;
        try {
          f = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch (e) {
          return reply(400, `bad fault JSON: ${e.message}\n`);
        }
        const fault = {
          match: String(f.match || ''),
          kind: String(f.kind || 'status'),
          status: Number(f.status || 503),
          code: String(f.code || ''),
          message: String(f.message || ''),
          count: Number(f.count === undefined ? 1 : f.count),
          delayMs: Number(f.delay_ms || 0),
          owner: String(f.owner || ''),
        };
        if (!fault.match) return reply(400, 'a fault needs a non-empty "match"\n');
        if (!['status', 'drop', 'delay'].includes(fault.kind)) return reply(400, `unknown fault kind "${fault.kind}"\n`);
        if (!(fault.status >= 100 && fault.status <= 599)) return reply(400, 'bad status\n');
        if (!(fault.count >= 1) || !(fault.delayMs >= 0) || fault.delayMs > 600000) return reply(400, 'bad count or delay_ms\n');
        this.faults.push(fault);
        this.logLine(`fault added ${JSON.stringify(fault)}`);
        return reply(200, 'added\n');
      });
      return undefined;
    }
    return reply(404, 'unknown control request\n');
  }

  async handle(req, res, expectsContinue) {
    const url = req.url || '/';
    req.zorvAwaitingContinue = expectsContinue;
    if (url.startsWith('/__zorv/')) {
      if (expectsContinue) res.writeContinue();
      return this.control(req, res);
    }

    this.seen.set(url, (this.seen.get(url) || 0) + 1);
    const fault = this.takeFault(url);
    if (fault) {
      this.logLine(`${req.method} ${url} fault ${fault.kind}`);
      if (fault.kind === 'drop') {
        req.socket.destroy();
        return undefined;
      }
      if (fault.kind === 'status') {
        return this.sendError(req, res, fault.status, fault.code || 'InternalError', fault.message);
      }
      await new Promise((r) => setTimeout(r, fault.delayMs));
      if (req.socket.destroyed) return undefined;
    }

    const verdict = await this.check(req);
    if (verdict) {
      this.logLine(`${req.method} ${url} rejected ${verdict.status} ${verdict.code}: ${verdict.log || verdict.message}`);
      return this.sendError(req, res, verdict.status, verdict.code, verdict.message, null, verdict.extra);
    }
    if (expectsContinue) {
      req.zorvAwaitingContinue = false;
      res.writeContinue();
    }
    let body = null;
    if (this.checkBody) {
      const r = await this.checkBody(req);
      if (r && r.status) {
        this.logLine(`${req.method} ${url} rejected ${r.status} ${r.code}: ${r.log || r.message}`);
        return this.sendError(req, res, r.status, r.code, r.message, null, r.extra);
      }
      if (r && r.body) body = r.body;
    }
    return this.forward(req, res, body);
  }

  // Forwards the request; `body` (a Buffer or a stream) when the front has read it already.
  forward(req, res, body) {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      // The front answered "100-continue" itself; the body follows at once.
      if (req.rawHeaders[i].toLowerCase() === 'expect') continue;
      headers.push(req.rawHeaders[i], req.rawHeaders[i + 1]);
    }
    const up = http.request({
      host: '127.0.0.1',
      port: this.upstreamPort,
      method: req.method,
      path: this.upstreamUrl(req),
      headers,
      agent: this.agent,
    });
    let status = 0;
    up.on('response', (ur) => {
      status = ur.statusCode;
      if (res.destroyed) {
        ur.destroy();
        return;
      }
      const rewrite = req.method === 'HEAD' ? null : this.replyRewriter(req, ur.statusCode);
      if (rewrite) {
        const chunks = [];
        ur.on('data', (c) => chunks.push(c));
        ur.on('error', () => res.destroy());
        ur.on('end', () => {
          const body = rewrite(Buffer.concat(chunks));
          const kept = [];
          for (let i = 0; i < ur.rawHeaders.length; i += 2) {
            const name = ur.rawHeaders[i].toLowerCase();
            if (name !== 'content-length' && name !== 'transfer-encoding') kept.push(ur.rawHeaders[i], ur.rawHeaders[i + 1]);
          }
          kept.push('Content-Length', String(body.length));
          res.writeHead(ur.statusCode, ur.statusMessage, kept);
          res.end(body);
          this.logLine(`${req.method} ${req.url} -> ${status}`);
        });
        return;
      }
      res.writeHead(ur.statusCode, ur.statusMessage, ur.rawHeaders);
      ur.pipe(res);
      ur.on('error', () => res.destroy());
      ur.on('end', () => this.logLine(`${req.method} ${req.url} -> ${status}`));
    });
    up.on('error', (e) => {
      this.logLine(`${req.method} ${req.url} upstream error ${e.message}`);
      if (!res.headersSent) {
        this.sendError(req, res, 502, 'InternalError', `The front could not reach its upstream: ${e.message}`);
      } else {
        res.destroy();
      }
    });
    if (body && typeof body.pipe === 'function') {
      body.pipe(up);
      body.on('error', () => up.destroy());
    } else if (body) {
      up.end(body);
    } else {
      req.pipe(up);
      req.on('error', () => up.destroy());
    }
    res.on('close', () => {
      if (!res.writableFinished) up.destroy();
    });
  }

  serve(server) {
    const onRequest = (expectsContinue) => (req, res) => {
      this.handle(req, res, expectsContinue).catch((e) => {
        this.logLine(`${req.method} ${req.url} internal error ${e && e.stack}`);
        try {
          this.sendError(req, res, 500, 'InternalError', 'The front failed on this request.');
        } catch (e2) {
          res.destroy();
        }
      });
    };
    server.on('request', onRequest(false));
    server.on('checkContinue', onRequest(true));
    server.on('clientError', (err, socket) => {
      if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
      else socket.destroy();
    });
    server.keepAliveTimeout = 30000;
    server.headersTimeout = 60000;
    server.requestTimeout = 0;
    return server;
  }

  listenPlain() {
    return this.listen(this.serve(http.createServer()));
  }

  listenTls(certFile, keyFile) {
    const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
    return this.listen(this.serve(server));
  }

  listen(server) {
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => resolve(server.address().port));
    });
  }
}

// Writes `text` to `file` so that a reader never sees half of it.
function writeFileAtomic(file, text) {
  fs.writeFileSync(`${file}.tmp`, text);
  fs.renameSync(`${file}.tmp`, file);
}

function xmlEscape(s) {
  return String(s).replace(/[<>&'"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' }[c]));
}

function installCrashGuards(front) {
  process.on('uncaughtException', (e) => front.logLine(`uncaught ${e && e.stack}`));
  process.on('unhandledRejection', (e) => front.logLine(`unhandled ${e && e.stack}`));
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

module.exports = { Front, parseArgs, splitUrl, safeDecode, writeFileAtomic, xmlEscape, installCrashGuards };
