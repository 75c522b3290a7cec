// Answers a GET to /odd-status/<tag>/size-N/<status line> with that status
// line, sent byte for byte as the last path segment spells it (percent-
// decoded: "HTTP%2F1.1%20%20200%20OK" is "HTTP/1.1  200 OK"), then a
// Content-Length of N and N bytes of objectBytes("<tag>/size-N/<status
// line>"): status lines that are odd but readable. Counters: requests.
'use strict';

const shapes = require('../fault_shapes');

function handle(conn, req) {
  if (req.method !== 'GET' || req.segments.length < 4) return conn.reply(400, {}, 'GET /odd-status/<tag>/size-N/<line>\n');
  const line = req.segments[req.segments.length - 1];
  const name = req.segments.slice(1).join('/');
  const size = shapes.number(name, 'size', shapes.kObjectSize);
  conn.write(Buffer.concat([
    Buffer.from(`${line}\r\nContent-Length: ${size}\r\n\r\n`, 'latin1'),
    shapes.objectBytes(name, size),
  ]));
  return undefined;
}

module.exports = { handle };
