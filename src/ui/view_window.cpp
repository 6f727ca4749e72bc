#include "view_window.h"

#include <algorithm>
#include <cstdint>

// After SFML: Xlib's macros (None, Status, ...) would clash with names in its headers.
#include <X11/Xlib.h>

namespace nes {

namespace {

int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
    const int64_t width = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
    const int64_t height = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

// The start of a stretch of `length` moved onto the screen's stretch where it fits; one longer than the
// screen starts at the screen's start.
int clampInto(int start, int length, int screen_start, int screen_length) {
    return std::max(screen_start, std::min(start, screen_start + screen_length - length));
}

// The window on the screen with the frame a window manager has put round it (the top-level window that
// holds it), or without one when the display cannot be asked.
ScreenRect windowFrame(const sf::Window& window) {
    const sf::Vector2i position = window.getPosition();
    const sf::Vector2u size = window.getSize();
    const ScreenRect plain{position.x, position.y, static_cast<int>(size.x), static_cast<int>(size.y)};
    Display* const display = XOpenDisplay(nullptr);
    if (!display)
        return plain;
    ::Window top = window.getSystemHandle();
    while (true) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        top = parent;
    }
    XWindowAttributes attributes{};
    ScreenRect frame = plain;
    if (XGetWindowAttributes(display, top, &attributes))
        frame = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                 attributes.height + 2 * attributes.border_width};
    XCloseDisplay(display);
    return frame;
}

} // namespace

sf::Vector2i viewPosition(const ScreenRect& screen, const ScreenRect& frame, sf::Vector2u size,
                          const std::vector<ScreenRect>& others) {
    const int width = static_cast<int>(size.x);
    const int height = static_cast<int>(size.y);
    std::vector<int> lefts{frame.left};
    std::vector<int> tops{frame.top};
    lefts.reserve(others.size() + 1);
    tops.reserve(others.size() + 1);
    for (const ScreenRect& other : others) {
        lefts.push_back(other.left + other.width);
        tops.push_back(other.top + other.height);
    }
    std::vector<ScreenRect> candidates;
    candidates.reserve(2 * (lefts.size() + tops.size()));
    for (const int left : lefts)
        candidates.push_back({left, frame.top + frame.height, width, height}); // below
    for (const int top : tops)
        candidates.push_back({frame.left + frame.width, top, width, height}); // right
    for (const int left : lefts)
        candidates.push_back({left, frame.top - height, width, height}); // above
    for (const int top : tops)
        candidates.push_back({frame.left - width, top, width, height}); // left

    std::optional<ScreenRect> best;
    int64_t best_main = 0;
    int64_t best_others = 0;
    for (ScreenRect candidate : candidates) {
        candidate.left = clampInto(candidate.left, width, screen.left, screen.width);
        candidate.top = clampInto(candidate.top, height, screen.top, screen.height);
        const int64_t covers_main = overlap(candidate, frame);
        int64_t covers_others = 0;
        for (const ScreenRect& other : others)
            covers_others += overlap(candidate, other);
        if (!best || covers_main < best_main || (covers_main == best_main && covers_others < best_others)) {
            best = candidate;
            best_main = covers_main;
            best_others = covers_others;
        }
    }
    return {best->left, best->top};
}

} // namespace nes

void ViewWindow::toggle(sf::Vector2u size, const std::vector<nes::ScreenRect>& others) {
    if (window) {
        close();
        return;
    }
    // Not resizable: the image is shown one pixel for one. No frame-rate limit of its own either: the
    // main window's paces every pass, and a second limit would make each pass wait twice.
    window = std::make_unique<sf::RenderWindow>(sf::VideoMode(size.x, size.y, 32), title,
                                                sf::Style::Titlebar | sf::Style::Close);
    // SFML puts a new window in the middle of the screen, over the main window; it goes beside it
    // instead, its frame taken to be as wide as the main window's.
    const nes::ScreenRect main_frame = nes::windowFrame(main);
    const sf::Vector2u frame_size(size.x + main_frame.width - main.getSize().x,
                                  size.y + main_frame.height - main.getSize().y);
    const sf::VideoMode desktop = sf::VideoMode::getDesktopMode();
    const nes::ScreenRect screen{0, 0, static_cast<int>(desktop.width), static_cast<int>(desktop.height)};
    window->setPosition(nes::viewPosition(screen, main_frame, frame_size, others));
    if (texture.getSize() != size) {
        texture.create(size.x, size.y);
        sprite.setTexture(texture, true);
    }
}

std::optional<nes::ScreenRect> ViewWindow::frame() const {
    if (!window)
        return std::nullopt;
    return nes::windowFrame(*window);
}

void ViewWindow::show(const sf::Image& image) {
    if (!window)
        return;
    texture.update(image);
    window->clear(sf::Color::Black);
    window->draw(sprite);
    window->display();
}

void ViewWindow::close() {
    if (window->hasFocus())
        main.requestFocus();
    window.reset();
}
