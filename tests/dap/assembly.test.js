// nes-debug --dap on the assembly program debug.nes (tests/roms/debug.s), driven by Microsoft's protocol
// client: breakpoints on labels and addresses, steps by instruction, registers, memory, a watched
// variable, the disassembly and the debug console. Every expected address is a label of the program's
// label file; every value follows from what debug.s says its code does.
'use strict';

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { builtRom, labels, reference, sourceFile, startAdapter, stopAdapter, stoppedPc, stopAfter } = require('./support');

const rom = builtRom('debug.nes');
const names = labels('debug.nes');
let client;

beforeEach(async () => {
    client = await startAdapter();
});

// Every session ends with a disconnect, after which nes-debug ends by itself with status 0.
afterEach(async () => {
    assert.deepEqual(await stopAdapter(client), { code: 0, signal: null });
});

// Launched, stopped at the reset vector's target before anything runs.
async function launchStopped() {
    const init = await client.initializeRequest({ adapterID: 'nes', linesStartAt1: true, columnsStartAt1: true });
    const initialized = client.waitForEvent('initialized');
    const stopped = client.waitForEvent('stopped');
    await client.launchRequest({ program: rom, labels: builtRom('debug.labels'), stopOnEntry: true });
    await initialized;
    await client.configurationDoneRequest();
    const event = await stopped;
    return { init, event };
}

const byte = async (addr) => {
    const memory = await client.customRequest('readMemory', { memoryReference: reference(addr), count: 1 });
    return Buffer.from(memory.body.data, 'base64')[0];
};

test('initialize announces what the adapter does', async () => {
    const init = await client.initializeRequest({ adapterID: 'nes' });
    const caps = init.body;
    for (const capability of ['supportsConfigurationDoneRequest', 'supportsFunctionBreakpoints',
                              'supportsConditionalBreakpoints', 'supportsHitConditionalBreakpoints',
                              'supportsLogPoints', 'supportsDataBreakpoints', 'supportsInstructionBreakpoints',
                              'supportsReadMemoryRequest', 'supportsWriteMemoryRequest',
                              'supportsDisassembleRequest', 'supportsSetVariable', 'supportsSteppingGranularity',
                              'supportsTerminateRequest', 'supportsRestartRequest', 'supportsDataBreakpointBytes'])
        assert.equal(caps[capability], true, capability);
    assert.deepEqual(caps.exceptionBreakpointFilters, []);
});

test('stopOnEntry stops at the reset handler with one thread', async () => {
    const { event } = await launchStopped();
    assert.equal(event.body.reason, 'entry');
    assert.equal(await stoppedPc(client), names.addr('reset'));
    const threads = await client.threadsRequest();
    assert.equal(threads.body.threads.length, 1);
});

test('a function breakpoint on a .proc stops there; stepIn, stepOut and next go by instruction', async () => {
    await launchStopped();
    const set = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'update' }] });
    assert.equal(set.body.breakpoints[0].verified, true);

    let stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'function breakpoint');
    assert.equal(stop.pc, names.addr('update'));
    assert.deepEqual(stop.event.body.hitBreakpointIds, [set.body.breakpoints[0].id]);

    // update: INC counter (3 bytes, absolute), then JSR add_counter.
    stop = await stopAfter(client, () => client.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.reason, 'step');
    assert.equal(stop.pc, names.addr('update') + 3);
    stop = await stopAfter(client, () => client.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.pc, names.addr('add_counter'));
    // Out of add_counter: back in update after its JSR.
    stop = await stopAfter(client, () => client.stepOutRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.pc, names.addr('added'));
    // update's RTS, then the main loop's next instruction after its JSR.
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.pc, names.addr('store_copy'));
    // next over the JMP back, then over the whole call of update (its breakpoint gone, else it stops
    // the step inside).
    await client.setFunctionBreakpointsRequest({ breakpoints: [] });
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1, granularity: 'instruction' }));
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1, granularity: 'instruction' }));
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.pc, names.addr('main_loop'));
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.pc, names.addr('store_copy'), 'next runs the JSR whole');
});

test('an instruction breakpoint, a condition, a hit count and a log point', async () => {
    await launchStopped();
    const counter = names.addr('counter');
    const set = await client.customRequest('setInstructionBreakpoints', {
        breakpoints: [{ instructionReference: reference(names.addr('store_copy')), condition: `[counter] == 3` }],
    });
    assert.equal(set.body.breakpoints[0].verified, true);
    let stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'instruction breakpoint');
    assert.equal(stop.pc, names.addr('store_copy'));
    assert.equal(await byte(counter), 3, 'the condition held on the third pass');

    // Hit count: update's breakpoint stops at its second hit from here, with counter at 4.
    await client.customRequest('setInstructionBreakpoints', { breakpoints: [] });
    await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'update', hitCondition: '2' }] });
    stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.pc, names.addr('update'));
    assert.equal(await byte(counter), 4);

    // A log point logs each pass with its value and does not stop; the breakpoint after it does. The
    // run starts where the last stopped, at update, whose instruction runs first without a stop or log.
    const logged = [];
    client.on('output', (event) => logged.push(event.body.output));
    await client.setFunctionBreakpointsRequest({
        breakpoints: [{ name: 'update', logMessage: 'counter={[counter]}' }, { name: 'add_counter', hitCondition: '== 3' }],
    });
    stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.pc, names.addr('add_counter'));
    assert.equal(await byte(counter), 7, 'add_counter\'s third hit from here, after three increments');
    assert.deepEqual(logged.filter((line) => line.startsWith('counter=')),
                     ['counter=$05 (5)\n', 'counter=$06 (6)\n']);

    // A condition that does not parse leaves the breakpoint unverified, with the parser's reason.
    const bad = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'update', condition: 'A ==' }] });
    assert.equal(bad.body.breakpoints[0].verified, false);
    assert.match(bad.body.breakpoints[0].message, /condition/);
    const unknown = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'no_such_label' }] });
    assert.equal(unknown.body.breakpoints[0].verified, false);
    assert.match(unknown.body.breakpoints[0].message, /no_such_label/);
});

test('a data breakpoint on a variable stops after the instruction that writes it', async () => {
    await launchStopped();
    const info = await client.dataBreakpointInfoRequest({ name: 'counter' });
    assert.deepEqual(info.body.accessTypes, ['read', 'write', 'readWrite']);
    const set = await client.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    // The first write is RESET_CONSOLE's clearing of work RAM, a STA $0300,X.
    let stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'data breakpoint');
    assert.match(stop.event.body.description, /write \$00 to \$0300 <counter>/);
    // With a condition, the first write that leaves 1 there: update's INC counter, the stop at the
    // point after it.
    await client.setDataBreakpointsRequest({
        breakpoints: [{ dataId: info.body.dataId, accessType: 'write', condition: '[counter] == 1' }],
    });
    stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'data breakpoint');
    assert.equal(stop.pc, names.addr('update') + 3);
    assert.equal(await byte(names.addr('counter')), 1);
    assert.match(stop.event.body.description, /write \$01 to \$0300 <counter>/);

    // copy is written only through its mirror at $0B01: a watch on copy's own address sees it.
    await client.setDataBreakpointsRequest({ breakpoints: [] });
    const copy = await client.dataBreakpointInfoRequest({ name: 'copy' });
    await client.setDataBreakpointsRequest({ breakpoints: [{ dataId: copy.body.dataId, accessType: 'write' }] });
    // Past the clearing of RAM already: the next write is the main loop's.
    const second = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(second.reason, 'data breakpoint');
    assert.equal(second.pc, names.addr('store_copy') + 6, 'after LDA counter and STA copy + $0800');

    // By address, as an editor's "data breakpoint at address" asks, over a range of bytes.
    const range = await client.dataBreakpointInfoRequest({ name: '0x0300', asAddress: true, bytes: 2 });
    assert.equal(range.body.dataId, '0x0300:2');
    assert.equal(range.body.description, '$0300 <counter> (2 bytes)');

    const register = await client.dataBreakpointInfoRequest({ name: 'A', variablesReference: 1 });
    assert.equal(register.body.dataId, null);
});

test('registers and flags are shown and set; memory is read and written', async () => {
    await launchStopped();
    const scopes = await client.scopesRequest({ frameId: 1 });
    const registers = scopes.body.scopes.find((scope) => scope.name === 'Registers');
    assert.ok(registers);
    assert.ok(scopes.body.scopes.find((scope) => scope.name === 'PPU registers'));

    await client.setVariableRequest({ variablesReference: registers.variablesReference, name: 'A', value: '$42' });
    const vars = await client.variablesRequest({ variablesReference: registers.variablesReference });
    const value = (name) => vars.body.variables.find((v) => v.name === name).value;
    assert.equal(value('A'), '$42 (66)');
    assert.match(value('PC'), new RegExp(`^\\$${names.addr('reset').toString(16).toUpperCase()} <reset>`));
    const flags = vars.body.variables.find((v) => v.name === 'P').variablesReference;
    await client.setVariableRequest({ variablesReference: flags, name: 'C', value: '1' });
    const flagVars = await client.variablesRequest({ variablesReference: flags });
    assert.equal(flagVars.body.variables.find((v) => v.name === 'C').value, '1');
    assert.deepEqual(flagVars.body.variables.map((v) => v.name), ['N', 'V', 'U', 'B', 'D', 'I', 'Z', 'C']);

    // 64 KB as the debugger sees it: work RAM through its mirror, the end of the address space cut.
    await client.customRequest('writeMemory', { memoryReference: reference(names.addr('counter')), data: Buffer.from([7, 9]).toString('base64') });
    assert.equal(await byte(names.addr('counter') + 0x0800), 7);
    const hover = await client.evaluateRequest({ expression: 'counter', context: 'hover' });
    assert.equal(hover.body.result, '$07 (7)');
    assert.equal(hover.body.memoryReference, reference(names.addr('counter')));
    const condition = await client.evaluateRequest({ expression: '[copy] == 9 && A == $42', context: 'watch' });
    assert.equal(condition.body.result, 'true');
    const end = await client.customRequest('readMemory', { memoryReference: '0xFFFA', count: 10 });
    assert.equal(Buffer.from(end.body.data, 'base64').length, 6);
    assert.equal(end.body.unreadableBytes, 4);
    // The vectors: nmi, reset, irq, low byte first.
    const vectors = Buffer.from(end.body.data, 'base64');
    assert.equal(vectors.readUInt16LE(2), names.addr('reset'));
});

test('disassemble gives exactly the instructions asked for, before and after an address', async () => {
    await launchStopped();
    const update = names.addr('update');
    const listing = await client.disassembleRequest({ memoryReference: reference(update), instructionOffset: -2,
                                                       instructionCount: 6, resolveSymbols: true });
    const instructions = listing.body.instructions;
    assert.equal(instructions.length, 6);
    // Before update: main_loop's JMP main_loop (3 bytes) and, before it, STA copy + $0800 (3 bytes).
    assert.equal(instructions[0].address, reference(update - 6));
    assert.match(instructions[0].instruction, /^STA \$0B01/);
    assert.match(instructions[1].instruction, /^JMP \$[0-9A-F]{4} <main_loop>/);
    assert.equal(instructions[2].address, reference(update));
    assert.equal(instructions[2].symbol, 'update');
    assert.match(instructions[2].instruction, /^INC \$0300 <counter>/);
    assert.equal(instructions[2].instructionBytes, 'EE 00 03');
    assert.match(instructions[3].instruction, /^JSR \$[0-9A-F]{4} <add_counter>/);

    // At the end of the address space the rest is filler.
    const last = await client.disassembleRequest({ memoryReference: '0xFFFE', instructionCount: 4 });
    assert.equal(last.body.instructions.length, 4);
    assert.equal(last.body.instructions[3].presentationHint, 'invalid');
});

test('the debug console runs nes-debug\'s commands', async () => {
    await launchStopped();
    const examine = await client.evaluateRequest({ expression: 'x counter 2', context: 'repl' });
    assert.match(examine.body.result, /^\$0300: 00 00 /);
    const stopped = client.waitForEvent('stopped');
    const until = await client.evaluateRequest({ expression: 'until store_copy', context: 'repl' });
    assert.match(until.body.result, /^[0-9A-F]{4} /);
    await stopped;
    assert.equal(await stoppedPc(client), names.addr('store_copy'));
    await assert.rejects(client.evaluateRequest({ expression: 'frobnicate', context: 'repl' }), /undefined command/);
    // No command runs for ever: one whose place is never reached gives up after a minute of console
    // time, and the session goes on.
    await assert.rejects(client.evaluateRequest({ expression: 'until $FFF0', context: 'repl' }), /Gave up after 3600 frames/);
    assert.ok(await stoppedPc(client));
});

test('pause stops a running console; restart resets it', async () => {
    await launchStopped();
    await client.continueRequest({ threadId: 1 });
    const stop = await stopAfter(client, () => client.pauseRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'pause');
    const restarted = await stopAfter(client, () => client.restartRequest({}));
    assert.equal(restarted.pc, names.addr('reset'));
});

test('terminate ends the program: exited and terminated, then the disconnect ends the process', async () => {
    await launchStopped();
    const exited = client.waitForEvent('exited');
    const terminated = client.waitForEvent('terminated');
    await client.terminateRequest({});
    assert.equal((await exited).body.exitCode, 0);
    await terminated;
    await assert.rejects(client.continueRequest({ threadId: 1 }), /terminated/);
});

test('an unknown request gets an error response and the session goes on', async () => {
    await launchStopped();
    await assert.rejects(client.customRequest('frobnicate'), /unknown request "frobnicate"/);
    assert.equal(await stoppedPc(client), names.addr('reset'));
});

// Going back through the history the launch keeps (30 seconds unless it says otherwise).
test('stepBack goes back an instruction, or over a call; reverseContinue to the last breakpoint passed', async () => {
    const { init } = await launchStopped();
    assert.equal(init.body.supportsStepBack, true);
    const update = names.addr('update');
    await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'update' }] });
    await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    // update: INC counter, JSR add_counter; two steps in, then back.
    await stopAfter(client, () => client.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    await stopAfter(client, () => client.stepInRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(await stoppedPc(client), names.addr('add_counter'));
    let stop = await stopAfter(client, () => client.stepBackRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.reason, 'step');
    assert.equal(stop.pc, update + 3);
    assert.match(stop.event.body.description, /^Stepped back to /);
    stop = await stopAfter(client, () => client.stepBackRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(stop.pc, update);
    assert.equal(await byte(names.addr('counter')), 0, 'before the INC: counter as it was');

    // On to update's second pass (counter 1 before its INC); back to the main loop's store_copy of the
    // first pass, where counter was 1.
    await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(await byte(names.addr('counter')), 1);
    await client.customRequest('setInstructionBreakpoints', { breakpoints: [{ instructionReference: reference(names.addr('store_copy')) }] });
    stop = await stopAfter(client, () => client.reverseContinueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'instruction breakpoint');
    assert.equal(stop.pc, names.addr('store_copy'));
    assert.equal(await byte(names.addr('counter')), 1);

    // A data breakpoint going back: the point before the instruction that wrote counter, update's INC.
    await client.customRequest('setInstructionBreakpoints', { breakpoints: [] });
    await client.setFunctionBreakpointsRequest({ breakpoints: [] });
    const info = await client.dataBreakpointInfoRequest({ name: 'counter' });
    await client.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }] });
    stop = await stopAfter(client, () => client.reverseContinueRequest({ threadId: 1 }));
    assert.equal(stop.reason, 'data breakpoint');
    assert.equal(stop.pc, update);
    assert.equal(await byte(names.addr('counter')), 0);

    // Forwards again from the past: the same run, the same write.
    stop = await stopAfter(client, () => client.continueRequest({ threadId: 1 }));
    assert.equal(stop.pc, update + 3);
    assert.equal(await byte(names.addr('counter')), 1);
});

test('at the start of the history stepBack says so; with none kept it is refused', async () => {
    await launchStopped();
    const stop = await stopAfter(client, () => client.stepBackRequest({ threadId: 1 }));
    assert.equal(stop.pc, names.addr('reset'));
    assert.equal(stop.event.body.description, 'No more reverse-execution history.');
});

test('a launch with no history refuses stepBack', async () => {
    await client.initializeRequest({ adapterID: 'nes' });
    const stopped = client.waitForEvent('stopped');
    await client.launchRequest({ program: rom, labels: builtRom('debug.labels'), stopOnEntry: true, history: 0 });
    await client.configurationDoneRequest();
    await stopped;
    await assert.rejects(client.stepBackRequest({ threadId: 1 }), /no history is kept/);
    await assert.rejects(client.reverseContinueRequest({ threadId: 1 }), /no history is kept/);
});

// With the debug file, the assembly source's lines: debug.s line 52 is update's INC counter, 53 its
// JSR add_counter, 46 the main loop's LDA counter after the JSR update of line 44.
test('with the debug file: a breakpoint on a line of debug.s, the call stack and steps by line', async () => {
    await client.initializeRequest({ adapterID: 'nes' });
    const initialized = client.waitForEvent('initialized');
    await client.launchRequest({ program: rom, debugFile: builtRom('debug.dbg') });
    await initialized;
    const source = sourceFile('debug.s');
    const set = await client.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: 51 }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    assert.equal(set.body.breakpoints[0].line, 52, '.proc update has no code: the next line has');
    let stop = await stopAfter(client, () => client.configurationDoneRequest());
    assert.equal(stop.reason, 'breakpoint');
    assert.equal(stop.pc, names.addr('update'));
    let stack = (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    assert.equal(stack[0].name, 'update');
    assert.equal(stack[0].line, 52);
    assert.equal(path.basename(stack[0].source.path), 'debug.s');
    assert.equal(stack[1].line, 44, 'called from the main loop\'s JSR update');
    // next by line runs the JSR whole; then out of update, back in the main loop.
    stop = await stopAfter(client, () => client.nextRequest({ threadId: 1 }));
    assert.equal((await client.stackTraceRequest({ threadId: 1 })).body.stackFrames[0].line, 53);
    await client.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
    stop = await stopAfter(client, () => client.stepOutRequest({ threadId: 1 }));
    stack = (await client.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    assert.equal(stack[0].line, 46);
    assert.equal(stop.pc, names.addr('store_copy'));
    // The assembler's variables in RAM are the globals.
    const scopes = (await client.scopesRequest({ frameId: 1 })).body.scopes;
    const globals = scopes.find((s) => s.name === 'Globals');
    const vars = (await client.variablesRequest({ variablesReference: globals.variablesReference })).body.variables;
    assert.equal(vars.find((v) => v.name === 'counter').value, '1');
    assert.equal(vars.find((v) => v.name === 'oam').memoryReference, reference(names.addr('oam')));
});
