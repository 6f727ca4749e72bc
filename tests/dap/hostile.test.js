// nes-debug --dap on hostile input, through its standard streams as an editor would write them: broken
// frames end the process at once with status 1 and one line on standard error; a body that is not a
// request, an unknown request or arguments of the wrong types get error responses and the session goes
// on; a client that goes away ends it with status 0. Nothing here may crash it or leave it hanging.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { builtRom, nesDebug } = require('./support');

const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
const request = (seq, command, args) => frame(JSON.stringify({ seq, type: 'request', command, arguments: args }));

// nes-debug --dap with the bytes written to it (then, unless `keepOpen`, its input closed); its exit
// status, standard error and the messages it sent.
function run(input, { keepOpen = false, timeout = 20000 } = {}) {
    return new Promise((resolve, reject) => {
        const child = spawn(nesDebug(), ['--dap'], { stdio: ['pipe', 'pipe', 'pipe'] });
        let out = Buffer.alloc(0);
        let err = '';
        child.stdout.on('data', (data) => { out = Buffer.concat([out, data]); });
        child.stderr.on('data', (data) => { err += data; });
        child.stdin.on('error', () => {}); // it may end before everything was written
        const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('nes-debug --dap hung')); }, timeout);
        child.on('exit', (code, signal) => {
            clearTimeout(timer);
            resolve({ code, signal, err, messages: parse(out) });
        });
        for (const piece of [].concat(input))
            child.stdin.write(piece);
        if (!keepOpen)
            child.stdin.end();
    });
}

function parse(bytes) {
    const messages = [];
    let text = bytes.toString('latin1');
    while (true) {
        const match = /^Content-Length: (\d+)\r\n\r\n/.exec(text);
        if (!match)
            break;
        const start = match[0].length;
        const length = Number(match[1]);
        messages.push(JSON.parse(Buffer.from(text.slice(start, start + length), 'latin1').toString('utf8')));
        text = text.slice(start + length);
    }
    return messages;
}

test('a broken frame ends the process with status 1 and the reason', async (t) => {
    const cases = [
        { name: 'a length that is not a number', input: 'Content-Length: abc\r\n\r\n{}', reason: /Content-Length that is not a number/ },
        { name: 'a negative length', input: 'Content-Length: -5\r\n\r\n{}', reason: /Content-Length that is not a number/ },
        { name: 'no length at all', input: 'Content-Type: application/json\r\n\r\n{}', reason: /without a Content-Length/ },
        { name: 'a line without a colon', input: 'hello\r\n\r\n', reason: /without a colon/ },
        { name: 'a length past the limit', input: 'Content-Length: 99999999999\r\n\r\n', reason: /not a number up to/ },
        { name: 'a header that never ends', input: 'X-Padding: ' + 'x'.repeat(5000), reason: /header longer than/ },
        { name: 'two lengths that differ', input: 'Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}', reason: /two different/ },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            // Left open: the process must end by itself, not because its input ended.
            const result = await run(c.input, { keepOpen: true });
            assert.equal(result.code, 1);
            assert.match(result.err, c.reason);
            assert.equal(result.err.trim().split('\n').length, 1);
        });
    }
});

test('a body that is no request gets an error response; the session goes on', async () => {
    const result = await run([frame('this is not JSON'), frame('[1, 2, 3]'), request(7, 'frobnicate', {}),
                              request(8, 'readMemory', { memoryReference: 5, count: 'many' }),
                              request(9, 'initialize', { adapterID: 'nes' }), request(10, 'disconnect', {})]);
    assert.equal(result.code, 0);
    const responses = result.messages.filter((m) => m.type === 'response');
    assert.deepEqual(responses.map((m) => [m.request_seq, m.success]),
                     [[0, false], [0, false], [7, false], [8, false], [9, true], [10, true]]);
    assert.equal(responses[0].message, 'the message is not JSON');
    assert.equal(responses[2].message, 'unknown request "frobnicate"');
    // Every message the adapter sent counts up from 1.
    assert.deepEqual(result.messages.map((m) => m.seq), result.messages.map((_, i) => i + 1));
});

test('a message nested a million deep is refused without a crash', async () => {
    const depth = 1000000;
    const deep = `{"seq":1,"type":"request","command":"threads","arguments":{"a":${'['.repeat(depth)}${']'.repeat(depth)}}}`;
    // 62 arrays inside the arguments and the message: 64 levels, the most taken.
    const shallow = `{"seq":2,"type":"request","command":"threads","arguments":{"a":${'['.repeat(62)}${']'.repeat(62)}}}`;
    const result = await run([frame(deep), frame(shallow), request(3, 'disconnect', {})]);
    assert.equal(result.code, 0, result.err);
    const responses = result.messages.filter((m) => m.type === 'response');
    assert.deepEqual(responses.map((m) => [m.request_seq, m.success]), [[0, false], [2, true], [3, true]]);
    assert.equal(responses[0].message, 'the message nests deeper than 64');
});

test('arguments of the wrong types are refused, not obeyed', async () => {
    const rom = builtRom('debug.nes');
    const result = await run([
        request(1, 'initialize', {}),
        request(2, 'launch', { program: rom, stopOnEntry: true, labels: [17, null] }),
        request(3, 'configurationDone', {}),
        request(4, 'setBreakpoints', { source: 'nowhere', breakpoints: 'all' }),
        request(5, 'setFunctionBreakpoints', { breakpoints: [5, { name: 7 }, { name: '0x8000', condition: 3 }] }),
        request(6, 'readMemory', { memoryReference: '0xFFFF', offset: 1e30, count: -4 }),
        request(7, 'disassemble', { memoryReference: '0x8000', instructionCount: 1e12 }),
        request(8, 'writeMemory', { memoryReference: '0x0300', data: '!!!!' }),
        request(9, 'variables', { variablesReference: 'registers' }),
        request(10, 'evaluate', { expression: '[[[', context: 'watch' }),
        request(11, 'disconnect', {}),
    ]);
    assert.equal(result.code, 0, result.err);
    const bySeq = new Map(result.messages.filter((m) => m.type === 'response').map((m) => [m.request_seq, m]));
    assert.equal(bySeq.get(2).success, true);
    assert.equal(bySeq.get(4).success, true);
    assert.deepEqual(bySeq.get(4).body.breakpoints, []);
    assert.equal(bySeq.get(5).body.breakpoints.length, 3);
    assert.equal(bySeq.get(5).body.breakpoints[2].verified, true);
    for (const seq of [7, 8, 9, 10])
        assert.equal(bySeq.get(seq).success, false, `request ${seq}`);
    assert.equal(bySeq.get(11).success, true);
});

test('a launch of what is no iNES image fails with the reason, and the session goes on', async () => {
    const result = await run([request(1, 'initialize', {}), request(2, 'launch', { program: builtRom('debug.labels') }),
                              request(3, 'launch', { program: '/nonexistent.nes' }), request(4, 'disconnect', {})]);
    assert.equal(result.code, 0);
    const responses = result.messages.filter((m) => m.type === 'response');
    assert.equal(responses[1].success, false);
    assert.match(responses[1].message, /^cannot load .*debug\.labels: .*not an iNES image/);
    assert.equal(responses[2].success, false);
    assert.match(responses[2].message, /^cannot load \/nonexistent\.nes/);
});

test('a client that goes away ends the process with status 0, running or stopped', async (t) => {
    const rom = builtRom('debug.nes');
    for (const stopOnEntry of [true, false]) {
        await t.test(stopOnEntry ? 'stopped' : 'running', async () => {
            const result = await run([request(1, 'initialize', {}), request(2, 'launch', { program: rom, stopOnEntry }),
                                      request(3, 'configurationDone', {})]);
            assert.equal(result.code, 0);
            assert.equal(result.err, '');
        });
    }
});

test('a message in many pieces is one message; several in one piece are several', async () => {
    const whole = request(1, 'initialize', {}) + request(2, 'threads', {});
    const bytes = Buffer.from(whole);
    const pieces = [];
    for (let i = 0; i < bytes.length; i += 3)
        pieces.push(bytes.subarray(i, i + 3));
    const result = await run([...pieces, request(3, 'disconnect', {}) + request(4, 'initialize', {})]);
    assert.equal(result.code, 0);
    // threads before a launch: no program yet. Nothing is read after the disconnect.
    assert.deepEqual(result.messages.filter((m) => m.type === 'response').map((m) => m.command),
                     ['initialize', 'threads', 'disconnect']);
});
