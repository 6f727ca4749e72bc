// Microsoft's protocol client attached to the window program (nes-emulator --dap-port), driven by the
// window test (tests/window_test.cpp, WindowDap.*), which looks at the window's screenshots between the
// steps. Each step is announced on standard output as one line; before the next, the script waits for
// the test's go-ahead, a file named for that step in NES_DAP_SIGNALS. The protocol's own checks are made
// here: a failed one ends the script with status 1 and the reason on standard error.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient, labels, stoppedPc, stopAfter } = require('./support');

const port = Number(process.env.NES_DAP_PORT);
const signals = process.env.NES_DAP_SIGNALS;
const names = labels('debug.nes');

const say = (line) => process.stdout.write(line + '\n');
async function goAhead(step) {
    const file = path.join(signals, step);
    const deadline = Date.now() + 60000;
    while (!fs.existsSync(file)) {
        if (Date.now() > deadline)
            throw new Error(`no go-ahead for ${step}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

async function main() {
    const client = new DebugClient('unused', 'unused', 'nes');
    await client.start(port);
    client.defaultTimeout = 20000;
    const init = await client.initializeRequest({ adapterID: 'nes' });
    assert.equal(init.body.supportsTerminateRequest, false);
    assert.equal(init.body.supportsStepBack, true, 'the window keeps a history (--history)');
    const initialized = client.waitForEvent('initialized');
    const first = client.waitForEvent('stopped');
    await client.attachRequest({});
    await initialized;
    await client.configurationDoneRequest();
    // The window opens paused: the editor hears so.
    assert.equal((await first).body.reason, 'pause');
    say('attached');

    await client.continueRequest({ threadId: 1 });
    say('running');
    await goAhead('pause');
    const paused = await stopAfter(client, () => client.pauseRequest({ threadId: 1 }));
    assert.equal(paused.reason, 'pause');
    say(`paused ${paused.pc}`);

    await goAhead('continue');
    await client.continueRequest({ threadId: 1 });
    say('running again');

    await goAhead('break');
    const stopped = client.waitForEvent('stopped');
    const set = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'update' }] });
    assert.equal(set.body.breakpoints[0].verified, true);
    const hit = await stopped;
    assert.equal(hit.body.reason, 'function breakpoint');
    assert.equal(await stoppedPc(client), names.addr('update'));
    say('breakpoint');

    // Back one instruction: the main loop's JSR update.
    await goAhead('back');
    const back = await stopAfter(client, () => client.stepBackRequest({ threadId: 1, granularity: 'instruction' }));
    assert.equal(back.pc, names.addr('main_loop'), JSON.stringify(back.event.body));
    say(`stepped back ${back.pc}`);

    await goAhead('disconnect');
    await client.disconnectRequest({});
    say('disconnected');
}

main().then(() => process.exit(0), (error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exit(1);
});
