#pragma once

#include <memory>
#include <string>

#include <SFML/Graphics.hpp>

// A window of its own beside the main one, showing an image drawn without a display pixel for pixel.
// Opened and closed from the main window; closing it by its own close button ends only this window.
// When it closes while it has the focus, the focus goes back to the main window.
class ViewWindow {
  public:
    ViewWindow(std::string window_title, sf::Window& main_window)
        : title(std::move(window_title)), main(main_window) {}

    bool isOpen() const { return window != nullptr; }
    bool hasFocus() const { return window && window->hasFocus(); }
    // Opens the window at the image's size, or closes it when it is open.
    void toggle(sf::Vector2u size);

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
