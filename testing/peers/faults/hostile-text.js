// A store whose texts would drive a terminal: object names and error texts
// holding control characters, in either store's shape. The listing prefix
// ends in "<case>/":
//   names    lists kNames under the prefix, S3 keys percent-encoded (the
//            client asks for encoding-type=url), Blob names percent-encoded
//            with Encoded="true", as the service writes names XML cannot
//            carry; each GET gets the object whole, "<name>|" repeated to
//            its size
//   reason   lists "file"; its GET is refused with 403, a reason phrase that
//            sets the terminal's title and clears the screen, an
//            x-ms-error-code holding ESC, and a body that is not XML
//   message  lists "file"; its GET is refused with 409 and an XML error body
//            whose Code and Message hold a line feed (a forged second line)
//            and the C1 control CSI (U+009B)
// Counter get_requests.
'use strict';

const store = require('../bv_store');
const { xmlEscape } = require('../front_common');

const kNames = [
  'esc\x1b]0;PWNED\x07title',
  'cr\rx',
  'lf\nx',
  'del\x7fx',
  'tab\tx',
  'caf\u00e9 \u2603',
  'c1\u009bx',
];
const kReason = 'raw\x1b]0;PWNED\x07\x1b[2J';
const kCode = 'Code\x1b[5m';
const kXmlCode = 'Bad\n[ERROR] forged';
const kXmlMessage = 'two\nlines \u009b2J';

function caseOf(segments) {
  const name = segments.filter((s) => s !== '').pop();
  return ['names', 'reason', 'message'].includes(name) ? name : null;
}

function encode(text) {
  return encodeURIComponent(text);
}

function replyListing(conn, r, objects) {
  let xml;
  if (r.store === 's3') {
    xml = '<?xml version="1.0" encoding="UTF-8"?>'
      + '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
      + `<Prefix>${encode(r.prefix)}</Prefix><KeyCount>${objects.length}</KeyCount>`
      + '<MaxKeys>1000</MaxKeys><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>';
    for (const o of objects) xml += `<Contents><Key>${encode(o.name)}</Key><Size>${o.size}</Size></Contents>`;
    xml += '</ListBucketResult>';
  } else {
    xml = '<?xml version="1.0" encoding="utf-8"?>'
      + `<EnumerationResults ContainerName="${xmlEscape(r.tag)}"><Prefix>${xmlEscape(r.prefix)}</Prefix><Blobs>`;
    for (const o of objects) {
      xml += `<Blob><Name Encoded="true">${encode(o.name)}</Name><Properties>`
        + `<Content-Length>${o.size}</Content-Length><BlobType>BlockBlob</BlobType></Properties></Blob>`;
    }
    xml += '</Blobs><NextMarker></NextMarker></EnumerationResults>';
  }
  conn.reply(200, { 'Content-Type': 'application/xml' }, xml, 'OK');
}

function bodyOf(name) {
  return Buffer.from(`${name}|`);
}

function handle(conn, req, ctx) {
  const r = store.classify(req);
  if (r.kind === 'list') {
    const c = caseOf(r.prefix.split('/'));
    if (c === 'names') {
      return replyListing(conn, r, kNames.map((n) => ({ name: r.prefix + n, size: bodyOf(n).length })));
    }
    return replyListing(conn, r, c ? [{ name: `${r.prefix}file`, size: 4 }] : []);
  }
  if (r.kind !== 'get' || r.rest.length < 2) return store.replyNotFound(conn, r);
  const c = caseOf(r.rest.slice(0, -1));
  const last = r.rest[r.rest.length - 1];
  ctx.count('get_requests');
  if (c === 'names' && kNames.includes(last)) {
    const body = bodyOf(last);
    const { head, first, length } = store.objectHead(r, req, body.length);
    return conn.write(Buffer.concat([head, body.subarray(first, first + length)]));
  }
  if (c === 'reason' && last === 'file') {
    return conn.reply(403, { 'Content-Type': 'text/plain', 'x-ms-error-code': kCode }, 'refused\n', kReason);
  }
  if (c === 'message' && last === 'file') {
    const xml = '<?xml version="1.0" encoding="UTF-8"?>'
      + `<Error><Code>${xmlEscape(kXmlCode)}</Code><Message>${xmlEscape(kXmlMessage)}</Message></Error>`;
    return conn.reply(409, { 'Content-Type': 'application/xml' }, xml, 'Conflict');
  }
  return store.replyNotFound(conn, r);
}

module.exports = { handle };
