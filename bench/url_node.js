// Node.js peer of bench_url: parses every input of the web-platform-tests URL data with
// its base through the built-in URL, for about `seconds`, and prints addresses per second.
// Usage: node url_node.js <urltestdata.json> [all|valid] [seconds]
'use strict';
const fs = require('fs');

const [file, which = 'all', seconds = '2'] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(file, 'utf8'))
  .filter((t) => typeof t === 'object' && (which === 'all' || !t.failure))
  .map((t) => [t.input, t.base === null ? undefined : t.base]);

function round() {
  let bytes = 0;
  for (const [input, base] of cases) {
    try {
      bytes += new URL(input, base).href.length;
    } catch (e) {
      // a failure, as expected for these inputs
    }
  }
  return bytes;
}

// Warm up so the JIT has compiled the loop before timing starts.
let sink = 0;
for (let i = 0; i < 200; i++) sink += round();

const limit = Number(seconds) * 1e9;
let rounds = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < limit) {
  sink += round();
  rounds++;
  elapsed = Number(process.hrtime.bigint() - start);
}
if (sink === -1) console.error('unreachable');
console.log(((rounds * cases.length) / (elapsed / 1e9)).toFixed(0));
