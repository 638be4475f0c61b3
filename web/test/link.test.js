import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  authorizeBody,
  approveLink,
  chatServerBase,
  isCompleteRequest,
  loopbackRedirect,
  loopbackReturnAddress,
  platformLabel,
  readLinkRequest,
} from '../src/link.js';

const REQUEST = {
  device_name: 'Zoë’s Mac',
  platform: 'desktop',
  redirect_uri: 'http://127.0.0.1:41234/cb',
  state: 'st+ate/=',
  code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
  code_challenge_method: 'S256',
};

test('readLinkRequest reads the six keys with the browser decoding, empty when missing', () => {
  const request = readLinkRequest(
    '?device_name=Zo%C3%AB%E2%80%99s+Mac&platform=desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A41234%2Fcb' +
      '&state=a%zz&code_challenge=abc&code_challenge_method=S256&extra=1',
  );
  assert.deepEqual(request, {
    device_name: 'Zoë’s Mac',
    platform: 'desktop',
    redirect_uri: 'http://127.0.0.1:41234/cb',
    state: 'a%zz',
    code_challenge: 'abc',
    code_challenge_method: 'S256',
  });
  assert.deepEqual(readLinkRequest(''), {
    device_name: '',
    platform: '',
    redirect_uri: '',
    state: '',
    code_challenge: '',
    code_challenge_method: '',
  });
});

test('a request is complete with a redirect address, a challenge and the method S256', () => {
  const cases = [
    [{}, true],
    [{ redirect_uri: '' }, false],
    [{ code_challenge: '' }, false],
    [{ code_challenge_method: 'plain' }, false],
    [{ code_challenge_method: 's256' }, false],
    [{ state: '', device_name: '', platform: '' }, true],
  ];
  for (const [change, complete] of cases) {
    assert.equal(isCompleteRequest({ ...REQUEST, ...change }), complete, JSON.stringify(change));
  }
});

test('platformLabel names desktops and calls everything else a device', () => {
  assert.equal(platformLabel('desktop'), 'desktop app');
  assert.equal(platformLabel('phone'), 'device');
  assert.equal(platformLabel(''), 'device');
});

test('chatServerBase prefers the stored server and cuts one trailing "/"', () => {
  const cases = [
    [{ server: 'https://chat.example/' }, 'https://web.example', 'https://chat.example'],
    [{ server: 'https://chat.example//' }, 'https://web.example', 'https://chat.example/'],
    [{ server: '' }, 'https://web.example', 'https://web.example'],
    [{ server: 'https://chat.example' }, 'https://web.example', 'https://chat.example'],
  ];
  for (const [session, origin, base] of cases) {
    assert.equal(chatServerBase(session, origin), base);
  }
});

test('authorizeBody holds the five members in order, as received', () => {
  assert.equal(
    authorizeBody(REQUEST),
    '{"device_name":"Zoë’s Mac","platform":"desktop","redirect_uri":"http://127.0.0.1:41234/cb",' +
      '"code_challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM","code_challenge_method":"S256"}',
  );
});

test('loopbackReturnAddress puts the result first and the state last, form-encoded', () => {
  const cases = [
    [{ code: 'c 1+/é*-._~' }, 's', 'http://127.0.0.1:41234/cb?code=c+1%2B%2F%C3%A9*-._%7E&state=s'],
    [{ error: 'denied' }, 'st+ate/=', 'http://127.0.0.1:41234/cb?error=denied&state=st%2Bate%2F%3D'],
    [{ code: 'abc' }, '', 'http://127.0.0.1:41234/cb?code=abc'],
    [{}, 'abc', 'http://127.0.0.1:41234/cb?state=abc'],
  ];
  for (const [result, state, address] of cases) {
    assert.equal(loopbackReturnAddress(REQUEST.redirect_uri, result, state), address);
  }
  assert.equal(
    loopbackReturnAddress('http://[::1]:9/cb', { code: 'x' }, 's'),
    'http://[::1]:9/cb?code=x&state=s',
  );
});

test('loopbackRedirect refuses an address off this machine and navigates nowhere', () => {
  const visited = [];
  for (const address of ['http://evil.example/cb', 'https://127.0.0.1:1/cb', 'http://127.0.0.1:1/a/../cb']) {
    assert.equal(loopbackRedirect(address, { code: 'x' }, 's', (to) => visited.push(to)), false);
  }
  assert.deepEqual(visited, []);
  assert.equal(loopbackRedirect(REQUEST.redirect_uri, { error: 'denied' }, 's', (to) => visited.push(to)), true);
  assert.deepEqual(visited, ['http://127.0.0.1:41234/cb?error=denied&state=s']);
});

function replyWith(status, text) {
  const calls = [];
  const fetchImpl = async (url, init) => {
    calls.push({ url, init });
    return new Response(text, { status, headers: { 'Content-Type': 'application/json' } });
  };
  return { calls, fetchImpl };
}

test('approveLink posts the request with the bearer token and answers the code', async () => {
  const { calls, fetchImpl } = replyWith(200, '{"code":"one-time"}');
  const code = await approveLink({ base: 'https://chat.example', token: 'tok', request: REQUEST, fetchImpl });
  assert.equal(code, 'one-time');
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, 'https://chat.example/api/auth/device-link/authorize');
  assert.equal(calls[0].init.method, 'POST');
  assert.deepEqual(calls[0].init.headers, { 'Content-Type': 'application/json', Authorization: 'Bearer tok' });
  assert.equal(calls[0].init.body, authorizeBody(REQUEST));
});

test('approveLink fails with the reply error, "could not approve", or the parsing error', async () => {
  const cases = [
    [403, '{"error":"not your device"}', 'not your device'],
    [500, '{}', 'could not approve'],
    [401, '{"error":""}', 'could not approve'],
    [400, 'null', 'could not approve'],
  ];
  for (const [status, text, message] of cases) {
    const { fetchImpl } = replyWith(status, text);
    await assert.rejects(approveLink({ base: '', token: 't', request: REQUEST, fetchImpl }), { message });
  }
  const { fetchImpl } = replyWith(502, '<html>bad gateway</html>');
  await assert.rejects(approveLink({ base: '', token: 't', request: REQUEST, fetchImpl }), SyntaxError);
});

test('approveLink answers no code when a successful reply has none', async () => {
  const { fetchImpl } = replyWith(200, '{}');
  assert.equal(await approveLink({ base: '', token: 't', request: REQUEST, fetchImpl }), undefined);
});
