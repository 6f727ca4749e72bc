// nes-debug --dap on the C program tally.nes (tests/roms/tally.c), launched with its debug file and
// driven by Microsoft's protocol client: breakpoints on lines of tally.c, the call stack with its
// functions and lines, C variables, steps by line, a data breakpoint on a global. Every expected line
// is a line of tally.c, every value what its comment says the program computes.
'use strict';

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { builtRom, sourceFile, startAdapter, stopAdapter, stopAfter } = require('./support');

const source = sourceFile('tally.c');
let client;

beforeEach(async () => {
    client = await startAdapter();
});

afterEach(async () => {
    assert.deepEqual(await stopAdapter(client), { code: 0, signal: null });
});

// Lines of tally.c.
const BUMP_STEP = 58;     // step = weigh(n) + 1;
const BUMP_TOTAL = 59;    // total += step;
const BUMP_ROUNDS = 60;   // ++rounds;
const BUMP_RETURN = 61;   // return step;
const BUMP_DECLARES = 57; // unsigned int step;  (no code)
const WEIGH_CALLS = 51;   // ++calls;
const MAIN_CALL = 71;     // last = bump(i);

// Launched with a breakpoint on each of `lines`, running to the first stop.
async function launchTo(lines) {
    await client.initializeRequest({ adapterID: 'nes', linesStartAt1: true, columnsStartAt1: true });
    const initialized = client.waitForEvent('initialized');
    await client.launchRequest({ program: builtRom('tally.nes'), debugFile: builtRom('tally.dbg') });
    await initialized;
    const set = await client.setBreakpointsRequest({ source: { path: source }, breakpoints: lines.map((line) => ({ line })) });
    const stop = await stopAfter(client, () => client.configurationDoneRequest());
    return { set, stop };
}

async function frames() {
    return (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
}

async function locals(frameId) {
    const scopes = (await client.scopesRequest({ frameId })).body.scopes;
    const scope = scopes.find((s) => s.name === 'Locals');
    assert.ok(scope, `frame ${frameId} has locals`);
    const vars = (await client.variablesRequest({ variablesReference: scope.variablesReference })).body.variables;
    return new Map(vars.map((v) => [v.name, v.value]));
}

test('a breakpoint on a line of tally.c is verified and hit, in bump, called from main', async () => {
    const { set, stop } = await launchTo([BUMP_STEP]);
    assert.equal(set.body.breakpoints[0].verified, true);
    assert.equal(set.body.breakpoints[0].line, BUMP_STEP);
    assert.equal(stop.reason, 'breakpoint');
    const stack = await frames();
    assert.equal(stack[0].name, 'bump');
    assert.equal(stack[0].line, BUMP_STEP);
    assert.equal(path.basename(stack[0].source.path), 'tally.c');
    assert.equal(stack[1].name, 'main');
    assert.equal(stack[1].line, MAIN_CALL);
    assert.match(stop.event.body.description, /, tally\.c:58$/);
});

test('a line with no code moves to the next; a file the program lacks stays unverified', async () => {
    const { set } = await launchTo([BUMP_DECLARES]);
    assert.equal(set.body.breakpoints[0].verified, true);
    assert.equal(set.body.breakpoints[0].line, BUMP_STEP);
    const other = await client.setBreakpointsRequest({ source: { path: '/nowhere/other.c' }, breakpoints: [{ line: 3 }] });
    assert.equal(other.body.breakpoints[0].verified, false);
    assert.match(other.body.breakpoints[0].message, /No source file named/);
    const past = await client.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: 999 }] });
    assert.equal(past.body.breakpoints[0].verified, false);
});

test('locals have the values the source computes, in bump and in main', async () => {
    await launchTo([BUMP_STEP]);
    // Call k of bump has n = k; main's i is k, and last the value of call k - 1, (k-1)^2 + (k-1) + 2.
    for (let k = 0; k < 3; k++) {
        const inBump = await locals(1);
        assert.equal(inBump.get('n'), String(k), `call ${k}`);
        const inMain = await locals(2);
        assert.equal(inMain.get('i'), String(k));
        assert.equal(inMain.get('last'), String(k === 0 ? 0 : (k - 1) * (k - 1) + (k - 1) + 2));
        await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    }
    const hover = await client.evaluateRequest({ expression: 'n', frameId: 1, context: 'hover' });
    assert.equal(hover.body.result, '3');
    const total = await client.evaluateRequest({ expression: 'total', context: 'watch' });
    // After three calls: 1000 + (0+1+4) + (0+1+2) + 3*2.
    assert.equal(total.body.result, String(1000 + 5 + 3 + 6));
});

test('next, stepIn and stepOut land on the lines the source says', async () => {
    await launchTo([BUMP_STEP]);
    let stop = await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'step');
    assert.equal((await frames())[0].line, BUMP_TOTAL);
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    assert.equal((await frames())[0].line, BUMP_ROUNDS);
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    assert.equal((await frames())[0].line, BUMP_RETURN);
    // Out of bump: back in main, in the line of the call.
    stop = await stopAfter(client, () => client.stepOutRequest({ threadId: 1 }));
    let stack = await frames();
    assert.equal(stack[0].name, 'main');
    assert.equal(stack[0].line, MAIN_CALL);
    // Back at the breakpoint in the next call, then into weigh.
    await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    stop = await stopAfter(client, () => client.stepInRequest({ threadId: 1 }));
    stack = await frames();
    assert.equal(stack[0].name, 'weigh');
    assert.equal(stack[0].line, WEIGH_CALLS);
    assert.deepEqual(stack.slice(0, 3).map((f) => f.name), ['weigh', 'bump', 'main']);
    stop = await stopAfter(client, () => client.stepOutRequest({ threadId: 1 }));
    assert.equal((await frames())[0].name, 'bump');
    assert.equal((await frames())[0].line, BUMP_STEP);
});

test('a data breakpoint on the global total stops in bump at the write', async () => {
    await launchTo([BUMP_STEP]);
    const scopes = (await client.scopesRequest({ frameId: 1 })).body.scopes;
    const globals = scopes.find((s) => s.name === 'Globals');
    assert.ok(globals);
    const vars = (await client.variablesRequest({ variablesReference: globals.variablesReference })).body.variables;
    assert.equal(vars.find((v) => v.name === 'total').value, '1000');
    assert.equal(vars.find((v) => v.name === 'rounds').value, '0');
    const info = await client.dataBreakpointInfoRequest({ variablesReference: globals.variablesReference, name: 'total' });
    assert.match(info.body.dataId, /:2$/, 'total is an unsigned int: two bytes');
    await client.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
    await client.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }] });
    const stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'data breakpoint');
    const stack = await frames();
    assert.equal(stack[0].name, 'bump');
    assert.equal(stack[0].line, BUMP_TOTAL);
});

test('disassembly names the source lines; a variable is set from the Variables view', async () => {
    await launchTo([BUMP_STEP]);
    const pc = (await frames())[0].instructionPointerReference;
    const listing = await client.disassembleRequest({ memoryReference: pc, instructionCount: 3 });
    assert.equal(listing.body.instructions[0].line, BUMP_STEP);
    assert.equal(path.basename(listing.body.instructions[0].location.path), 'tally.c');
    const scopes = (await client.scopesRequest({ frameId: 1 })).body.scopes;
    const globals = scopes.find((s) => s.name === 'Globals').variablesReference;
    await client.setVariableRequest({ variablesReference: globals, name: 'total', value: '2000' });
    const total = await client.evaluateRequest({ expression: '(unsigned int)total', context: 'watch' });
    assert.equal(total.body.result, '2000');
});

test('stepBack returns to the line before, with the values it had', async () => {
    await launchTo([BUMP_STEP]);
    await stopAfter(client, () => client.continueRequest({ threadId: 1 })); // the second call, n = 1
    await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    assert.equal((await frames())[0].line, BUMP_ROUNDS);
    // total += step has run: 1000 + bump(0) + bump(1), bump(k) = k*k + k + 2.
    assert.equal((await client.evaluateRequest({ expression: 'total', context: 'watch' })).body.result, '1006');
    let stop = await stopAfter(client, () => client.stepBackRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'step');
    assert.equal((await frames())[0].line, BUMP_TOTAL);
    assert.equal((await client.evaluateRequest({ expression: 'total', context: 'watch' })).body.result, '1002');
    // Over the call to weigh, backwards: to the beginning of line 58.
    stop = await stopAfter(client, () => client.stepBackRequest({ threadId: 1 }));
    const stack = await frames();
    assert.equal(stack[0].name, 'bump');
    assert.equal(stack[0].line, BUMP_STEP);
    assert.equal((await locals(1)).get('n'), '1');
    // And forwards again, the same way.
    await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    assert.equal((await frames())[0].line, BUMP_TOTAL);
});
