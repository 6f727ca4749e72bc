#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SFML/Graphics.hpp>

#include "architecture/Bus.h"
#include "console.h"

// Character size, in pixels, of every debug text item.
constexpr int32_t FONT_SIZE = 12;

// The window program: the console's picture on the left at double size, and beside it the CPU's
// registers and flags, a disassembly around the program counter and both pattern tables.
class NESApp {
  public:
    NESApp(uint32_t width, uint32_t height);

    void run();

  private:
    void handleEvents();
    void draw();

    static std::string hex(uint32_t value, uint8_t digits);
    void DrawString(int32_t left, int32_t top, const std::string& text, sf::Color color);
    void DrawCpu(int32_t left, int32_t top);
    void DrawCode(int32_t left, int32_t top, int32_t lines);

    sf::RenderWindow window;
    sf::Font font; // before texts: every queued text item refers to it
    std::vector<sf::Text> texts;
    sf::Clock frame_clock;

  public:
    Bus bus;
    nes_tools::Console console{bus}; // drives `bus`
    std::map<uint16_t, std::string> code_map;

  private:
    bool running = false;
    float residual_time = 0.0f; // seconds of emulated time ahead of (> 0) or behind (<= 0) the wall clock
    uint8_t selected_palette = 0;
};

namespace {

// One frame of the NTSC console, 1/60 s, as the nearest single-precision value.
constexpr float FRAME = 0.016666668f;

struct ButtonKey {
    sf::Keyboard::Key key;
    uint8_t bit;
};

// Controller 1: the console shifts the byte out bit 7 first, in the order A, B, Select, Start, Up, Down,
// Left, Right.
constexpr std::array<ButtonKey, 8> BUTTON_KEYS = {{
    {sf::Keyboard::X, 0x80},     // A
    {sf::Keyboard::Z, 0x40},     // B
    {sf::Keyboard::A, 0x20},     // Select
    {sf::Keyboard::S, 0x10},     // Start
    {sf::Keyboard::Up, 0x08},    // Up
    {sf::Keyboard::Down, 0x04},  // Down
    {sf::Keyboard::Left, 0x02},  // Left
    {sf::Keyboard::Right, 0x01}, // Right
}};

} // namespace

NESApp::NESApp(uint32_t width, uint32_t height)
    : window(sf::VideoMode(width, height, 32), "NES emulator", sf::Style::Default, sf::ContextSettings()) {
    window.setFramerateLimit(30);
    if (!font.loadFromFile("arial.ttf"))
        std::cerr << "Failed to load font\n";
    bus.ppu.initGraphics(&window);
}

void NESApp::run() {
    while (window.isOpen()) {
        handleEvents();

        // The keyboard state is the whole display's, so keys typed into another program would press
        // buttons too: the controller follows the keys only while this window has the focus.
        uint8_t buttons = 0x00;
        if (window.hasFocus()) {
            for (const ButtonKey& button : BUTTON_KEYS) {
                if (sf::Keyboard::isKeyPressed(button.key))
                    buttons |= button.bit;
            }
        }
        console.setButtons(0, buttons);

        if (running) {
            const float elapsed = frame_clock.restart().asSeconds();
            if (residual_time > 0.0f) {
                residual_time -= elapsed;
            } else {
                // At most one frame a pass; the balance carries what is left over to the next pass.
                residual_time = (FRAME - elapsed) + residual_time;
                console.runFrame();
            }
        }

        draw();
    }
}

void NESApp::handleEvents() {
    sf::Event event;
    while (window.pollEvent(event)) {
        if (event.type == sf::Event::Closed) {
            window.close();
        } else if (event.type == sf::Event::KeyPressed) {
            switch (event.key.code) {
            case sf::Keyboard::C: console.stepInstruction(); break;
            case sf::Keyboard::F: console.stepFrame(); break;
            case sf::Keyboard::R: console.reset(); break;
            case sf::Keyboard::Space: running = !running; break;
            case sf::Keyboard::P: selected_palette = (selected_palette + 1) & 0x07; break;
            default: break;
            }
        }
    }
}

std::string NESApp::hex(uint32_t value, uint8_t digits) {
    std::string text(digits, '0');
    for (int i = digits - 1; i >= 0; i--, value >>= 4)
        text[i] = "0123456789ABCDEF"[value & 0xF];
    return text;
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

    // The rows after the current instruction, stopping at the end of the listing.
    auto next = current;
    for (int32_t row = middle; row < top + lines * 10;) {
        row += 10;
        if (next != code_map.end() && ++next != code_map.end())
            DrawString(left, row, next->second, sf::Color::White);
    }

    // The rows before it, nearest first, stopping at the start of the listing.
    auto previous = current;
    for (int32_t row = middle; row > top;) {
        row -= 10;
        if (previous != code_map.begin()) {
            --previous;
            DrawString(left, row, previous->second, sf::Color::White);
        }
    }
}

void NESApp::draw() {
    window.clear(sf::Color::Black);

    DrawCpu(516, 2);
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

    window.display();
}

int main() {
    const nes_tools::LoadResult rom =
        nes_tools::loadCartridge("nestest.nes", nes_tools::LoaderMessages::AsIs);
    NESApp app(1000, 500);
    app.console.insert(rom.cart);
    app.code_map = app.bus.cpu.disassemble(0x0000, 0xFFFF);
    app.console.reset();
    app.run();
    return 0;
}
