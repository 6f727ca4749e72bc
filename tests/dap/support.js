// What the adapter's tests share: where the programs and the built ROMs are (from CTest's environment),
// Microsoft's protocol client started on nes-debug --dap, and the names of a ROM's label file.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

let DebugClient;
try {
    ({ DebugClient } = require('@vscode/debugadapter-testsupport'));
} catch (error) {
    throw new Error('@vscode/debugadapter-testsupport is not installed in tests/dap/node_modules: ' +
                    'run scripts/install-deps.sh (npm ci in tests/dap)');
}

function required(name) {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run the tests through ctest`);
    return value;
}

const nesDebug = () => required('NES_DEBUG');
const nesEmulator = () => required('NES_EMULATOR');
const builtRom = (name) => path.join(required('NES_BUILT_ROMS_DIR'), name);
const sourceFile = (name) => path.join(required('NES_SOURCE_DIR'), 'tests', 'roms', name);

// The addresses of a built ROM's labels, from the label file ld65 wrote beside it ("al 00C123 .name").
function labels(rom) {
    const file = builtRom(rom).replace(/\.nes$/, '.labels');
    const names = new Map();
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const match = /^al ([0-9A-Fa-f]+) \.(\S+)$/.exec(line.trim());
        if (match && !names.has(match[2]))
            names.set(match[2], parseInt(match[1], 16));
    }
    return {
        addr(name) {
            if (!names.has(name))
                throw new Error(`${file} has no label ${name}`);
            return names.get(name);
        },
    };
}

// "0xC123", as the adapter writes memory references.
const reference = (addr) => '0x' + addr.toString(16).toUpperCase().padStart(4, '0');

// A client on a new nes-debug --dap. The test holds the process (`client.adapter`, with `exited`, a
// promise of its exit status) to see how it ends; its standard error is the test's.
async function startAdapter() {
    const adapter = spawn(nesDebug(), ['--dap'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const client = new DebugClient(nesDebug(), '--dap', 'nes');
    client.defaultTimeout = 20000;
    client.adapter = adapter;
    client.exited = new Promise((resolve) => adapter.on('exit', (code, signal) => resolve({ code, signal })));
    client.connect(adapter.stdout, adapter.stdin);
    return client;
}

// Ends a test's session: a disconnect, then the process's end, which must come by itself.
async function stopAdapter(client) {
    if (client.adapter.exitCode === null && client.adapter.signalCode === null)
        await client.disconnectRequest({}).catch(() => {});
    const timer = setTimeout(() => client.adapter.kill('SIGKILL'), 20000);
    const status = await client.exited;
    clearTimeout(timer);
    return status;
}

// The program counter of the stopped console, from its top frame.
async function stoppedPc(client) {
    const trace = await client.stackTraceRequest({ threadId: 1 });
    return parseInt(trace.body.stackFrames[0].instructionPointerReference, 16);
}

// Makes a request and waits for the stop it leads to (listening before the request goes, since the
// event may come in the same read as the response): the stopped event, its reason and the pc.
async function stopAfter(client, request) {
    const stopped = client.waitForEvent('stopped');
    await request();
    const event = await stopped;
    return { reason: event.body.reason, event, pc: await stoppedPc(client) };
}

module.exports = { DebugClient, nesDebug, nesEmulator, builtRom, sourceFile, labels, reference, startAdapter, stopAdapter,
                   stoppedPc, stopAfter };
