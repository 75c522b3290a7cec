// What the fault modes share: reading a request as S3 or Azure Blob asks it,
// the honest reply a well-behaved store would give, and raw writers for the
// ways a mode then spoils that reply.
//
// Addressing (see fault_server.js): an S3 client, path style, with bucket
// "<mode>"; an Azure client with BlobEndpoint http://127.0.0.1:P/<mode>, so
// the container is the second path segment. Azure requests carry x-ms-version.
//
// The store holds, under every name, kObjectSize bytes of ObjectBytes(name)
// (the name and a '|', repeated), or N bytes when the name has "size-N". A listing names one object: the prefix asked
// for, "@" (unless the prefix is empty or ends in "/" or "@") and
// "object.bin". Words of the name (or of the listing's prefix) choose a
// mode's variant: "cut", "rate-16384", ... (Flags below).
'use strict';

const { xmlEscape } = require('./front_common');

const kObjectSize = 4096;

function objectBytes(name, length) {
  const unit = Buffer.from(`${name}|`);
  const out = Buffer.alloc(length);
  for (let i = 0; i < length; i++) out[i] = unit[i % unit.length];
  return out;
}

// The words of a name: "rate-16384.bin" -> rate, 16384, bin.
function flags(text) {
  return new Set(String(text).toLowerCase().split(/[^a-z0-9]+/).filter((w) => w !== ''));
}

// The number after `word` in a name: number("rate-16384", "rate") -> 16384.
function number(text, word, fallback) {
  const m = new RegExp(`(?:^|[^a-z0-9])${word}-(\\d+)`).exec(String(text).toLowerCase());
  return m ? Number(m[1]) : fallback;
}

// {azure, kind: 'list'|'get'|'head'|'put'|'other', name, prefix, range}
// range is {first, last} (last inclusive, null for "first-") or null.
function describe(req) {
  const azure = 'x-ms-version' in req.headers;
  const d = { azure, kind: 'other', name: '', prefix: '', range: null };
  if (azure) {
    d.name = req.segments.slice(2).join('/');
    if (req.query.get('comp') === 'list') {
      d.kind = 'list';
      d.prefix = req.query.get('prefix') || '';
      return d;
    }
  } else {
    d.name = req.segments.slice(1).join('/');
    if (d.name === '' && req.query.has('list-type')) {
      d.kind = 'list';
      d.prefix = req.query.get('prefix') || '';
      return d;
    }
  }
  if (d.name === '') return d;
  if (req.method === 'GET') d.kind = 'get';
  else if (req.method === 'HEAD') d.kind = 'head';
  else if (req.method === 'PUT') d.kind = 'put';
  const range = req.headers['x-ms-range'] || req.headers.range;
  const m = /^bytes=(\d+)-(\d*)$/.exec(range || '');
  if (m) d.range = { first: Number(m[1]), last: m[2] === '' ? null : Number(m[2]) };
  return d;
}


function listedName(prefix) {
  return prefix === '' || /[/@]$/.test(prefix) ? `${prefix}object.bin` : `${prefix}@object.bin`;
}

// The listing document up to its first entry, one entry, and its end, so a
// mode can stream a listing of any length.
function listingParts(d) {
  if (d.azure) {
    return {
      head: '<?xml version="1.0" encoding="utf-8"?><EnumerationResults><Blobs>',
      entry: (name, size) => `<Blob><Name>${xmlEscape(name)}</Name><Properties>` +
        `<Content-Length>${size}</Content-Length><BlobType>BlockBlob</BlobType></Properties></Blob>`,
      tail: '</Blobs><NextMarker/></EnumerationResults>',
    };
  }
  return {
    head: '<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">' +
      `<Name>bucket</Name><Prefix>${xmlEscape(d.prefix)}</Prefix><IsTruncated>false</IsTruncated>`,
    entry: (name, size) => `<Contents><Key>${xmlEscape(name)}</Key><Size>${size}</Size></Contents>`,
    tail: '</ListBucketResult>',
  };
}

// The reply a well-behaved store gives: {status, reason, headers, body}.
function honest(d) {
  const xml = { 'Content-Type': 'application/xml' };
  if (d.kind === 'list') {
    const p = listingParts(d);
    return { status: 200, reason: 'OK', headers: xml, body: Buffer.from(p.head + p.entry(listedName(d.prefix), kObjectSize) + p.tail) };
  }
  if (d.kind === 'put') {
    return d.azure ? { status: 201, reason: 'Created', headers: { ETag: '"0x1"' }, body: Buffer.alloc(0) }
      : { status: 200, reason: 'OK', headers: { ETag: '"1"' }, body: Buffer.alloc(0) };
  }
  const size = number(d.name, 'size', kObjectSize);
  if (d.kind === 'head') {
    return { status: 200, reason: 'OK', headers: { 'Content-Length': String(size), ETag: '"1"' }, body: Buffer.alloc(0) };
  }
  if (d.kind === 'get') {
    const data = objectBytes(d.name, size);
    if (!d.range) return { status: 200, reason: 'OK', headers: { ETag: '"1"' }, body: data };
    const first = d.range.first;
    if (first >= size) {
      return { status: 416, reason: 'Range Not Satisfiable', headers: { 'Content-Range': `bytes */${size}` }, body: Buffer.alloc(0) };
    }
    const last = Math.min(d.range.last === null ? size - 1 : d.range.last, size - 1);
    return {
      status: 206,
      reason: 'Partial Content',
      headers: { ETag: '"1"', 'Content-Range': `bytes ${first}-${last}/${size}` },
      body: data.subarray(first, last + 1),
    };
  }
  return { status: 400, reason: 'Bad Request', headers: {}, body: Buffer.from('not a request this server knows\n') };
}

// A status line and headers, as given (no Content-Length added).
function head(status, reason, headers) {
  let text = `HTTP/1.1 ${status} ${reason || 'Reason'}\r\n`;
  for (const [k, v] of Object.entries(headers || {})) text += `${k}: ${v}\r\n`;
  return Buffer.from(`${text}\r\n`);
}

function withoutLength(headers) {
  const out = {};
  for (const [k, v] of Object.entries(headers || {})) {
    if (k.toLowerCase() !== 'content-length') out[k] = v;
  }
  return out;
}

// One chunk of a chunked body (never empty: that would end the body).
function chunk(bytes) {
  const b = Buffer.from(bytes);
  return Buffer.concat([Buffer.from(`${b.length.toString(16)}\r\n`), b, Buffer.from('\r\n')]);
}
const kLastChunk = Buffer.from('0\r\n\r\n');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = {
  kObjectSize, objectBytes, flags, number, describe, honest, listingParts, listedName,
  head, withoutLength, chunk, kLastChunk, sleep,
};
