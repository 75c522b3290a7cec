// Accepts every request, reads it whole and never answers: a server (or a
// proxy) that holds the connection open and says nothing. The connection
// stays until the client gives up (at the latest it is reset after five
// minutes). Counters: requests.
'use strict';

const kHoldMs = 5 * 60 * 1000;

async function handle(conn) {
  await conn.closed(kHoldMs);
}

module.exports = { handle };
