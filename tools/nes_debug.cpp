// nes-debug: a terminal debugger in the manner of gdb, with ld65's labels, on a console without a window.
#include <histedit.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "commands/debug_session.h"
#include "console/console.h"
#include "dap/dap_server.h"
#include "io/file.h"

namespace {

// The debugger that Ctrl-C interrupts while a command runs the console.
nes::Debugger* interruptible = nullptr;
volatile std::sig_atomic_t command_running = 0;

extern "C" void onInterrupt(int) {
    if (command_running && interruptible)
        interruptible->requestInterrupt();
}

const char* prompt(EditLine*) {
    return "(nes-debug) ";
}

// From here on, a Ctrl-C during a command stops the run at the next instruction.
void catchInterrupts(nes::DebugSession& session) {
    interruptible = &session.debugger();
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: Ctrl-C ends the wait for a line
    sigaction(SIGINT, &action, nullptr);
}

bool executeInterruptibly(nes::DebugSession& session, const std::string& line,
                          const std::string& where = "") {
    command_running = 1;
    const bool ok = session.execute(line, where);
    command_running = 0;
    return ok;
}

// Reads commands at a terminal until quit or the end of input (Ctrl-D), interrupts caught. A Ctrl-C at
// the prompt drops the line being typed.
int interactive(nes::DebugSession& session) {

    EditLine* editor = el_init("nes-debug", stdin, stdout, stderr);
    History* history_list = history_init();
    HistEvent event;
    history(history_list, &event, H_SETSIZE, 1000);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_SIGNAL, 1); // the terminal's settings put back around Ctrl-C, Ctrl-Z and the like
    el_set(editor, EL_HIST, history, history_list);
    el_set(editor, EL_PROMPT, prompt);

    session.execute("regs");
    while (!session.quitStatus()) {
        int count = 0;
        errno = 0;
        const char* line = el_gets(editor, &count);
        if (!line && count == -1 && errno == EINTR) {
            std::cout << std::endl;
            continue;
        }
        if (!line) {
            std::cout << std::endl;
            break;
        }
        std::string text = line;
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            text = session.repeatCommand();
        } else {
            history(history_list, &event, H_ENTER, line);
        }
        executeInterruptibly(session, text);
    }

    history_end(history_list);
    el_end(editor);
    return session.quitStatus().value_or(0);
}

} // namespace

int main(int argc, char** argv) {
    const nes::DebugArguments args = nes::parseDebugArguments({argv + 1, argv + argc});
    if (args.help || args.version) {
        std::cout << (args.help ? nes::debugHelp() : nes::versionText("nes-debug"));
        return 0;
    }
    if (!args.error.empty()) {
        std::cerr << "nes-debug: " << args.error << "\n" << nes::debugUsage();
        return 2;
    }

    if (args.dap) {
        // Standard output carries the protocol alone: anything else written to it goes to standard error.
        const int protocol_out = dup(STDOUT_FILENO);
        if (protocol_out < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::cerr << "nes-debug: cannot set up standard output for the protocol\n";
            return 1;
        }
        std::signal(SIGPIPE, SIG_IGN); // an editor gone is a failed write, not the end of the process
        return nes::serveDap(STDIN_FILENO, protocol_out);
    }

    nes::Console console;
    if (!console
             .loadChecked(args.rom,
                          args.verbose ? nes::LoaderMessages::ToStderr : nes::LoaderMessages::Failures)
             .ok)
        return 1;
    console.initGraphics();
    console.bus().ppu.setSpritesEnabled(args.sprites);
    console.reset();
    console.finishInstruction();

    // A label file that cannot be read ends the session before any command runs: the commands would
    // miss its names. Each file is read, so that every error is reported.
    nes::DebugSession session(console, std::cout, std::cerr);
    bool labels_read = true;
    for (const std::string& file : args.label_files)
        labels_read = session.loadLabels(file) && labels_read;
    if (!labels_read)
        return 1;
    session.debugger().keepHistory(args.history_seconds);
    for (const std::string& dir : args.directories)
        session.sourceFiles().addDirectory(dir);

    // The -ex commands first, in the order given, then the scripts. Before a session at the terminal,
    // Ctrl-C stops them as it stops the commands typed there; otherwise they are a script, which the
    // first command that fails ends, and no run may go on for ever.
    const bool at_terminal = args.scripts.empty() && !args.batch && isatty(STDIN_FILENO);
    session.setMaxFrames(args.max_frames.value_or(at_terminal ? 0 : nes::SCRIPT_MAX_FRAMES));
    if (at_terminal)
        catchInterrupts(session);
    for (std::size_t i = 0; i < args.commands.size() && !session.quitStatus(); i++) {
        if (!executeInterruptibly(session, args.commands[i], "-ex " + std::to_string(i + 1)) &&
            !at_terminal) {
            session.close();
            return session.exitStatus();
        }
    }
    if (session.quitStatus()) {
        session.close();
        return session.exitStatus();
    }

    if (!args.scripts.empty()) {
        for (const std::string& script : args.scripts) {
            std::vector<std::string> lines;
            std::string error;
            if (!nes::readTextFile(script, nes::SCRIPT_FILE, lines, error)) {
                std::cerr << "nes-debug: " << error << "\n";
                session.close();
                return 1;
            }
            session.executeScript(lines, script);
            if (session.quitStatus() || session.failed())
                break;
        }
        session.close();
        return session.exitStatus();
    }
    if (args.batch)
        return session.close() ? session.exitStatus() : 1;
    if (at_terminal) {
        const int status = interactive(session);
        return session.close() ? status : 1;
    }
    session.executeScript(std::cin, "stdin");
    session.close();
    return session.exitStatus();
}
