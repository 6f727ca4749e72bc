#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SFML/Graphics.hpp>

namespace nes {

// A rectangle of the screen, in pixels: a window with its frame, or the screen itself.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where a view window whose frame is `size` opens: next to the main window's `frame`, below it, right of
// it, above it or left of it (in that order when two are as good), lined up with its left or top edge or
// with the far edge of another view, wholly on `screen` and clear of the other views' windows (`others`)
// where there is room; where there is none, on the screen where it covers the least of the main window,
// then of the others.
sf::Vector2i viewPosition(const ScreenRect& screen, const ScreenRect& frame, sf::Vector2u size,
                          const std::vector<ScreenRect>& others);

} // namespace nes

// A window of its own beside the main one, showing an image drawn without a display pixel for pixel.
// Opened and closed from the main window; closing it by its own close button ends only this window.
// When it closes while it has the focus, the focus goes back to the main window.
class ViewWindow {
  public:
    ViewWindow(std::string window_title, sf::Window& main_window)
        : title(std::move(window_title)), main(main_window) {}

    bool isOpen() const { return window != nullptr; }
    bool hasFocus() const { return window && window->hasFocus(); }
    // Opens the window at the image's size beside the main window (see viewPosition; `others` are the
    // other open views' frames), or closes it when it is open.
    void toggle(sf::Vector2u size, const std::vector<nes::ScreenRect>& others = {});
    // Where the window is on the screen with its frame; nothing while it is closed.
    std::optional<nes::ScreenRect> frame() const;

    // Takes the window's pending events: a close request closes it, and every other event goes to
    // `handle`.
    template <typename Handle> void handleEvents(Handle&& handle);

    // Draws the image at the window's top left, at its natural size, and shows it.
    void show(const sf::Image& image);

  private:
    void close();

    std::string title;
    sf::Window& main;
    std::unique_ptr<sf::RenderWindow> window;
    sf::Texture texture;
    sf::Sprite sprite;
};

template <typename Handle> void ViewWindow::handleEvents(Handle&& handle) {
    sf::Event event;
    while (window && window->pollEvent(event)) {
        if (event.type == sf::Event::Closed)
            close();
        else
            handle(event);
    }
}
