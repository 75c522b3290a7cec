#!/usr/bin/env node
// The S3 front: a proxy before s3rver that checks every Signature Version 4
// Authorization header the way S3 does, recomputing it with AWS's own
// JavaScript signer, because s3rver checks the access key id but not the
// signature. It also checks a hex x-amz-content-sha256 against the body, and
// injects faults on request (see front_common.js).
//
//   node s3_front.js --upstream-port P --port-file F --log L [--cert C --key K]
//
// It listens on 127.0.0.1 on a free port for plain HTTP (and another for
// HTTPS with --cert/--key) and writes {"http":P1,"https":P2} to the port file.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { SignatureV4, getCanonicalHeaders, prepareRequest } = require('@smithy/signature-v4');
const { HttpRequest } = require('@smithy/protocol-http');
const { Sha256 } = require('@aws-crypto/sha256-js');
const { Front, parseArgs, splitUrl, safeDecode, writeFileAtomic, xmlEscape, installCrashGuards } = require('./front_common');

// Access key id -> secret. s3rver itself accepts only this key id.
const SECRETS = { S3RVER: 'S3RVER' };

// Request bodies are read whole before anything reaches s3rver, which would
// otherwise keep what part of an upload arrived before the client went away
// (S3 stores nothing then). Up to this size they are kept in memory and a
// hex payload hash is checked against them (S3 stores nothing on a
// mismatch); larger ones wait in a file, unchecked.
const MAX_CHECKED_BODY = 512 * 1024 * 1024;

const MESSAGES = {
  SlowDown: 'Please reduce your request rate.',
  ServiceUnavailable: 'Service is unable to handle request.',
  InternalError: 'We encountered an internal error. Please try again.',
  RequestTimeout: 'Your socket connection to the server was not read from or written to within the timeout period.',
  SignatureDoesNotMatch: 'The request signature we calculated does not match the signature you provided. Check your key and signing method.',
  AccessDenied: 'Access Denied',
  NoSuchBucket: 'The specified bucket does not exist',
  NoSuchKey: 'The specified key does not exist.',
};

function s3ErrorBody(status, code, message, extra) {
  const requestId = crypto.randomBytes(8).toString('hex').toUpperCase();
  let xml = '<?xml version="1.0" encoding="UTF-8"?>\n<Error>' +
    `<Code>${xmlEscape(code)}</Code><Message>${xmlEscape(message || MESSAGES[code] || code)}</Message>`;
  for (const [name, value] of Object.entries(extra)) xml += `<${name}>${xmlEscape(value)}</${name}>`;
  xml += `<RequestId>${requestId}</RequestId></Error>`;
  return { headers: { 'Content-Type': 'application/xml', 'x-amz-request-id': requestId }, body: xml };
}

// "AWS4-HMAC-SHA256 Credential=K/D/R/s3/aws4_request, SignedHeaders=a;b, Signature=hex"
function parseAuthorization(value) {
  const m = /^AWS4-HMAC-SHA256\s+(.*)$/s.exec(value);
  if (!m) return null;
  const parts = {};
  for (const piece of m[1].split(',')) {
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    parts[piece.slice(0, eq).trim()] = piece.slice(eq + 1).trim();
  }
  if (!parts.Credential || !parts.SignedHeaders || !parts.Signature) return null;
  const cred = parts.Credential.split('/');
  return {
    accessKeyId: cred.length >= 5 ? cred.slice(0, cred.length - 4).join('/') : cred[0],
    scope: cred.slice(-4),
    signedHeaders: parts.SignedHeaders.split(';'),
    signature: parts.Signature,
    credentialParts: cred.length,
  };
}

// The query as the signer wants it: decoded names to decoded values, arrays
// for repeated names, "" for a name without "=".
function parseQuery(raw) {
  const query = {};
  for (const part of raw.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const name = safeDecode(eq < 0 ? part : part.slice(0, eq));
    const value = eq < 0 ? '' : safeDecode(part.slice(eq + 1));
    if (Object.prototype.hasOwnProperty.call(query, name)) {
      query[name] = [].concat(query[name], value);
    } else {
      query[name] = value;
    }
  }
  return query;
}

// Header values as received, repeated headers joined with ",".
function headerValues(req) {
  const values = {};
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    const value = req.rawHeaders[i + 1];
    values[name] = name in values ? `${values[name]},${value}` : value;
  }
  return values;
}

function parseAmzDate(s) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(s || '');
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

const reject = (status, code, log, extra) => ({ status, code, message: MESSAGES[code] || code, log, extra });

// s3rver keeps each object in a file named after its key, so a key with an
// empty, "." or ".." segment before its last would land on another key's
// file ("a/../b" on "b", "a//b" on "a/b"). Real S3 keeps such keys as they
// are, so the front, once it has checked the signature over the path as
// sent, stores each such segment under a reserved stand-in and gives the
// real segment back in listings and error bodies. The last segment needs
// none (s3rver adds a suffix to it). A listing's prefix keeps its last,
// unfinished segment as it is: each stand-in begins with the segment it
// stands for, so the prefix matches the stored keys as it would the real
// ones. A key that holds a stand-in itself is refused.
const STAND_INS = { '': '~zorv-empty~', '.': '.~zorv-dot~', '..': '..~zorv-dot~' };
const REAL_SEGMENTS = Object.fromEntries(Object.entries(STAND_INS).map(([real, stand]) => [stand, real]));

// Every segment but the last, through `map`.
function mapSegments(text, map) {
  const segments = text.split('/');
  for (let i = 0; i + 1 < segments.length; i++) segments[i] = map(segments[i]);
  return segments.join('/');
}

const standIn = (segment) => (Object.prototype.hasOwnProperty.call(STAND_INS, segment) ? STAND_INS[segment] : segment);
const realSegment = (segment) =>
  (Object.prototype.hasOwnProperty.call(REAL_SEGMENTS, segment) ? REAL_SEGMENTS[segment] : segment);

// S3's strict encoding of a query value.
const encodeValue = (v) => encodeURIComponent(v).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);

// The request's key (decoded), or null for a service or bucket request.
function keyOf(req) {
  const { path } = splitUrl(req.url);
  const slash = path.indexOf('/', 1);
  return slash < 0 ? null : path.slice(slash + 1).split('/').map(safeDecode).join('/');
}

function checkKeyStorable(req) {
  const key = keyOf(req);
  if (key === null) return null;
  const segments = key.split('/').slice(0, -1);
  if (!segments.some((s) => Object.prototype.hasOwnProperty.call(REAL_SEGMENTS, s))) return null;
  return {
    status: 400,
    code: 'KeyNotStorableByTestPeer',
    message: `the test front keeps the segments "${Object.keys(REAL_SEGMENTS).join('", "')}" for itself (it stores empty, "." and ".." segments under them)`,
    log: 'key with a reserved segment',
  };
}

// The URL s3rver gets: the key's segments and the listing's prefix and
// start-after with their stand-ins, everything else as sent.
function upstreamUrl(req) {
  const { path, query } = splitUrl(req.url);
  const slash = path.indexOf('/', 1);
  let out = path;
  if (slash >= 0) {
    const raw = path.slice(slash + 1).split('/');
    for (let i = 0; i + 1 < raw.length; i++) {
      const decoded = safeDecode(raw[i]);
      if (Object.prototype.hasOwnProperty.call(STAND_INS, decoded)) raw[i] = STAND_INS[decoded];
    }
    out = `${path.slice(0, slash + 1)}${raw.join('/')}`;
  }
  if (query === '') return out;
  const parts = query.split('&').map((part) => {
    const eq = part.indexOf('=');
    const name = safeDecode(eq < 0 ? part : part.slice(0, eq));
    if (eq < 0 || (name !== 'prefix' && name !== 'start-after')) return part;
    return `${part.slice(0, eq)}=${encodeValue(mapSegments(safeDecode(part.slice(eq + 1)), standIn))}`;
  });
  return `${out}?${parts.join('&')}`;
}

// Listings and error bodies name keys: give them their real segments back.
// Stand-ins hold no character XML escapes, so the escaped text is mapped
// as it is.
function replyRewriter(req, status) {
  const isListing = req.method === 'GET' && keyOf(req) === null;
  if (!isListing && status < 300) return null;
  return (body) => {
    const text = body.toString('utf8');
    if (!text.includes('~zorv-')) return body;
    return Buffer.from(text.replace(/<(Key|Prefix|StartAfter|Resource)>([^<]*)<\/\1>/g,
      (m, name, value) => `<${name}>${mapSegments(value, realSegment)}</${name}>`), 'utf8');
  };
}

async function checkRequest(req) {
  return checkKeyStorable(req) || checkSignature(req);
}

async function checkSignature(req) {
  const headers = headerValues(req);
  const authorization = headers.authorization;
  if (!authorization || !authorization.startsWith('AWS4-HMAC-SHA256')) return null;
  const auth = parseAuthorization(authorization);
  // Leaves s3rver to answer what it checks itself: a malformed header, an
  // unknown key id, a missing payload hash, an unreadable or skewed date.
  if (!auth) return null;
  const secret = Object.prototype.hasOwnProperty.call(SECRETS, auth.accessKeyId) ? SECRETS[auth.accessKeyId] : null;
  if (secret === null) return null;
  const [scopeDate, region, service, terminator] = auth.scope;
  if (auth.credentialParts < 5 || service !== 's3' || terminator !== 'aws4_request' || !region) {
    return {
      status: 400,
      code: 'AuthorizationHeaderMalformed',
      message: 'The authorization header is malformed; the Credential is mal-formed; expecting "<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request".',
      log: 'bad credential scope',
    };
  }
  if (!headers['x-amz-content-sha256']) return null;
  const date = parseAmzDate(headers['x-amz-date']);
  if (!date) {
    return {
      status: 403,
      code: 'AccessDenied',
      message: 'AWS authentication requires a valid Date or x-amz-date header',
      log: 'no usable x-amz-date',
    };
  }
  if (scopeDate !== headers['x-amz-date'].slice(0, 8)) {
    return reject(403, 'SignatureDoesNotMatch', `scope date ${scopeDate} is not the date of x-amz-date`);
  }
  const signed = new Set(auth.signedHeaders);
  for (const name of Object.keys(headers)) {
    if (name.startsWith('x-amz-') && !signed.has(name)) {
      return { status: 403, code: 'AccessDenied', message: 'There were headers present in the request which were not signed', log: `unsigned ${name}`, extra: { HeadersNotSigned: name } };
    }
  }

  const { path, query } = splitUrl(req.url);
  const toSign = {};
  for (const name of auth.signedHeaders) {
    if (name in headers) toSign[name] = headers[name];
  }
  const request = new HttpRequest({
    method: req.method,
    protocol: 'http:',
    hostname: '127.0.0.1',
    path,  // exactly as sent: S3 signs the path as encoded once, not normalised
    query: parseQuery(query),
    headers: toSign,
  });
  const signer = new SignatureV4({
    service: 's3',
    region,
    credentials: { accessKeyId: auth.accessKeyId, secretAccessKey: secret },
    sha256: Sha256,
    uriEscapePath: false,
  });
  const options = { signingDate: date, signableHeaders: signed };
  const result = await signer.sign(request, options);
  const expected = /Signature=([0-9a-f]+)/.exec(result.headers.authorization)[1];
  if (expected === auth.signature) return null;

  // The canonical request the front used, as S3 shows it, to help find the fault.
  let canonical = '';
  try {
    const prepared = prepareRequest(request);
    prepared.headers['x-amz-date'] = headers['x-amz-date'];
    canonical = signer.createCanonicalRequest(prepared,
      getCanonicalHeaders(prepared, undefined, signed), headers['x-amz-content-sha256']);
  } catch (e) {
    canonical = `(not available: ${e.message})`;
  }
  return reject(403, 'SignatureDoesNotMatch',
    `key ${auth.accessKeyId}, got ${auth.signature}, expected ${expected}; canonical request:\n${canonical}`,
    { AWSAccessKeyId: auth.accessKeyId, CanonicalRequest: canonical });
}

// Reads a request body whole. Resolves to { body } (a Buffer, or a stream
// of the spool file for bodies past MAX_CHECKED_BODY) once every byte the
// request announced arrived, or to an error reply: a body cut short (the
// client closed early) is dropped whole and never forwarded, and a hex
// x-amz-content-sha256 must match (checked as S3 does).
function readWholeBody(req) {
  const declared = req.headers['content-length'];
  const chunked = /chunked/i.test(req.headers['transfer-encoding'] || '');
  if (!chunked && (declared === undefined || Number(declared) === 0)) return Promise.resolve(null);
  const claimed = req.headers['x-amz-content-sha256'];
  const checkHash = Boolean(req.headers.authorization) && /^[0-9a-fA-F]{64}$/.test(claimed || '');
  return new Promise((resolve) => {
    const hash = crypto.createHash('sha256');
    let chunks = [];
    let size = 0;
    let spool = null;  // { file, stream } once the body outgrows memory
    let done = false;
    const finish = (verdict) => {
      if (done) return;
      done = true;
      resolve(verdict);
    };
    const incomplete = () => {
      if (spool) {
        spool.stream.destroy();
        fs.rm(spool.file, { force: true }, () => {});
      }
      chunks = [];
      finish({ status: 400, code: 'IncompleteBody', message: 'The request body ended before all of it arrived.' });
    };
    req.on('data', (c) => {
      size += c.length;
      if (!spool && size > MAX_CHECKED_BODY) {
        const file = path.join(os.tmpdir(), `s3-front-${process.pid}-${crypto.randomBytes(6).toString('hex')}.body`);
        spool = { file, stream: fs.createWriteStream(file) };
        for (const kept of chunks) spool.stream.write(kept);
        chunks = [];
      }
      if (spool) {
        spool.stream.write(c);
      } else {
        chunks.push(c);
        if (checkHash) hash.update(c);
      }
    });
    req.on('error', incomplete);
    req.on('aborted', incomplete);
    req.on('close', () => {
      if (!req.complete) incomplete();
    });
    req.on('end', () => {
      if (!req.complete) return incomplete();
      if (spool) {
        const { file, stream } = spool;
        stream.end(() => {
          const body = fs.createReadStream(file);
          body.on('close', () => fs.rm(file, { force: true }, () => {}));
          finish({ body });
        });
        return;
      }
      if (checkHash) {
        const actual = hash.digest('hex');
        if (actual !== claimed.toLowerCase()) {
          return finish({
            status: 400,
            code: 'XAmzContentSHA256Mismatch',
            message: "The provided 'x-amz-content-sha256' header does not match what was computed.",
            extra: { ClientComputedContentSHA256: claimed, S3ComputedContentSHA256: actual },
          });
        }
      }
      return finish({ body: Buffer.concat(chunks) });
    });
  });
}

async function main() {
  const args = parseArgs(process.argv);
  const front = new Front({ name: 's3', upstreamPort: args['upstream-port'], logFile: args.log, errorBody: s3ErrorBody });
  installCrashGuards(front);
  front.check = checkRequest;
  front.checkBody = readWholeBody;
  front.upstreamUrl = upstreamUrl;
  front.replyRewriter = replyRewriter;
  const ports = { http: await front.listenPlain() };
  if (args.cert) ports.https = await front.listenTls(args.cert, args.key);
  front.logLine(`listening ${JSON.stringify(ports)}, upstream 127.0.0.1:${args['upstream-port']}`);
  writeFileAtomic(args['port-file'], JSON.stringify(ports));
}

main().catch((e) => {
  process.stderr.write(`s3_front: ${e && e.stack}\n`);
  process.exit(1);
});
