#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <SFML/Graphics.hpp>

#include "architecture/Bus.h"
#include "cli/command_line.h"
#include "console/buttons.h"
#include "console/console.h"
#include "console/state_file.h"
#include "dap/dap_server.h"
#include "debugger/debugger.h"
#include "debugger/memory.h"
#include "io/file.h"
#include "io/text.h"
#include "symbols/source_files.h"
#include "ui/view_window.h"
#include "ui/window_arguments.h"
#include "views/disassembly.h"
#include "views/image_font.h"
#include "views/window_views.h"

// Character size, in pixels, of every debug text item.
constexpr int32_t FONT_SIZE = 12;

class NESApp;

// What the editor protocol drives in the window program (--dap-port): the window's running, and its
// status line for the stops. It forwards to the app, which has no base class of its own.
class EditorHost final : public nes::DapHost {
  public:
    explicit EditorHost(NESApp& owner) : app(owner) {}
    bool isRunning() const override;
    void setRunning(bool on) override;
    void showStop(const std::string& text) override;

  private:
    NESApp& app;
};

// The window program: the console's picture on the left at double size, and beside it the CPU's
// registers and flags, a disassembly around the program counter and both pattern tables. With
// --dap-port, an editor drives the same debugger through the Debug Adapter Protocol: the app runs the
// console while the editor lets it.
class NESApp {
  public:
    NESApp(uint32_t width, uint32_t height, const std::string& font_file = "arial.ttf");

    void run();

    bool isRunning() const { return running; }
    void setRunning(bool on) { running = on; }
    void showStop(const std::string& text) { stop_reason = text; }

    // Shows messages of what could not be loaded (one a line) in the status line.
    void reportLoadFailures(const std::string& messages);

    // Where F5 saves the console's state and F9 loads it.
    std::string state_file;

  private:
    void handleEvents();
    void handleKey(sf::Keyboard::Key key);
    void handleMemoryKey(const sf::Event::KeyEvent& key);
    void step(nes::StopReason (nes::Debugger::*how)(uint64_t));
    void stepBack();
    void saveState();
    void loadState();
    void showStop(const nes::StopReason& stop);
    // The window's own keys stopped or ran the console: an editor attached hears of it.
    void tellEditor(const nes::StopReason& stop);
    nes::DapSession* editor() { return dap ? dap->session() : nullptr; }
    bool hasFocus() const;
    void draw();
    void drawStatusLine();
    void drawViews();

    static std::string hex(uint32_t value, uint8_t digits);
    void DrawString(int32_t left, int32_t top, const std::string& text, sf::Color color);
    void DrawCpu(int32_t left, int32_t top);
    void DrawCode(int32_t left, int32_t top, int32_t lines);
    void DrawSource(int32_t left, int32_t top, int32_t lines);
    std::string stopText(const nes::StopReason& stop);

    sf::RenderWindow window;
    std::string font_bytes; // the font file, which `font` reads from while it lives
    sf::Font font;          // before texts: every queued text item refers to it
    std::vector<sf::Text> texts;
    // The code view's rows (their tops) whose instruction has a breakpoint, marked in the margin to the
    // left of the text: on the cyan current row as on the red others.
    std::vector<int32_t> marked_rows;
    sf::RectangleShape breakpoint_mark;
    sf::Clock frame_clock;

  public:
    Bus bus;
    nes::Console console{bus};       // drives `bus`
    nes::Debugger debugger{console}; // breakpoints, watchpoints, the steps over and out
    std::map<uint16_t, std::string> code_map;
    nes::SourceFiles sources; // of the debug file, for the code view's source lines
    EditorHost editor_host{*this};
    std::unique_ptr<nes::DapServer> dap; // --dap-port

  private:
    bool running = false;
    float residual_time = 0.0f; // seconds of emulated time ahead of (> 0) or behind (<= 0) the wall clock
    uint8_t selected_palette = 0;
    bool show_source = false; // the code view shows source lines (L) instead of the disassembly

    // The status line below the picture, and the text of the extra views, drawn into images.
    nes::ImageFont view_font;
    std::string load_failures; // what the loaders reported
    bool font_failed = false;
    // Why a breakpoint, a watchpoint or a step (N, O) last stopped the console, or what B last did.
    std::string stop_reason;
    sf::Image status_image;
    sf::Texture status_texture;
    sf::Sprite status_sprite;

    // The memory view (M) and the PPU view (V), each in a window of its own.
    ViewWindow memory_window{"NES emulator: memory", window};
    nes::MemoryView memory_view;
    ViewWindow ppu_window{"NES emulator: PPU", window};
    nes::PpuView ppu_view;
};

namespace {

// One frame of the NTSC console, 1/60 s, as the nearest single-precision value.
constexpr float FRAME = 0.016666668f;

// How far a step over or out may run, in frames of console time (two seconds), before it stops where
// it is: stepping out of a program's main loop, which never returns, would otherwise hold the window.
constexpr uint64_t STEP_FRAMES = 120;

// A breakpoint's mark fills the four pixels between the picture (512 wide) and the code view's text.
constexpr int32_t BREAKPOINT_MARK_LEFT = 512;

struct ButtonKey {
    sf::Keyboard::Key key;
    uint8_t bit;
};

// Controller 1: the console shifts the byte out bit 7 first, in the order A, B, Select, Start, Up, Down,
// Left, Right.
constexpr std::array<ButtonKey, 8> BUTTON_KEYS = {{
    {sf::Keyboard::X, nes::BUTTON_A},
    {sf::Keyboard::Z, nes::BUTTON_B},
    {sf::Keyboard::A, nes::BUTTON_SELECT},
    {sf::Keyboard::S, nes::BUTTON_START},
    {sf::Keyboard::Up, nes::BUTTON_UP},
    {sf::Keyboard::Down, nes::BUTTON_DOWN},
    {sf::Keyboard::Left, nes::BUTTON_LEFT},
    {sf::Keyboard::Right, nes::BUTTON_RIGHT},
}};

// The frame of a view that is open, for the other to open clear of it.
std::vector<nes::ScreenRect> framesOf(const ViewWindow& view) {
    if (const std::optional<nes::ScreenRect> frame = view.frame())
        return {*frame};
    return {};
}

} // namespace

bool EditorHost::isRunning() const {
    return app.isRunning();
}
void EditorHost::setRunning(bool on) {
    app.setRunning(on);
}
void EditorHost::showStop(const std::string& text) {
    app.showStop(text);
}

NESApp::NESApp(uint32_t width, uint32_t height, const std::string& font_file)
    : window(sf::VideoMode(width, height, 32), "NES emulator", sf::Style::Default, sf::ContextSettings()) {
    window.setFramerateLimit(30);
    // The font is read through the one reader, which refuses a FIFO or a device rather than wait on it;
    // SFML reads the bytes from memory as long as the font lives.
    nes::InputFile font_input(font_file, nes::FONT_FILE.max_bytes);
    if (!font_input.readAll(font_bytes) || !font.loadFromMemory(font_bytes.data(), font_bytes.size())) {
        std::cerr << "Failed to load font\n";
        font_failed = true;
    }
    bus.ppu.initGraphics(&window);

    // The status line has to be readable when the font is the thing that failed.
    if (!view_font.load(font_file, FONT_SIZE))
        view_font.load(nes::fallbackFontPath(), FONT_SIZE);
    status_texture.create(nes::STATUS_LINE_WIDTH, nes::STATUS_LINE_HEIGHT);
    status_sprite.setTexture(status_texture, true);
    status_sprite.setPosition(0.0f, 482.0f);
    breakpoint_mark.setSize({4.0f, 8.0f});
    breakpoint_mark.setFillColor(sf::Color::Red);
}

void NESApp::reportLoadFailures(const std::string& messages) {
    std::size_t start = 0;
    while (start < messages.size()) {
        const std::size_t end = std::min(messages.find('\n', start), messages.size());
        if (end > start)
            load_failures += (load_failures.empty() ? "" : "   ") + messages.substr(start, end - start);
        start = end + 1;
    }
}

void NESApp::run() {
    while (window.isOpen()) {
        handleEvents();
        if (dap)
            dap->poll(); // never waits: what the editor sent is answered, then the pass goes on

        // The keyboard state is the whole display's, so keys typed into another program would press
        // buttons too: the controller follows the keys only while a window of this program has the focus.
        // The focus is asked after the keys are read, so that a key pressed once the focus has gone
        // elsewhere is never taken, however the two reads fall around the change.
        uint8_t buttons = 0x00;
        for (const ButtonKey& button : BUTTON_KEYS) {
            if (sf::Keyboard::isKeyPressed(button.key))
                buttons |= button.bit;
        }
        // With a history, the buttons are recorded; in the past, the recorded ones are replayed instead.
        const uint8_t held = hasFocus() ? buttons : 0x00;
        if (!debugger.history())
            console.setButtons(0, held);
        else if (!debugger.replaying())
            debugger.setButtons(0, held);

        if (running) {
            const float elapsed = frame_clock.restart().asSeconds();
            if (residual_time > 0.0f) {
                residual_time -= elapsed;
            } else {
                // At most one frame a pass; the balance carries what is left over to the next pass.
                residual_time = (FRAME - elapsed) + residual_time;
                if (debugger.breakpoints().empty() && debugger.watchpoints().empty() && !debugger.history())
                    console.runFrame();
                else
                    showStop(debugger.runFrame()); // the same frame, unless a stop ends it first
            }
        }

        draw();
        drawViews();
    }
}

bool NESApp::hasFocus() const {
    return window.hasFocus() || memory_window.hasFocus() || ppu_window.hasFocus();
}

void NESApp::handleEvents() {
    sf::Event event;
    while (window.pollEvent(event)) {
        if (event.type == sf::Event::Closed) {
            window.close();
        } else if (event.type == sf::Event::KeyPressed) {
            handleKey(event.key.code);
        }
    }

    // The views take the same keys, so that the console can be stepped from whichever has the focus.
    memory_window.handleEvents([this](const sf::Event& view_event) {
        if (view_event.type == sf::Event::KeyPressed) {
            handleMemoryKey(view_event.key);
        } else if (view_event.type == sf::Event::MouseWheelScrolled &&
                   view_event.mouseWheelScroll.wheel == sf::Mouse::VerticalWheel) {
            // A turn of the wheel away from the user (a positive delta) scrolls towards 0x0000.
            memory_view.scroll(view_event.mouseWheelScroll.delta > 0 ? -1 : 1);
        }
    });
    ppu_window.handleEvents([this](const sf::Event& view_event) {
        if (view_event.type == sf::Event::KeyPressed)
            handleKey(view_event.key.code);
    });
}

// The memory view's own keys: Page Up and Page Down a screenful, with Shift 4 KB; Home and End either end;
// 0 to 7 the start of each 8 KB of the CPU's address space (work RAM, the PPU's registers, the ports,
// cartridge RAM, then program memory from 0x8000). The others are the main window's.
void NESApp::handleMemoryKey(const sf::Event::KeyEvent& key) {
    const int screen = static_cast<int>(nes::MemoryView::ROWS);
    constexpr uint16_t REGION_BYTES = 0x2000;
    if (key.code == sf::Keyboard::PageUp && key.shift)
        memory_view.jumpBlocks(-1);
    else if (key.code == sf::Keyboard::PageDown && key.shift)
        memory_view.jumpBlocks(1);
    else if (key.code == sf::Keyboard::PageUp)
        memory_view.scroll(-screen);
    else if (key.code == sf::Keyboard::PageDown)
        memory_view.scroll(screen);
    else if (key.code == sf::Keyboard::Home)
        memory_view.moveTo(0x0000);
    else if (key.code == sf::Keyboard::End)
        memory_view.moveTo(nes::MemoryView::LAST_FIRST);
    else if (key.code >= sf::Keyboard::Num0 && key.code <= sf::Keyboard::Num7)
        memory_view.moveTo(static_cast<uint16_t>((key.code - sf::Keyboard::Num0) * REGION_BYTES));
    else
        handleKey(key.code);
}

void NESApp::handleKey(sf::Keyboard::Key key) {
    switch (key) {
    case sf::Keyboard::C:
        stop_reason.clear();
        // In the past, through the debugger, which makes the recorded changes again on the way.
        if (debugger.replaying())
            showStop(debugger.stepInstruction());
        else
            console.stepInstruction();
        tellEditor({.kind = nes::StopReason::Kind::StepDone});
        break;
    case sf::Keyboard::F:
        stop_reason.clear();
        if (debugger.replaying())
            showStop(debugger.runFrames(1));
        else
            console.stepFrame();
        tellEditor({.kind = nes::StopReason::Kind::StepDone});
        break;
    case sf::Keyboard::R:
        stop_reason.clear();
        debugger.reset();
        tellEditor({.kind = nes::StopReason::Kind::StepDone});
        break;
    case sf::Keyboard::BackSpace: stepBack(); break;
    case sf::Keyboard::F5: saveState(); break;
    case sf::Keyboard::F9: loadState(); break;
    case sf::Keyboard::Space:
        stop_reason.clear();
        running = !running;
        if (editor() && running)
            editor()->reportContinued();
        else
            tellEditor({.kind = nes::StopReason::Kind::Interrupted});
        break;
    case sf::Keyboard::P: selected_palette = (selected_palette + 1) & 0x07; break;
    case sf::Keyboard::B: stop_reason = nes::toggleAndDescribe(debugger, bus.cpu.pc); break;
    case sf::Keyboard::N: step(&nes::Debugger::stepOver); break;
    case sf::Keyboard::O: step(&nes::Debugger::stepOut); break;
    case sf::Keyboard::G:
        stop_reason.clear();
        running = true;
        if (editor())
            editor()->reportContinued();
        break;
    case sf::Keyboard::M:
        memory_window.toggle({nes::MemoryView::WIDTH, nes::MemoryView::HEIGHT}, framesOf(ppu_window));
        break;
    case sf::Keyboard::V:
        ppu_window.toggle({nes::PpuView::WIDTH, nes::PpuView::HEIGHT}, framesOf(memory_window));
        break;
    case sf::Keyboard::L: show_source = !show_source && debugger.labels().debugInfo() != nullptr; break;
    default: break;
    }
}

// A step pauses the console and leaves it between instructions, where it got to.
void NESApp::step(nes::StopReason (nes::Debugger::*how)(uint64_t)) {
    running = false;
    const nes::StopReason stop = (debugger.*how)(STEP_FRAMES);
    stop_reason = stopText(stop);
    tellEditor(stop);
}

// Backspace: one instruction back (the reverse of C), when a history is kept.
void NESApp::stepBack() {
    running = false;
    if (!debugger.history()) {
        stop_reason = "No history to step back into (--history)";
        return;
    }
    const nes::StopReason stop = debugger.reverseStepInstruction();
    stop_reason = nes::describeStop(stop, debugger.labels());
    tellEditor(stop);
}

void NESApp::saveState() {
    const std::string error = nes::saveStateFile(console, state_file);
    stop_reason = error.empty() ? "State saved to " + state_file : "State not saved: " + error;
}

// The state is put back through the debugger, so that a history records the change.
void NESApp::loadState() {
    running = false;
    const nes::StateRead read = nes::readStateFile(console, state_file);
    if (!read.snapshot) {
        stop_reason = "State not loaded: " + read.error;
        return;
    }
    debugger.restore(*read.snapshot);
    stop_reason = "State loaded from " + state_file;
    tellEditor({.kind = nes::StopReason::Kind::StepDone});
}

// A breakpoint or a watchpoint pauses the console and says so. With an editor attached, the editor's
// log points and hit counts decide whether it pauses.
void NESApp::showStop(const nes::StopReason& stop) {
    if (stop.kind == nes::StopReason::Kind::FramesDone || stop.kind == nes::StopReason::Kind::StepDone)
        return;
    if (editor()) {
        editor()->reportStop(stop);
        return;
    }
    running = false;
    stop_reason = stopText(stop);
}

// The stop as describeStop words it, and the source line where the debug file has one: ", tally.c:58".
std::string NESApp::stopText(const nes::StopReason& stop) {
    std::string text = nes::describeStop(stop, debugger.labels());
    const nes::DebugInfo* info = debugger.labels().debugInfo();
    if (const nes::DebugInfo::Line* line = info ? info->lineAt(stop.pc) : nullptr) {
        const std::string& file = info->file(line->file)->name;
        text += ", " + file.substr(file.find_last_of("/\\") + 1) + ":" + std::to_string(line->line);
    }
    return text;
}

void NESApp::tellEditor(const nes::StopReason& stop) {
    if (!editor())
        return;
    nes::StopReason at = stop;
    at.pc = bus.cpu.pc;
    const std::string shown = stop_reason;
    editor()->reportStop(at);
    stop_reason = shown; // the window's keys keep their own status line
}

std::string NESApp::hex(uint32_t value, uint8_t digits) {
    return nes::hex(value, digits);
}

void NESApp::DrawString(int32_t left, int32_t top, const std::string& text, sf::Color color) {
    sf::Text item(text, font, FONT_SIZE);
    item.setPosition(static_cast<float>(left), static_cast<float>(top));
    item.setFillColor(color);
    texts.push_back(item);
}

void NESApp::DrawCpu(int32_t left, int32_t top) {
    const uint8_t status = bus.cpu.status;
    const auto flag_colour = [status](uint8_t bit) {
        return (status & bit) ? sf::Color::Green : sf::Color::Red;
    };

    DrawString(left, top, "STATUS:", sf::Color::White);
    DrawString(left + 64, top, "N", flag_colour(CPU6502::N));
    DrawString(left + 80, top, "V", flag_colour(CPU6502::V));
    DrawString(left + 96, top, "-", flag_colour(CPU6502::U));
    DrawString(left + 112, top, "B", flag_colour(CPU6502::B));
    DrawString(left + 128, top, "D", flag_colour(CPU6502::D));
    DrawString(left + 144, top, "I", flag_colour(CPU6502::I));
    DrawString(left + 160, top, "Z", flag_colour(CPU6502::Z));
    DrawString(left + 178, top, "C", flag_colour(CPU6502::C));
    DrawString(left, top + 10, "PC: $" + hex(bus.cpu.pc, 4), sf::Color::White);
    DrawString(left, top + 20, "A: $" + hex(bus.cpu.a, 2) + "  [" + std::to_string(bus.cpu.a) + "]",
               sf::Color::White);
    DrawString(left, top + 30, "X: $" + hex(bus.cpu.x, 2) + "  [" + std::to_string(bus.cpu.x) + "]",
               sf::Color::White);
    DrawString(left, top + 40, "Y: $" + hex(bus.cpu.y, 2) + "  [" + std::to_string(bus.cpu.y) + "]",
               sf::Color::White);
    DrawString(left, top + 50, "Stack P: $" + hex(bus.cpu.sp, 4), sf::Color::White);
}

void NESApp::DrawCode(int32_t left, int32_t top, int32_t lines) {
    const auto current = code_map.find(bus.cpu.pc);
    if (current == code_map.end())
        return;

    const int32_t middle = top + (lines >> 1) * 10;
    DrawString(left, middle, current->second, sf::Color::Cyan);

    // Instructions with a breakpoint stand out in red, with a mark in the margin that the current one
    // shows too.
    const auto colour = [this](uint16_t addr, int32_t row) {
        if (!debugger.breakpointAt(addr))
            return sf::Color::White;
        marked_rows.push_back(row);
        return sf::Color::Red;
    };
    colour(current->first, middle);

    // The rows after the current instruction, stopping at the end of the listing.
    auto next = current;
    for (int32_t row = middle; row < top + lines * 10;) {
        row += 10;
        if (next != code_map.end() && ++next != code_map.end())
            DrawString(left, row, next->second, colour(next->first, row));
    }

    // The rows before it, nearest first, stopping at the start of the listing.
    auto previous = current;
    for (int32_t row = middle; row > top;) {
        row -= 10;
        if (previous != code_map.begin()) {
            --previous;
            DrawString(left, row, previous->second, colour(previous->first, row));
        }
    }
}

// The source lines around pc's line, that line in cyan in the middle row as the disassembly has the
// current instruction, lines with a breakpoint in red and marked in the margin.
void NESApp::DrawSource(int32_t left, int32_t top, int32_t lines) {
    constexpr std::size_t MOST_CHARACTERS = 78; // what the view's width holds
    const nes::DebugInfo* info = debugger.labels().debugInfo();
    const nes::DebugInfo::Line* current = info ? info->lineAt(bus.cpu.pc) : nullptr;
    const int32_t middle_row = lines >> 1;
    if (!current) {
        DrawString(left, top + middle_row * 10, "$" + hex(bus.cpu.pc, 4) + ": no source line here",
                   sf::Color::Cyan);
        return;
    }
    const nes::SourceText* text = sources.find(*info, current->file);
    std::set<uint32_t> marked;
    for (const nes::Breakpoint& b : debugger.breakpoints()) {
        if (const nes::DebugInfo::Line* at = info->lineAt(b.addr); at && at->file == current->file)
            marked.insert(at->line);
    }
    for (int32_t row = 0; row < lines; row++) {
        const int64_t number = int64_t{current->line} + row - middle_row;
        const bool is_current = number == current->line;
        std::string shown;
        if (text && number >= 1 && number <= static_cast<int64_t>(text->lines.size())) {
            for (const char c : text->lines[static_cast<std::size_t>(number - 1)])
                shown += c == '\t' ? std::string(4 - shown.size() % 4, ' ') : std::string(1, c);
        } else if (!is_current) {
            continue;
        } else {
            shown = "(" + info->file(current->file)->name + " not found)";
        }
        std::string row_text = std::to_string(number) + "  " + shown;
        row_text.resize(std::min(row_text.size(), MOST_CHARACTERS));
        const bool has_breakpoint = marked.count(static_cast<uint32_t>(number)) != 0;
        const sf::Color colour = is_current       ? sf::Color::Cyan
                                 : has_breakpoint ? sf::Color::Red
                                                  : sf::Color::White;
        // A line with a breakpoint has the disassembly's mark in the margin, the current line too.
        if (has_breakpoint)
            marked_rows.push_back(top + row * 10);
        DrawString(left, top + row * 10, row_text, colour);
    }
}

void NESApp::draw() {
    window.clear(sf::Color::Black);

    DrawCpu(516, 2);
    if (show_source)
        DrawSource(516, 72, 26);
    else
        DrawCode(516, 72, 26);

    sf::Sprite& screen = bus.ppu.getScreen();
    screen.setScale(2.0f, 2.0f);

    sf::Sprite& pattern0 = bus.ppu.getPatternTable(0, selected_palette);
    pattern0.setPosition(516.0f, 348.0f);
    window.draw(pattern0);
    sf::Sprite& pattern1 = bus.ppu.getPatternTable(1, selected_palette);
    pattern1.setPosition(648.0f, 348.0f);
    window.draw(pattern1);

    window.draw(screen);

    for (const sf::Text& text : texts)
        window.draw(text);
    texts.clear(); // keeps its storage for the next frame
    for (const int32_t row : marked_rows) {
        breakpoint_mark.setPosition(static_cast<float>(BREAKPOINT_MARK_LEFT), static_cast<float>(row + 4));
        window.draw(breakpoint_mark);
    }
    marked_rows.clear();

    drawStatusLine();

    window.display();
}

void NESApp::drawStatusLine() {
    std::string failures = load_failures;
    if (font_failed)
        failures += (failures.empty() ? "" : "   ") + std::string("Failed to load font");
    if (failures.empty() && stop_reason.empty())
        return; // nothing to say: the strip stays black
    nes::drawStatusLine(view_font, failures, stop_reason, status_image);
    status_texture.update(status_image);
    window.draw(status_sprite);
}

void NESApp::drawViews() {
    if (memory_window.isOpen())
        memory_window.show(memory_view.draw(bus, view_font));
    if (ppu_window.isOpen())
        ppu_window.show(ppu_view.draw(bus.ppu, view_font));
}

namespace {

int usageError(const std::string& message) {
    std::cerr << "nes-emulator: " << message << "\n" << nes::windowUsage();
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const nes::WindowArguments args =
        nes::parseWindowArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help || args.version) {
        std::cout << (args.help ? nes::windowHelp() : nes::versionText("nes-emulator"));
        return 0;
    }
    if (!args.error.empty())
        return usageError(args.error);
    const nes::WindowOptions& options = args.options;

    // Labels first: the locations may name them, and a location that is none is a bad argument.
    nes::Labels labels;
    std::vector<std::string> label_errors;
    for (const std::string& file : options.labels) {
        for (const std::string& error : labels.load(file)) {
            std::cerr << error << "\n";
            label_errors.push_back(error);
        }
    }
    const nes::WindowStops stops = nes::resolveStops(options, labels);
    if (!stops.error.empty())
        return usageError(stops.error);

    // The desktop menu's entry asks for the installed demo ROM, found from where the program itself is.
    std::string rom_file = options.rom;
    if (options.demo) {
        std::error_code error; // an empty path then, and the load failure names the relative path
        rom_file = nes::installedDemoRom(std::filesystem::read_symlink("/proc/self/exe", error).string());
    }
    const nes::LoadResult rom =
        nes::loadCheckedCartridge(rom_file, nes::LoaderMessages::AsIs, nes::ImageCheck::Report);
    NESApp app(1000, 500, options.font);
    app.reportLoadFailures(rom.errors);
    // The status line has room for one of them; standard error has them all.
    if (!label_errors.empty()) {
        const std::size_t more = label_errors.size() - 1;
        app.reportLoadFailures(label_errors.front() +
                               (more ? " (and " + std::to_string(more) + " more on standard error)" : ""));
    }
    app.debugger.labels() = std::move(labels);
    for (const std::string& dir : options.directories)
        app.sources.addDirectory(dir);
    for (const uint16_t addr : stops.breaks)
        app.debugger.addBreakpoint(addr);
    for (const nes::WatchRange& watch : stops.watches)
        app.debugger.addWatchpoint(nes::WatchKind::Write, watch.addr, watch.length);
    app.console.insert(rom.cart);
    app.bus.ppu.setSpritesEnabled(options.sprites);
    app.debugger.labels().resolveImports([&app](uint16_t addr) { return nes::readByte(app.bus, addr); });
    app.code_map = app.bus.cpu.disassemble(0x0000, 0xFFFF);
    // With labels, the code view names the addresses the instructions use.
    if (!app.debugger.labels().empty()) {
        for (auto& [addr, line] : app.code_map)
            line = nes::labelOperand(line, app.debugger.labels());
    }
    app.console.reset();
    app.state_file = nes::stateFilePath(options, rom_file);
    app.debugger.keepHistory(options.history_seconds);
    if (options.dap_port) {
        app.dap = std::make_unique<nes::DapServer>(app.editor_host, app.debugger, *options.dap_port);
        if (!app.dap->listening()) {
            std::cerr << "nes-emulator: " << app.dap->error() << "\n";
            return 1;
        }
        std::cerr << "nes-emulator: debug adapter on 127.0.0.1:" << app.dap->port() << std::endl;
    }
    app.run();
    return 0;
}
