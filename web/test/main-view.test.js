import assert from 'node:assert/strict';
import { test } from 'node:test';

import { shortTime } from '../src/main/view.js';

test('message times show hours and minutes; other text shows as it came', () => {
  const cases = [
    ['2026-12-12T23:59:59Z', '23:59'],
    ['1970-01-01T00:00:00Z', '00:00'],
    ['yesterday', 'yesterday'],
    ['2026-12-12 10:00', '2026-12-12 10:00'],
  ];
  for (const [ts, shown] of cases) {
    assert.equal(shortTime(ts, 'UTC'), shown, ts);
  }
});
