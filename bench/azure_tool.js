#!/usr/bin/env node
// Small Azure helper for the benchmark driver: container set-up, SAS tokens
// for curl, listing counts. Node built-ins only.
//
//   azure_tool.js create <container>...      create containers
//   azure_tool.js pool <n>                   create <n> fresh containers and print
//                                            "<name> <container SAS>" lines
//   azure_tool.js sas <container>            print a container SAS query string
//   azure_tool.js account-sas                print an account SAS query string
//   azure_tool.js count <container> [prefix] print how many blobs the listing holds
//   azure_tool.js delete <container> <blob>  delete one blob
//
// The account comes from AZURE_BLOB_ENDPOINT, AZURE_ACCOUNT and AZURE_KEY
// (the values of the peers' env file); the endpoint must be on loopback.
'use strict';

const crypto = require('crypto');

function fail(message) {
  process.stderr.write(`azure_tool: ${message}\n`);
  process.exit(1);
}

const endpoint = process.env.AZURE_BLOB_ENDPOINT || '';
const account = process.env.AZURE_ACCOUNT || '';
const key = process.env.AZURE_KEY || '';
if (!endpoint || !account || !key) fail('AZURE_BLOB_ENDPOINT, AZURE_ACCOUNT and AZURE_KEY must be set');
const host = new URL(endpoint).hostname;
if (!(host === 'localhost' || host.startsWith('127.') || host === '[::1]')) {
  fail('the endpoint must be a loopback address');
}

// Azurite 3.35 accepts service versions up to 2025-11-05, so every SAS and
// request names this version.
const VERSION = '2025-05-05';

function isoSeconds(date) {
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

function sign(stringToSign) {
  return crypto.createHmac('sha256', Buffer.from(key, 'base64'))
    .update(stringToSign, 'utf8').digest('base64');
}

function sasQuery(fields, stringToSign) {
  const params = new URLSearchParams(fields);
  params.set('sig', sign(stringToSign));
  return params.toString();
}

const start = isoSeconds(new Date(Date.now() - 5 * 60 * 1000));
const expiry = isoSeconds(new Date(Date.now() + 24 * 3600 * 1000));

// Account SAS: blob service, service/container/object resources.
function accountSas() {
  const sp = 'rwdlac';
  const toSign = [account, sp, 'b', 'sco', start, expiry, '', '', VERSION, '', ''].join('\n');
  return sasQuery({ sv: VERSION, ss: 'b', srt: 'sco', sp, st: start, se: expiry }, toSign);
}

// Service SAS for one container (signed resource "c").
function containerSas(container) {
  const sp = 'racwdl';
  const toSign = [sp, start, expiry, `/blob/${account}/${container}`, '', '', '', VERSION,
                  'c', '', '', '', '', '', '', ''].join('\n');
  return sasQuery({ sv: VERSION, sr: 'c', sp, st: start, se: expiry }, toSign);
}

async function request(method, pathAndQuery, expected) {
  const sep = pathAndQuery.includes('?') ? '&' : '?';
  const url = `${endpoint}/${pathAndQuery}${sep}${accountSas()}`;
  const response = await fetch(url, { method, headers: { 'x-ms-version': VERSION } });
  const body = await response.text();
  if (!expected.includes(response.status)) {
    fail(`${method} ${pathAndQuery.split('?')[0]}: ${response.status} ${body.slice(0, 300)}`);
  }
  return body;
}

async function main() {
  const [command, ...args] = process.argv.slice(2);
  switch (command) {
    case 'create':
      for (const name of args) await request('PUT', `${name}?restype=container`, [201, 409]);
      break;
    case 'pool': {
      const n = Number(args[0]);
      if (!(n >= 1 && n <= 500)) fail('pool <n>, n from 1 to 500');
      const tag = crypto.randomBytes(4).toString('hex');
      const lines = [];
      for (let i = 1; i <= n; ++i) {
        const name = `bench-${tag}-${i}`;
        await request('PUT', `${name}?restype=container`, [201]);
        lines.push(`${name} ${containerSas(name)}`);
      }
      process.stdout.write(`${lines.join('\n')}\n`);
      break;
    }
    case 'account-sas':
      process.stdout.write(`${accountSas()}\n`);
      break;
    case 'sas': {
      if (args.length !== 1) fail('sas <container>');
      process.stdout.write(`${containerSas(args[0])}\n`);
      break;
    }
    case 'count': {
      if (args.length < 1) fail('count <container> [prefix]');
      let count = 0;
      let marker = '';
      // Bounded: 1,000 pages of 5,000 names is far beyond any benchmark.
      for (let page = 0; page < 1000; ++page) {
        let query = `${args[0]}?restype=container&comp=list&maxresults=5000`;
        if (args[1]) query += `&prefix=${encodeURIComponent(args[1])}`;
        if (marker) query += `&marker=${encodeURIComponent(marker)}`;
        const body = await request('GET', query, [200]);
        count += (body.match(/<Blob>/g) || []).length;
        const next = /<NextMarker>([^<]*)<\/NextMarker>/.exec(body);
        marker = next ? next[1] : '';
        if (!marker) break;
      }
      process.stdout.write(`${count}\n`);
      break;
    }
    case 'delete':
      if (args.length !== 2) fail('delete <container> <blob>');
      await request('DELETE', `${args[0]}/${encodeURIComponent(args[1])}`, [202, 404]);
      break;
    default:
      fail('usage: azure_tool.js create|pool|sas|account-sas|count|delete ...');
  }
}

main().catch((error) => fail(error && error.message ? error.message : String(error)));
